#!/usr/bin/env bash
# Music-service account benchmark of the real program (login window load,
# netease_request), each against a baseline of the same run.
#   bench/netease.sh            (build first: scripts/build.sh)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
export QIRVO_PLAYER="${QIRVO_PLAYER:-$root/build/src/shell/qirvo-player}"
export QIRVO_BARE_WEBVIEW="${QIRVO_BARE_WEBVIEW:-$root/build/bench/bare_webview_window}"
exec timeout --kill-after=10 1200 xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- node "$here/netease_bench.mjs" "$@"
