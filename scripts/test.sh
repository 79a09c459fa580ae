#!/usr/bin/env bash
# Installs what is missing, builds (compiler warnings are errors), checks
# format and lint, and runs every test: native (CTest), web units (Vitest),
# the pages in Chromium and the end-to-end suite against the real program.
# clang-tidy runs beside the tests at a lower priority. Every phase is timed;
# the times and results are listed at the end.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

phases=()
status=0
started=$SECONDS
# phase NAME COMMAND...: runs one phase, records its time and result.
phase() {
  local name="$1" begin=$SECONDS result=ok
  shift
  echo "== $name"
  "$@" || { result=FAILED; status=1; }
  phases+=("$(printf '%-28s %5ss  %s' "$name" $((SECONDS - begin)) "$result")")
}
summary() {
  echo
  echo "== phases"
  printf '%s\n' "${phases[@]}"
  printf '%-28s %5ss\n' "total" $((SECONDS - started))
}

phase "install" bash scripts/install.sh
phase "build" env QIRVO_WERROR=ON bash scripts/build.sh
if [ $status -ne 0 ]; then
  summary
  exit $status
fi

# clang-tidy beside the tests, at a lower priority so the tests keep the CPU.
tidy_begin=$SECONDS
nice -n 10 bash scripts/lint.sh --tidy-only >build/clang-tidy-phase.log 2>&1 &
tidy_pid=$!
trap 'kill "$tidy_pid" 2>/dev/null || true' EXIT

phase "format and ESLint" bash scripts/lint.sh --no-tidy
phase "native tests" ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 300
phase "web type check" bash -c 'cd web && npx tsc --noEmit -p .'
phase "web unit tests" bash -c 'cd web && npx vitest run'
phase "web pages in Chromium" node tests/web-outside/run.mjs
if [ -x tests/e2e/run.sh ]; then
  phase "end-to-end tests" tests/e2e/run.sh
else
  echo "tests/e2e/run.sh is missing or not executable" >&2
  phases+=("$(printf '%-28s %5ss  %s' "end-to-end tests" 0 FAILED)")
  status=1
fi

tidy_result=ok
wait "$tidy_pid" || { tidy_result=FAILED; status=1; }
echo "== clang-tidy (ran beside the tests)"
cat build/clang-tidy-phase.log
phases+=("$(printf '%-28s %5ss  %s' "clang-tidy (beside)" $((SECONDS - tidy_begin)) "$tidy_result")")
summary
exit $status
