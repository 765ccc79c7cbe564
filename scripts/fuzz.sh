#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset: clang, ASan + UBSan) and runs
# the reply fuzzer for about SECONDS seconds (default 30). A crash, a
# sanitizer report, a leak or a hang fails with a non-zero exit; the input
# that caused it is kept under build/fuzz/fuzz-run/reply/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-30}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS]  (a whole number of seconds, at least 1)" >&2
  exit 2
fi

echo "== fuzz: configure and build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2 --target fuzz_reply

run=build/fuzz/fuzz-run/reply
mkdir -p "$run/corpus" "$run/artifacts"
log="$run/fuzz.log"

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

echo "== fuzz: reply stream for ${seconds}s"
# New inputs go to the build tree's corpus; the seeds in the source tree are
# only read.
status=0
build/fuzz/fuzz/fuzz_reply \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -dict=fuzz/reply.dict -artifact_prefix="$run/artifacts/" -print_final_stats=1 \
  "$run/corpus" fuzz/seeds/reply >"$log" 2>&1 || status=$?

if [ "$status" -ne 0 ]; then
  tail -n 200 "$log"
  echo "== fuzz: FAILED (exit $status); full log: $log" >&2
  exit "$status"
fi
grep -E '^(stat::number_of_executed_units|stat::new_units_added|stat::peak_rss_mb|Done )' "$log" || true
echo "== fuzz: passed"
