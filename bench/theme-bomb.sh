#!/usr/bin/env bash
# Zip bombs offered to the real program's theme install: the web processes'
# memory growth and the time until each is refused.
#   bench/theme-bomb.sh       (build first: scripts/build.sh)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
export QIRVO_PLAYER="${QIRVO_PLAYER:-$root/build/src/shell/qirvo-player}"
exec timeout --kill-after=10 1800 xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- node "$here/theme_bomb_bench.mjs" "$@"
