#!/usr/bin/env bash
# Long stress run: scripts/stress.sh [seconds, default 30] [more u76-stress options].
# Builds u76-stress (in $BUILD, default build) and runs it under a private Xvfb so
# that editors open and close while audio runs; fails on any fault.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
build=${BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target u76-stress

exec scripts/xvfb-run.sh "$build/tools/stress/u76-stress" --seconds "$seconds" "$@"
