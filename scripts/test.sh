#!/usr/bin/env bash
# The test command. The plain build is the one that is shipped: it builds
# what is shipped as the README's set-up does, runs the README's commands
# (install, package, tshark) and checks what they made, lintian included.
# Each fuzzer then runs for a few seconds and each benchmark briefly, and
# last every test runs once, under AddressSanitizer + UBSan (any sanitizer
# report fails the test that made it): the suite is not run a second time
# without them.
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

# The install and package checks keep about one core busy (cpack, tshark,
# lintian): the fuzzers (each target a few seconds) build and run beside
# them and the benchmarks, their log shown when those are done.
# (In a process group of its own, so that a failure here stops it too.)
fuzz_log=$(mktemp)
set -m
bash scripts/fuzz.sh "${FUZZ_SECONDS:-5}" >"$fuzz_log" 2>&1 &
fuzz_pid=$!
set +m
trap 'kill -- -"$fuzz_pid" 2>/dev/null || true; rm -f "$fuzz_log"' EXIT

echo "== readme: its install, package and tshark commands, and what they made"
bash tests/packaging/readme_commands.sh
stage_done "install and package"

# Debian's own check of the packages: any error or warning fails.
echo "== lintian"
lintian --fail-on error,warning --display-info build/default/*.deb
stage_done "lintian"

# The benchmarks in the plain build, each briefly, so that they keep
# working (too slow under the sanitizers; nothing asserts a time).
echo "== benchmarks: build and a brief run"
cmake --build --preset default -j "$jobs" --target vorlane_benchmarks
ctest --preset default -R '^bench_.*_smoke$' --timeout 300
stage_done "benchmarks (beside the fuzzers)"

fuzz_status=0
wait "$fuzz_pid" || fuzz_status=$?
cat "$fuzz_log"
((fuzz_status == 0)) || exit "$fuzz_status"
stage_done "fuzz (the rest of it, after the benchmarks)"

echo "== asan: configure and build"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
stage_done "asan build"
echo "== asan: tests"
# CTEST_PARALLEL_LEVEL (CTest's own variable) runs more tests at once.
ctest --preset asan -j "${CTEST_PARALLEL_LEVEL:-$jobs}" --timeout 300
stage_done "asan tests"
echo "== all: $SECONDS s"
