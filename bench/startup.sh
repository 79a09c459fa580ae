#!/usr/bin/env bash
# Start-up benchmark of the real program against a bare WebKitGTK program:
# shell painted, with and without a 100,000-song sheet, the tree's PSS and
# the first frames' colour (see startup_bench.mjs). QIRVO_BENCH_RUNS rounds (7).
#   bench/startup.sh            (build first: scripts/build.sh)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
export QIRVO_PLAYER="${QIRVO_PLAYER:-$root/build/src/shell/qirvo-player}"
exec timeout --kill-after=10 900 xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- node "$here/startup_bench.mjs" "$@"
