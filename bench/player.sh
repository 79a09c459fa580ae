#!/usr/bin/env bash
# Player benchmark in the real program: time from "play" to audible start and
# the cost of publishing the player state while playing. See player_bench.mjs.
#   bench/player.sh            (build first: scripts/build.sh)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
export QIRVO_PLAYER="${QIRVO_PLAYER:-$root/build/src/shell/qirvo-player}"
exec timeout --kill-after=10 900 xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- node "$here/player_bench.mjs" "$@"
