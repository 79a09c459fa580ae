#!/usr/bin/env bash
# Configures and builds everything (web interface included) into build/.
# QIRVO_WERROR=ON makes compiler warnings errors (scripts/test.sh sets it);
# the setting stays in build/ until it is given again.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${QIRVO_BUILD_TYPE:-RelWithDebInfo}" \
  ${QIRVO_WERROR:+-DQIRVO_WERROR="$QIRVO_WERROR"} >/dev/null
cmake --build build --parallel "$(nproc)"
