#!/usr/bin/env bash
# Radio stream benchmark in the real program: start to audible on each route
# against its baseline in the same page, the hedged stalled line, and the MP3
# frame aligner's scaling. See radio_streams_bench.mjs.
#   bench/radio-streams.sh            (build first: scripts/build.sh)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
export QIRVO_PLAYER="${QIRVO_PLAYER:-$root/build/src/shell/qirvo-player}"
exec timeout --kill-after=10 1200 xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- node "$here/radio_streams_bench.mjs" "$@"
