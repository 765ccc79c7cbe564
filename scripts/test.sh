#!/usr/bin/env bash
# The test command. The plain build is the one that is shipped: it builds
# what is shipped as the README's set-up does, runs the README's commands
# (install, package, tshark) and checks what they made, lintian included.
# Each fuzzer runs for a few seconds and each benchmark briefly, and every
# test runs once, under AddressSanitizer + UBSan (any sanitizer report
# fails the test that made it): the suite is not run a second time without
# them.
#
# Two tracks, so that neither core idles: the sanitizer build and its tests
# (the longest path) in front; beside them, at a lower priority, the
# install and package checks, lintian and the benchmarks in the plain
# build, and the fuzzers in their own build. Each stage's time is logged;
# a side stage's log is shown when its track ends.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each stage's wall time, so a slow step shows in the log; the time since
# the start at its end shows which stages ran side by side.
export VORLANE_TEST_T0 jobs
VORLANE_TEST_T0=$(date +%s)
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

bash scripts/install-deps.sh
stage_start=0
stage_done() {
  local now=$(($(date +%s) - VORLANE_TEST_T0))
  echo "== $1: $((now - stage_start)) s (ended at $now s)"
  stage_start=$now
}
stage_done "dependencies"

echo "== shipped: the README's build (scripts/run.sh --build-only)"
bash scripts/run.sh --build-only
stage_done "shipped build"

# The side tracks, each in a process group of its own so that a failure
# anywhere stops them too.
side_logs=$(mktemp -d)
side_pids=()
stop_sides() {
  local pid
  for pid in "${side_pids[@]}"; do kill -- -"$pid" 2>/dev/null || true; done
  rm -rf "$side_logs"
}
trap stop_sides EXIT
side() {  # NAME COMMAND...
  local name=$1
  shift
  set -m
  nice -n 10 "$@" >"$side_logs/$name.log" 2>&1 &
  side_pids+=($!)
  set +m
}
side_wait() {  # INDEX NAME: shows the track's log, fails with it
  local status=0
  wait "${side_pids[$1]}" || status=$?
  echo "== side track '$2' (log follows)"
  cat "$side_logs/$2.log"
  if ((status != 0)); then
    echo "== side track '$2' FAILED (exit $status)" >&2
    exit "$status"
  fi
}

plain_checks() {
  local stage_start=$(($(date +%s) - VORLANE_TEST_T0))
  echo "== readme: its install, package and tshark commands, and what they made"
  bash tests/packaging/readme_commands.sh
  stage_done "install and package"
  # Debian's own check of the packages: any error or warning fails.
  echo "== lintian"
  lintian --fail-on error,warning --display-info build/default/*.deb
  stage_done "lintian"
  # The benchmarks in the plain build, each briefly, so that they keep
  # working (too slow under the sanitizers; nothing asserts a time); the
  # programs the tests do not run (the screenshot taker, vorlanectl's
  # benchmark) are built here too, so that they keep compiling.
  echo "== benchmarks: build and a brief run"
  cmake --build --preset default -j "$jobs" --target vorlane_benchmarks vorlane_tools
  ctest --preset default -R '^bench_.*_smoke$' --timeout 300
  stage_done "benchmarks"
}
fuzz_track() {
  local stage_start=$(($(date +%s) - VORLANE_TEST_T0))
  bash scripts/fuzz.sh "${FUZZ_SECONDS:-5}"
  stage_done "fuzz (build and runs)"
}
export -f stage_done plain_checks fuzz_track
side plain bash -c 'set -euo pipefail; plain_checks'
side fuzz bash -c 'set -euo pipefail; fuzz_track'

echo "== asan: configure and build"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
stage_done "asan build"
echo "== asan: tests"
# CTEST_PARALLEL_LEVEL (CTest's own variable) runs more tests at once.
ctest --preset asan -j "${CTEST_PARALLEL_LEVEL:-$jobs}" --timeout 300
stage_done "asan tests"

side_wait 0 plain
side_wait 1 fuzz
stage_done "side tracks' rest (after the asan tests)"
echo "== all: $(($(date +%s) - VORLANE_TEST_T0)) s"
