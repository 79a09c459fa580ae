#!/usr/bin/env bash
# Two builds compared in paired rounds: start to main shell painted and
# small-call p50 (see paired_start_ipc_bench.mjs). Rounds: QIRVO_BENCH_RUNS
# (default 7).
#   bench/paired-start-ipc.sh <program A> <program B>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec timeout --kill-after=10 3600 xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- node "$here/paired_start_ipc_bench.mjs" "$@"
