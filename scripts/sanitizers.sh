#!/usr/bin/env bash
# Builds the tree under AddressSanitizer with UndefinedBehaviorSanitizer and
# runs the whole test suite in it; builds the suites that run threads (their
# tests carry the label "threads") under ThreadSanitizer and runs those: the
# simulator's and the drawing's own suites are single-threaded and have
# nothing for it to find.
# Exits non-zero when a build fails or any test (or sanitizer report) fails.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
status=0

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp ${TSAN_OPTIONS:-}"
export ASAN_OPTIONS="detect_leaks=1 halt_on_error=1 ${ASAN_OPTIONS:-}"
# use_tls=0: the leak checker of this toolchain crashes reading the dynamic
# thread-local blocks that glibc leaves behind; nothing of ours lives only there.
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp print_suppressions=0 use_tls=0 ${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}"

# run KIND DIR [CTEST OPTIONS] [-- BUILD TARGETS]
run() {
  local kind=$1 dir=$2
  shift 2
  local tests=() targets=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do tests+=("$1"); shift; done
  [ $# -gt 0 ] && shift && targets=(--target "$@")
  echo "== $kind sanitizer: $dir"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DU76_SANITIZE="$kind" -DU76_BUILD_BENCH=OFF >/dev/null || return 1
  cmake --build "$dir" -j"$jobs" "${targets[@]}" || return 1
  ctest --test-dir "$dir" -j"$jobs" --timeout 900 --output-on-failure "${tests[@]}" || return 1
}

run thread "$root/build-tsan" -L threads -- orvane76 audio_tests conformance_tests shell_tests \
  shell_record_tests u76editor_plugin_tests || status=1
run address "$root/build-asan" || status=1
exit $status
