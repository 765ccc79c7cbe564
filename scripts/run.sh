#!/usr/bin/env bash
# Builds the console and opens it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

if [ -x build/default/src/app/vorlane ]; then
  exec build/default/src/app/vorlane
fi
echo "The console is not built yet; the messaging library and its tests are."
