#!/usr/bin/env python3
"""Renders every factory preset over the synthetic material it is meant for
(scripts/preset-material.py) and prints what it does: gain reduction on the
loud parts (median and 95th percentile of 50 ms windows within 12 dB of the
input's loudest window), the largest, and the change in RMS level.

With --levels it checks instead that the presets are level-matched: it
renders every preset over both mixes (mix and band), each brought to
-14 dBFS RMS, prints each output's RMS and peak over both channels as the
mix plays once the plug-in has learned its peak (as in a second play), and exits
with 1 when on either mix the RMS levels spread over more than 2 dB or a
peak exceeds -0.5 dBFS.

usage: preset-check.py BUILD_DIR MATERIAL_DIR [PRESET=MATERIAL ...]
       preset-check.py --levels BUILD_DIR MATERIAL_DIR
"""
import array
import concurrent.futures
import math
import os
import re
import struct
import subprocess
import sys
import tempfile

MATERIAL = {
    "lead-vocal": "vocal", "gentle-levelling": "mix", "bass-even": "bass",
    "acoustic-guitar": "guitar", "room-all-buttons": "room", "parallel-drums": "drums",
    "drums-sidechain-hpf": "drums", "snare-snap": "drums", "peak-catcher": "mix",
    "aggressive-vocal": "vocal", "stack-vocal": "vocal", "mix-glue": "mix",
}


LEVEL_MIXES = ("mix", "band")
LEVEL_RMS_DB = -14.0
LEVEL_SPREAD_DB = 2.0
LEVEL_PEAK_DB = -0.5


def read_chunks(path):
    """The format fields and the data chunk of a WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    pos, fmt, raw = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif cid == b"data":
            raw = body
        pos += 8 + size + (size & 1)
    return fmt, raw


def read_wav(path):
    """First channel of a float or 16-bit WAV file."""
    fmt, raw = read_chunks(path)
    tag, channels, rate, _, _, bits = fmt
    if tag in (3, 0xFFFE) and bits == 32:
        values = struct.unpack("<%df" % (len(raw) // 4), raw)
    else:
        values = [v / 32768 for v in struct.unpack("<%dh" % (len(raw) // 2), raw)]
    return list(values[::channels]), rate


def window_db(x, n):
    out = []
    for i in range(0, len(x) - n + 1, n):
        ms = sum(v * v for v in x[i:i + n]) / n
        out.append(10 * math.log10(ms) if ms > 1e-20 else -200)
    return out


def rms_db(x):
    ms = sum(v * v for v in x) / len(x)
    return 10 * math.log10(ms) if ms > 0 else -200


def check(render, plugin, key, material, extra=()):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.wav")
        text = subprocess.run([render, material, out, "--plugin", plugin, "--preset", key,
                               "--tail", "0", *extra], check=True, capture_output=True, text=True).stdout
        gain = float(re.search(r"small-signal gain of ([-+0-9.]+) dB", text).group(1))
        x, rate = read_wav(material)
        y, _ = read_wav(out)
    n = rate // 20
    xi, yo = window_db(x, n), window_db(y, n)
    top = max(xi)
    gr = sorted(gain - (b - a) for a, b in zip(xi, yo) if a > top - 12)
    return (gr[len(gr) // 2], gr[int(0.95 * (len(gr) - 1))], max(gr), rms_db(y) - rms_db(x))


def float_samples(path):
    """Every sample of a 32-bit float WAV file, channels interleaved."""
    fmt, raw = read_chunks(path)
    if fmt[0] not in (3, 0xFFFE) or fmt[5] != 32:
        raise SystemExit(path + ": not a 32-bit float WAV file")
    return array.array("f", raw), fmt


def rms_peak_db(samples):
    ms = sum(v * v for v in samples) / len(samples)
    peak = max(abs(v) for v in samples)
    return (10 * math.log10(ms) if ms > 0 else -200,
            20 * math.log10(peak) if peak > 0 else -200)


def write_float_wav(path, samples, channels, rate):
    raw = samples.tobytes()
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(raw)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 3, channels, rate, rate * channels * 4,
                                      channels * 4, 32))
        f.write(b"data" + struct.pack("<I", len(raw)) + raw)


def write_scaled(source, path, peak_path, rms_db):
    """`source` brought to `rms_db` dBFS RMS over all its channels, and its
    loudest frame alone."""
    samples, fmt = float_samples(source)
    channels, rate = fmt[1], fmt[2]
    gain = 10 ** ((rms_db - rms_peak_db(samples)[0]) / 20)
    scaled = array.array("f", (v * gain for v in samples))
    write_float_wav(path, scaled, channels, rate)
    loudest = max(range(len(scaled)), key=lambda i: abs(scaled[i])) // channels * channels
    write_float_wav(peak_path, scaled[loudest:loudest + channels], channels, rate)


def render_levels(render, plugin, key, material, peak, tmp):
    """RMS and peak of the mix as it plays once the plug-in has learned its
    input's peak, not while it learns it in the first play: the peak is
    learned from the mix's loudest frame alone, in a run of its own."""
    out = os.path.join(tmp, "%s-%s" % (key, os.path.basename(material)))
    state = out + ".state"
    options = ["--plugin", plugin, "--tail", "0"]
    subprocess.run([render, peak, out, *options, "--preset", key, "--save-state", state],
                   check=True, capture_output=True)
    subprocess.run([render, material, out, *options, "--state", state], check=True,
                   capture_output=True)
    return rms_peak_db(float_samples(out)[0])


