#!/bin/sh
# A true-stereo instance's cost as a host meets it: u76signal_bench writes a
# class's stereo pair (channels that differ) as a WAV file, orvane76-render
# plays it through the built plug-in (with the plug-in's own defaults unless
# set) in 256-frame blocks, and of REPEATS runs the fastest speed and the
# lowest slowest-block figure are printed.
#
#   bench/model/render_costs.sh [BUILD_DIR] [SECONDS] [REPEATS]   (build, 4, 3)
set -eu
build=${1:-build}
seconds=${2:-4}
repeats=${3:-3}
bench=$build/bench/model/u76signal_bench
tool=$build/tools/render/orvane76-render
plugin=$(find "$build" -name orvane76.clap -type f | head -n 1)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# LABEL CLASS [render options]: CLASS is the bench class whose signal and rate are played.
measure() {
  label=$1 class=$2
  shift 2
  "$bench" --wav "$class-stereo" "$dir/in.wav" --seconds "$seconds"
  best=0 core=0 block=100000 at=0 i=0
  while [ $i -lt "$repeats" ]; do
    "$tool" "$dir/in.wav" "$dir/out.wav" --plugin "$plugin" --tail 0 --block 256 "$@" >"$dir/log"
    speed=$(sed -n 's/^speed .*: \([0-9.]*\)x real time .*/\1/p' "$dir/log")
    share=$(sed -n 's/^speed .*, \([0-9]*\) % of one core)$/\1/p' "$dir/log")
    slowest=$(sed -n 's/^blocks .* \([0-9]*\) % of its duration, at .*/\1/p' "$dir/log")
    where=$(sed -n 's/^blocks .*, at \([0-9.]*\) s$/\1/p' "$dir/log")
    if awk -v a="$speed" -v b="$best" 'BEGIN { exit !(a > b) }'; then best=$speed core=$share; fi
    if [ "$slowest" -lt "$block" ]; then block=$slowest at=$where; fi
    i=$((i + 1))
  done
  printf '%-24s %12s %12s %14s %10s\n' "$label" "$best" "$core" "$block" "$at"
}

printf '%-24s %12s %12s %14s %10s\n' case "x real time" "% of a core" "slowest blk %" "at s"
measure tone tone10-default
measure drums drums-default
measure drums-2x drums-default --set Oversampling=2x
measure drums-stack drums-default --set Stack=on
measure drums-hard drums-hard --set Input=10 --set "Input level=10000"
measure noise-hard noise0-hard --set Input=10 --set "Input level=10000"
measure sine12k-hard sine12k-hard --set Input=10 --set "Input level=10000"
measure burst-hard burst-hard --set Input=10 --set "Input level=10000"
measure noise-hard-stack noise0-hard --set Input=10 --set "Input level=10000" --set Stack=on
measure noise-hard-allbuttons noise0-hard --set Input=10 --set "Input level=10000" \
  --set "Ratio=All buttons"
measure noise-hard-96k noise0-96k-hard --set Input=10 --set "Input level=10000"
measure noise-hard-192k noise0-192k-hard --set Input=10 --set "Input level=10000"
