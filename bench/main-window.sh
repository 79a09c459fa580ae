#!/usr/bin/env bash
# Main-window benchmark of the real program (shell paint, memory, song table).
#   bench/main-window.sh            (build first: scripts/build.sh)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
export QIRVO_PLAYER="${QIRVO_PLAYER:-$root/build/src/shell/qirvo-player}"
exec timeout --kill-after=10 1200 xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- node "$here/main_window_bench.mjs" "$@"
