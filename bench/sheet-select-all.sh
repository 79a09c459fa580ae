#!/usr/bin/env bash
# Ctrl+A in a 100,000-song local sheet beside a 1,000-song one, in the real program.
#   bench/sheet-select-all.sh       (build first: scripts/build.sh)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
export QIRVO_PLAYER="${QIRVO_PLAYER:-$root/build/src/shell/qirvo-player}"
exec timeout --kill-after=10 1200 xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- node "$here/sheet_select_all_bench.mjs" "$@"
