#!/usr/bin/env bash
# Valgrind memcheck over a short host session with the built plug-in: a scan
# with clapinfo, then state, parameter and processing conformance tests (one
# activation, so one circuit settle, which is slow under valgrind: a few
# minutes). Fails on any invalid access or definite or indirect leak.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target orvane76 clapinfo conformance_tests

memcheck=(valgrind --tool=memcheck --error-exitcode=1 --leak-check=full
  --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect
  --num-callers=30)
echo "== scan"
"${memcheck[@]}" "$build/tools/clapinfo/clapinfo" "$build/shell/orvane76.clap" >/dev/null
echo "== session"
"${memcheck[@]}" "$build/tests/conformance/conformance_tests" \
  --gtest_filter='State.*:Conformance.ParameterInfoIsConsistent:Conformance.ValueTextsRoundTripForEveryParameter:Processing.ResetInTheMiddleOfAStreamStaysClean'
echo "memcheck: no invalid access, no leak"
