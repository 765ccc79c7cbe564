#!/usr/bin/env bash
# Builds and runs every test twice: a normal build, then everything under
# AddressSanitizer + UBSan (any sanitizer report fails the test that made it),
# with the reply fuzzer run for a bounded time in between.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

run_preset() {
  echo "== $1: configure and build"
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
  echo "== $1: tests"
  ctest --preset "$1" -j "$jobs" --timeout 300
}

run_preset default
bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"
# Last, so the closing summary is the sanitized suite's.
run_preset asan
