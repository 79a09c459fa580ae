#!/usr/bin/env bash
# Web process memory over repeated visits of the radio page in the real
# program (away to a sheet and back every ~1.3 s), against the same process
# before the visits.
#   bench/radio-page-soak.sh        (build first: scripts/build.sh)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
export QIRVO_PLAYER="${QIRVO_PLAYER:-$root/build/src/shell/qirvo-player}"
exec timeout --kill-after=10 3600 xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- node "$here/radio_page_soak_bench.mjs" "$@"
