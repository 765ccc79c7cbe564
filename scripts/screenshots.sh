#!/usr/bin/env bash
# Takes the screenshots of docs/walkthrough.md: the console on a virtual X
# server (Xvfb) against the simulator, driven through the workflow.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j 2 --target vorlane_screenshots
# The real X platform, whatever the caller's shell says: the offscreen one
# has no screen to photograph.
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 2440x720x24" \
  build/default/tests/e2e/vorlane_screenshots docs
