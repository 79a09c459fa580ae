#!/usr/bin/env bash
# File commands in the real program: the main-loop hold of a 10 MB fs_read_file
# and a 30 MB fs_write_file beside an idle stretch of the same length.
#   bench/fs-commands.sh            (build first: scripts/build.sh)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
export QIRVO_PLAYER="${QIRVO_PLAYER:-$root/build/src/shell/qirvo-player}"
exec timeout --kill-after=10 1200 xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- node "$here/fs_commands_bench.mjs" "$@"