def check_levels(render, plugin, folder):
    """Prints every preset's output RMS and peak on both mixes; True when within bounds."""
    with tempfile.TemporaryDirectory() as tmp:
        inputs = {}
        for mix in LEVEL_MIXES:
            inputs[mix] = (os.path.join(tmp, mix + ".wav"), os.path.join(tmp, mix + "-peak.wav"))
            write_scaled(os.path.join(folder, mix + ".wav"), *inputs[mix], LEVEL_RMS_DB)
        with concurrent.futures.ThreadPoolExecutor(min(4, os.cpu_count() or 1)) as pool:
            jobs = {(key, mix): pool.submit(render_levels, render, plugin, key, *inputs[mix], tmp)
                    for key in MATERIAL for mix in LEVEL_MIXES}
            got = {k: job.result() for k, job in jobs.items()}
    print("inputs at %.1f dBFS RMS; output RMS and peak in dBFS" % LEVEL_RMS_DB)
    print("%-22s" % "preset" + "".join("%9s RMS %5s peak" % (m, "") for m in LEVEL_MIXES))
    for key in MATERIAL:
        print("%-22s" % key + "".join("%13.1f %10.1f" % got[(key, m)] for m in LEVEL_MIXES))
    ok = True
    for mix in LEVEL_MIXES:
        levels = [got[(key, mix)][0] for key in MATERIAL]
        low, high = min(levels), max(levels)
        print("%s: RMS from %.1f to %.1f dBFS, %.1f dB apart" % (mix, low, high, high - low))
        if high - low > LEVEL_SPREAD_DB:
            print("FAIL %s: the RMS levels lie more than %.1f dB apart" % (mix, LEVEL_SPREAD_DB))
            ok = False
        for key in MATERIAL:
            peak = got[(key, mix)][1]
            if peak > LEVEL_PEAK_DB:
                print("FAIL %s on %s: peak %.1f dBFS, above %.1f" % (key, mix, peak, LEVEL_PEAK_DB))
                ok = False
    if ok:
        print("every preset within %.1f dB on each mix, every peak at or below %.1f dBFS"
              % (LEVEL_SPREAD_DB, LEVEL_PEAK_DB))
    return ok


def main():
    levels = sys.argv[1:2] == ["--levels"]
    args = sys.argv[2:] if levels else sys.argv[1:]
    if len(args) < 2:
        raise SystemExit(__doc__.split("usage: ")[1].rstrip())
    build, folder = args[0], args[1]
    render = os.path.join(build, "tools/render/orvane76-render")
    plugin = os.path.join(build, "shell/orvane76.clap")
    if levels:
        sys.exit(0 if check_levels(render, plugin, folder) else 1)
    for arg in args[2:]:
        k, m = arg.split("=")
        MATERIAL[k] = m
    print("%-22s %-7s %8s %8s %8s %8s" % ("preset", "on", "GR med", "GR p95", "GR max", "RMS"))
    for key, mat in MATERIAL.items():
        med, p95, top, level = check(render, plugin, key, os.path.join(folder, mat + ".wav"))
        print("%-22s %-7s %7.1f  %7.1f  %7.1f  %+7.1f" % (key, mat, med, p95, top, level))


if __name__ == "__main__":
    main()
