#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the suite, the
# same suite under ThreadSanitizer and under AddressSanitizer with
# UndefinedBehaviorSanitizer, bounded fuzzing, a short stress run and memcheck.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
bash scripts/sanitizers.sh
bash scripts/fuzz.sh 20
bash scripts/stress.sh 30
bash scripts/memcheck.sh
