#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset: clang, ASan + UBSan) and runs
# each for about SECONDS seconds (default 30), one after the other: every
# fuzz/fuzz_NAME.cpp the build made, or only the NAMEs given. A crash, a
# sanitizer report, a leak or a hang fails with a non-zero exit; the input
# that caused it is kept under build/fuzz/fuzz-run/NAME/artifacts/.
#
# Per target NAME: seeds from fuzz/seeds/NAME/ (read only), a dictionary
# from fuzz/NAME.dict when there is one, new inputs in
# build/fuzz/fuzz-run/NAME/corpus/.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/fuzz.sh [SECONDS [NAME...]]  (SECONDS a whole number, at least 1; NAME e.g. reply)" >&2
  exit 2
}

seconds="${1:-30}"
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || usage
shift || true

# Longest input per target: the reply stream up to a message at the size
# cap (256 KiB after its 12-byte header) with its control bytes; 64 KiB
# for one message to describe (long lists); 16 KiB of steps for the
# traffic log; 4 KiB for the rest.
max_len_of() {
  case "$1" in
    reply) echo 262400 ;;
    describe) echo 65536 ;;
    traffic_log) echo 16384 ;;
    filter) echo 9000 ;;  # past the longest filter read (8192 bytes)
    *) echo 4096 ;;
  esac
}

echo "== fuzz: configure and build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2 --target vorlane_fuzzers

bin=build/fuzz/fuzz
if (($#)); then
  targets=("$@")
else
  targets=()
  for exe in "$bin"/fuzz_*; do
    [ -x "$exe" ] && targets+=("${exe##*/fuzz_}")
  done
fi
((${#targets[@]})) || { echo "fuzz: no targets were built" >&2; exit 1; }

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

for name in "${targets[@]}"; do
  exe="$bin/fuzz_$name"
  [ -x "$exe" ] || { echo "fuzz: no target fuzz_$name in the build" >&2; exit 2; }
  run="build/fuzz/fuzz-run/$name"
  mkdir -p "$run/corpus" "$run/artifacts"
  log="$run/fuzz.log"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len_of "$name")"
           -artifact_prefix="$run/artifacts/" -print_final_stats=1)
  [ -f "fuzz/$name.dict" ] && options+=(-dict="fuzz/$name.dict")
  inputs=("$run/corpus")
  [ -d "fuzz/seeds/$name" ] && inputs+=("fuzz/seeds/$name")

  echo "== fuzz: $name for ${seconds}s"
  status=0
  "$exe" "${options[@]}" "${inputs[@]}" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 200 "$log"
    echo "== fuzz: $name FAILED (exit $status); full log: $log" >&2
    exit "$status"
  fi
  grep -E '^(stat::number_of_executed_units|stat::new_units_added|stat::peak_rss_mb|Done )' "$log" || true
done
echo "== fuzz: passed"
