#!/usr/bin/env bash
# The world radio directory's page cache save at its cap, against one
# JSON.stringify of the same entries in the same page (real program).
#   bench/radio-directory.sh            (build first: scripts/build.sh)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
export QIRVO_PLAYER="${QIRVO_PLAYER:-$root/build/src/shell/qirvo-player}"
exec timeout --kill-after=10 900 xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- node "$here/radio_directory_bench.mjs" "$@"
