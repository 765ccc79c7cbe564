#!/usr/bin/env bash
# The test command. The plain build is the one that is shipped: it builds
# what is shipped as the README's set-up does, runs the README's commands
# (install, package, tshark) and checks what they made, lintian included.
# Each fuzzer then runs for a few seconds, and last every test runs once,
# under AddressSanitizer + UBSan (any sanitizer report fails the test that
# made it): the suite is not run a second time without them.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

# Each stage's wall time, so a slow step shows in the log.
stage_start=$SECONDS
stage_done() {
  echo "== $1: $((SECONDS - stage_start)) s"
  stage_start=$SECONDS
}
stage_done "dependencies"

echo "== shipped: the README's build (scripts/run.sh --build-only)"
bash scripts/run.sh --build-only
stage_done "shipped build"

echo "== readme: its install, package and tshark commands, and what they made"
bash tests/packaging/readme_commands.sh
stage_done "install and package"

# Debian's own check of the packages: any error or warning fails.
echo "== lintian"
lintian --fail-on error,warning --display-info build/default/*.deb
stage_done "lintian"

bash scripts/fuzz.sh "${FUZZ_SECONDS:-5}"  # each target a few seconds
stage_done "fuzz"

echo "== asan: configure and build"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
stage_done "asan build"
echo "== asan: tests"
ctest --preset asan -j "$jobs" --timeout 300
stage_done "asan tests"
echo "== all: $SECONDS s"
