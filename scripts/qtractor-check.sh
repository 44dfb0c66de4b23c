#!/bin/bash
# Opens a Qtractor session holding the built plug-in three times, with states
# saved at "Oversampling" Off, 2x and 4x (20:1), on JACK's dummy driver under
# a virtual X server, rolls the transport and checks that Qtractor is still
# running some seconds later. Not part of the suite: it needs qtractor, jackd
# and Xvfb, and takes about half a minute. Without an ALSA sequencer (a
# container) Qtractor's engine will not start: a stand-in for it is preloaded.
#
#   scripts/qtractor-check.sh [build dir]   (default: build)
#   KEEP=seconds: leave Qtractor running that long, to look at it.
set -euo pipefail

build=${1:-build}
clap=$(realpath "$build/shell/orvane76.clap")
for tool in qtractor jackd Xvfb jack_transport python3 cc; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM

mkdir -p "$work/clap" "$work/home"
cp "$clap" "$work/clap/"
export CLAP_PATH="$work/clap"
export HOME="$work/home"
export JACK_DEFAULT_SERVER="orvane76-check-$$"
export JACK_NO_AUDIO_RESERVATION=1
preload=
if [ ! -e /dev/snd/seq ]; then
  cc -shared -fPIC -O1 -o "$work/libnoseq.so" "$(dirname "$0")/qtractor-noseq.c"
  preload="$work/libnoseq.so"
fi

# Qtractor keeps a CLAP state as base64 of Qt's compressed form: the length,
# big-endian, then zlib.
python3 - "$work/clap/orvane76.clap" "$work/session.qtr" <<'EOF'
import base64, struct, sys, zlib
clap, out = sys.argv[1], sys.argv[2]
def state(factor):
    text = f"4=3\n16=1\n19={factor}\n".encode()
    return base64.b64encode(struct.pack(">I", len(text)) + zlib.compress(text)).decode()
tracks = "".join(f"""
  <track name="Oversampling {name}" type="audio">
   <properties><input-bus>Master</input-bus><output-bus>Master</output-bus></properties>
   <state><monitor>true</monitor></state>
   <plugins>
    <plugin type="CLAP">
     <filename>{clap}</filename>
     <index>0</index>
     <label>Orvane_76</label>
     <activated>true</activated>
     <configs><config key="state">{state(factor)}</config></configs>
     <params/>
    </plugin>
   </plugins>
  </track>""" for factor, name in enumerate(["Off", "2x", "4x"]))
open(out, "w").write(f"""<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE qtractorSession>
<session version="0.9.31" name="orvane76-check">
 <properties><directory>{out.rsplit("/", 1)[0]}</directory><sample-rate>48000</sample-rate></properties>
 <tracks>{tracks}
 </tracks>
</session>
""")
EOF

jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
display=:$((90 + RANDOM % 800))
Xvfb "$display" -screen 0 1600x1000x24 >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
sleep 2

LD_PRELOAD="$preload" qtractor "$work/session.qtr" >"$work/qtractor.log" 2>&1 &
qpid=$!
pids+=($qpid)
sleep 10
jack_transport <<<"play" >/dev/null 2>&1 || true
sleep 10

status=0
if kill -0 "$qpid" 2>/dev/null; then
  echo "qtractor is running 20 s after opening the session"
  grep -q orvane76.clap "/proc/$qpid/maps" && echo "with the plug-in loaded"
  [ -n "${KEEP:-}" ] && echo "kept: $work (qtractor pid $qpid)" && sleep "${KEEP}"
else
  wait "$qpid" || status=$?
  echo "qtractor ended with status $status" >&2
  status=1
fi
grep -i -E "clap|orvane|error|segmentation" "$work/qtractor.log" | head -20 || true
exit $status
