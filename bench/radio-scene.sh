#!/usr/bin/env bash
# Radio scene benchmark of the real program (frame time against the backdrop
# alone under both web view policies, picking, memory, hidden windows).
#   bench/radio-scene.sh            (build first: scripts/build.sh)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
export QIRVO_PLAYER="${QIRVO_PLAYER:-$root/build/src/shell/qirvo-player}"
exec timeout --kill-after=10 1800 xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- node "$here/radio_scene_bench.mjs" "$@"
