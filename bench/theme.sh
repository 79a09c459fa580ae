#!/usr/bin/env bash
# Theme pack benchmark of the real program (switching, first paint with a
# cached pack, archive install), each against a baseline of the same run.
#   bench/theme.sh            (build first: scripts/build.sh)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
export QIRVO_PLAYER="${QIRVO_PLAYER:-$root/build/src/shell/qirvo-player}"
exec timeout --kill-after=10 1800 xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- node "$here/theme_bench.mjs" "$@"
