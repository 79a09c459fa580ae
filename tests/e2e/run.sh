#!/usr/bin/env bash
# End-to-end tests of the real program: Xvfb for the display, a private D-Bus
# session for what wants one, WebKitWebDriver to drive the pages. Every start
# of the program gets a throwaway HOME and XDG folders. Usage:
#   tests/e2e/run.sh [tests/e2e/tests/<file>.test.mjs ...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
export QIRVO_PLAYER="${QIRVO_PLAYER:-$root/build/src/shell/qirvo-player}"
if [ ! -x "$QIRVO_PLAYER" ]; then
  echo "e2e: no program at $QIRVO_PLAYER (build first: scripts/build.sh)" >&2
  exit 1
fi
# The whole suite has a ceiling of its own, whatever hangs inside it.
exec timeout --kill-after=10 "${QIRVO_E2E_TIMEOUT:-2400}" \
  xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- node "$here/runner.mjs" "$@"
