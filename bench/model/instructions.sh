#!/bin/sh
# Instructions per sample and stage, by callgrind, for the classes the cost
# targets read, and each against its target: the 1 kHz tone at the defaults,
# broadband and hard-driven material at most twice the tone, the 12 kHz
# full-scale hard sine at most three times. Only the measured samples count
# (the bench switches collection on around each block).
#
#   bench/model/instructions.sh [BUILD_DIR]        (default: build)
set -eu
build=${1:-build}
bench=$build/bench/model/u76signal_bench
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# class and seconds measured: the drums need a whole bar to hit every drum
classes="tone10-default:0.1 drums-default:1 noise0-default:0.1 noise0-hard:0.1 drums-hard:1
sine12k-hard:0.1 tone10-default-stereo:0.1 drums-default-stereo:1"

perSample() {
  valgrind --tool=callgrind --instr-atstart=no --collect-atstart=no \
    --callgrind-out-file="$out/cg" "$bench" --class "$1" --seconds "$2" --repeats 1 \
    >"$out/table" 2>/dev/null
  total=$(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$out/cg")
  samples=$(awk -v c="$1" '$1 == c { print $NF }' "$out/table")
  echo $((total / samples))
}

# the most a class may cost: instructions, or a multiple of the tone's
limit() {
  case $1 in
    tone10-*) echo 10000 ;;
    sine12k-*) echo 3x ;;
    *) echo 2x ;;
  esac
}

tone=
printf '%-24s %12s %8s %8s %s\n' class instr/smp/stg "x tone" target ""
for entry in $classes; do
  name=${entry%%:*}
  n=$(perSample "$name" "${entry#*:}")
  [ -z "$tone" ] && tone=$n
  awk -v c="$name" -v n="$n" -v t="$tone" -v l="$(limit "$name")" 'BEGIN {
    most = l ~ /x$/ ? substr(l, 1, length(l) - 1) * t : l
    printf "%-24s %12d %8.2f %8s %s\n", c, n, n / t, l, n <= most ? "met" : "NOT met"
  }'
done
