#!/usr/bin/env bash
# Start-up benchmark of the real program: exec → first script of the main
# page, and the resident memory of the whole process tree once all three
# windows have loaded. Medians over several runs (QIRVO_BENCH_RUNS, default 7).
#   bench/startup.sh            (build first: scripts/build.sh)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
export QIRVO_PLAYER="${QIRVO_PLAYER:-$root/build/src/shell/qirvo-player}"
exec timeout --kill-after=10 900 xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- node "$here/startup_bench.mjs" "$@"
