#!/usr/bin/env bash
# Installs what is missing, builds, and starts the player.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/install.sh
bash scripts/build.sh
exec build/src/shell/qirvo-player "$@"
