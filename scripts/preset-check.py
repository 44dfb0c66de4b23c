#!/usr/bin/env python3
"""Renders every factory preset over the synthetic material it is meant for
(scripts/preset-material.py) and prints what it does: gain reduction on the
loud parts (median and 95th percentile of 50 ms windows within 12 dB of the
input's loudest window), the largest, and the change in RMS level.

usage: preset-check.py BUILD_DIR MATERIAL_DIR [PRESET=MATERIAL ...]
"""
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


def read_wav(path):
    """First channel of a float or 16-bit WAV file."""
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


def main():
    build, folder = sys.argv[1], sys.argv[2]
    for arg in sys.argv[3:]:
        k, m = arg.split("=")
        MATERIAL[k] = m
    render = os.path.join(build, "tools/render/orvane76-render")
    plugin = os.path.join(build, "shell/orvane76.clap")
    print("%-22s %-7s %8s %8s %8s %8s" % ("preset", "on", "GR med", "GR p95", "GR max", "RMS"))
    for key, mat in MATERIAL.items():
        med, p95, top, level = check(render, plugin, key, os.path.join(folder, mat + ".wav"))
        print("%-22s %-7s %7.1f  %7.1f  %7.1f  %+7.1f" % (key, mat, med, p95, top, level))


if __name__ == "__main__":
    main()
