#!/usr/bin/env bash
# Format and lint checks: clang-format and clang-tidy over the native sources,
# Prettier and ESLint over the web sources and the test scripts. Needs a
# configured build (compile_commands.json) for clang-tidy. With --fix it
# formats in place instead of checking.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
fix=0
[ "${1:-}" = "--fix" ] && fix=1

status=0
mapfile -t native < <(git ls-files '*.cpp' '*.h')
mapfile -t scripts < <(git ls-files 'tests/*.mjs' 'bench/*.mjs' | sed 's|^|../|')

echo "== format (clang-format, Prettier)"
if [ $fix -eq 1 ]; then
  clang-format -i "${native[@]}"
  (cd web && npx prettier --log-level warn --write . "${scripts[@]}")
else
  clang-format --dry-run -Werror "${native[@]}" || status=1
  (cd web && npx prettier --log-level warn --check . "${scripts[@]}") || status=1
fi

echo "== lint (ESLint)"
(cd web && npx eslint --max-warnings 0 .) || status=1

echo "== lint (clang-tidy)"
if [ -f build/compile_commands.json ]; then
  run-clang-tidy -p build -j "$(nproc)" -quiet "$here/src/" >build/clang-tidy.log 2>&1 || {
    grep -E "(warning|error):" build/clang-tidy.log || tail -20 build/clang-tidy.log
    status=1
  }
else
  echo "no build/compile_commands.json: configure first (scripts/build.sh)" >&2
  status=1
fi
exit $status
