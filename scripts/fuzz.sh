#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (in build-fuzz) and runs each one for
# a bounded time: scripts/fuzz.sh [seconds per target, default 20].
# New inputs go to build-fuzz/corpus/<target>; the seeds in fuzz/corpus stay
# as they are. A crash leaves its input in build-fuzz/ and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
build=build-fuzz
CC=clang CXX=clang++ cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target fuzz_state fuzz_params fuzz_events

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
summary=()
for target in state params events; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  log="$build/fuzz_$target.log"
  echo "== fuzz_$target: $seconds s"
  if ! "$build/fuzz_$target" "$corpus" "fuzz/corpus/$target" -max_total_time="$seconds" \
      -max_len=8192 -timeout=10 -print_final_stats=1 -artifact_prefix="$build/crash-$target-" \
      >"$log" 2>&1; then
    status=1
    echo "fuzz_$target FAILED; see $log"
    grep -E "ERROR|invariant|SUMMARY" "$log" | head -n 20 || true
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log")
  summary+=("fuzz_$target: ${runs:-?} inputs, ${rate:-?} per second, peak ${rss:-?} MB")
done
printf '%s\n' "${summary[@]}"
exit $status
