#!/usr/bin/env bash
# Format and lint checks: clang-format and clang-tidy over the native sources,
# Prettier and ESLint over the web sources and the test scripts. Needs a
# configured build (compile_commands.json) for clang-tidy. With --fix it
# formats in place instead of checking; --no-tidy leaves clang-tidy out and
# --tidy-only runs nothing else (scripts/test.sh runs it beside the tests).
#
# clang-tidy checks every source the first time; after a clean run it records
# the commit in build/clang-tidy.green (when src/ had nothing uncommitted)
# and the next run checks only the .cpp files changed since then (every file again when a header, .clang-tidy or the
# build's compile commands changed).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
fix=0
format=1
tidy=1
for arg in "$@"; do
  case "$arg" in
    --fix) fix=1 ;;
    --no-tidy) tidy=0 ;;
    --tidy-only) format=0 ;;
    *) echo "lint.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

status=0
mapfile -t native < <(git ls-files '*.cpp' '*.h')
mapfile -t scripts < <(git ls-files 'tests/*.mjs' 'bench/*.mjs' | sed 's|^|../|')

if [ $format -eq 1 ]; then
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
fi

# What the last clean clang-tidy run saw: the commit, the checks and the
# compile commands (flags and file list).
tidy_inputs() {
  cat .clang-tidy build/compile_commands.json | sha256sum | cut -d' ' -f1
}

if [ $tidy -eq 1 ]; then
  echo "== lint (clang-tidy)"
  if [ -f build/compile_commands.json ]; then
    stamp=build/clang-tidy.green
    files=("$here/src/")
    if [ -f "$stamp" ]; then
      read -r green_commit green_inputs <"$stamp" || true
      if [ "${green_inputs:-}" = "$(tidy_inputs)" ] && git cat-file -e "${green_commit:-none}^{commit}" 2>/dev/null; then
        mapfile -t changed < <({
          git diff --name-only "$green_commit" -- src
          git ls-files --others --exclude-standard -- src
        } | sort -u)
        if printf '%s\n' "${changed[@]}" | grep -q '\.h$'; then
          echo "a header changed since $green_commit: every source"
        else
          files=()
          for f in "${changed[@]}"; do
            [[ "$f" == *.cpp && -f "$f" ]] && files+=("$here/$f")
          done
          echo "${#files[@]} source(s) changed since the last clean run ($green_commit)"
        fi
      fi
    fi
    # What this run checks: the commit, when src/ has nothing uncommitted.
    checked=""
    if git diff --quiet HEAD -- src && [ -z "$(git ls-files --others --exclude-standard -- src)" ]; then
      checked="$(git rev-parse HEAD)"
    fi
    if [ ${#files[@]} -gt 0 ]; then
      # run-clang-tidy takes its files as patterns: anchor each one.
      patterns=()
      for f in "${files[@]}"; do
        if [ "$f" = "$here/src/" ]; then patterns+=("$f"); else patterns+=("^$(printf '%s' "$f" | sed 's/[.[\*^$+?(){}|]/\\&/g')\$"); fi
      done
      # The build's -Werror stays the compiler's: clang's own warnings are not
      # clang-tidy's checks.
      if run-clang-tidy -p build -j "$(nproc)" -quiet -extra-arg=-Wno-error "${patterns[@]}" >build/clang-tidy.log 2>&1; then
        [ -n "$checked" ] && echo "$checked $(tidy_inputs)" >"$stamp"
      else
        grep -E "(warning|error):" build/clang-tidy.log || tail -20 build/clang-tidy.log
        rm -f "$stamp"
        status=1
      fi
    fi
  else
    echo "no build/compile_commands.json: configure first (scripts/build.sh)" >&2
    status=1
  fi
fi
exit $status
