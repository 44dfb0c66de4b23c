#!/usr/bin/env bash
# Long stress run: scripts/stress.sh [seconds, default 30] [more u76-stress options].
# Builds u76-stress (in $BUILD, default build), starts a private Xvfb on a free
# display so that editors open and close while audio runs, and fails on any fault.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
build=${BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target u76-stress

dir=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
if command -v Xvfb >/dev/null; then
  Xvfb -displayfd 3 -screen 0 2800x1800x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
  server=$!
  for _ in $(seq 250); do
    [ -s "$dir/display" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.02
  done
  if [ -s "$dir/display" ]; then
    export DISPLAY=":$(head -n1 "$dir/display")"
  else
    echo "Xvfb did not start; running without editors" >&2
    server=""
  fi
fi
"$build/tools/stress/u76-stress" --seconds "$seconds" "$@"
