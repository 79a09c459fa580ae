#!/usr/bin/env bash
# Installs what is missing, builds, checks format and lint, and runs every
# test: native (CTest), web units (Vitest) and the end-to-end suite against
# the real program.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/install.sh
bash scripts/build.sh

status=0
bash scripts/lint.sh || status=1
echo "== native tests"
ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 300 || status=1
echo "== web type check"
(cd web && npx tsc --noEmit -p .) || status=1
echo "== web unit tests"
(cd web && npx vitest run --passWithNoTests) || status=1
echo "== web pages outside the shell (Chromium)"
node tests/web-outside/run.mjs || status=1
if [ -x tests/e2e/run.sh ]; then
  echo "== end-to-end tests"
  tests/e2e/run.sh || status=1
fi
exit $status
