#!/usr/bin/env python3
"""Synthetic test material for choosing and checking the factory presets.

Writes vocal, bass, drums, room, guitar, mix and band as 48 kHz stereo float
WAV files into the folder given (default: build/preset-material). Standard
library only; every file is made here from sines, saws, noise and simple
filters. The two mixes are shaped differently: mix is a sung line, a bass and
drums, peaky and sparse, the same on both channels; band is saw chords spread
across the channels, a saw bass line and noise hits, dense with a lower crest
factor.
"""
import array
import math
import os
import random
import struct
import sys

RATE = 48000
SECONDS = 8


def write_wav(path, left, right):
    data = array.array("f")
    for a, b in zip(left, right):
        data.append(a)
        data.append(b)
    raw = data.tobytes()
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(raw)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 3, 2, RATE, RATE * 8, 8, 32))
        f.write(b"data" + struct.pack("<I", len(raw)) + raw)


def normalise(x, peak=0.5):
    m = max(abs(v) for v in x) or 1.0
    return [v * peak / m for v in x]


def vocal(rng):
    n = RATE * SECONDS
    out = [0.0] * n
    t = 0.0
    phase = 0.0
    notes = [220, 247, 262, 294, 262, 247, 220, 196]
    # Words of 0.15-0.45 s with gaps; loudness varies by up to 12 dB.
    pos = int(0.1 * RATE)
    while pos < n - RATE // 4:
        length = int(rng.uniform(0.15, 0.45) * RATE)
        level = 10 ** (rng.uniform(-12, 0) / 20)
        f0 = rng.choice(notes)
        for i in range(min(length, n - pos)):
            k = pos + i
            env = min(1.0, i / (0.02 * RATE)) * min(1.0, (length - i) / (0.04 * RATE))
            f = f0 * (1 + 0.01 * math.sin(2 * math.pi * 5.5 * k / RATE))
            phase += 2 * math.pi * f / RATE
            s = (math.sin(phase) + 0.5 * math.sin(2 * phase) + 0.35 * math.sin(3 * phase)
                 + 0.2 * math.sin(5 * phase) + 0.1 * math.sin(8 * phase))
            out[k] = level * env * (s + 0.03 * rng.uniform(-1, 1))
        pos += length + int(rng.uniform(0.03, 0.25) * RATE)
    return normalise(out)


def bass(rng):
    n = RATE * SECONDS
    out = [0.0] * n
    notes = [41.2, 55.0, 73.4, 61.7, 41.2, 49.0]
    step = RATE // 4
    for j, pos in enumerate(range(0, n - step, step)):
        f = notes[j % len(notes)]
        level = 10 ** (rng.uniform(-9, 0) / 20)
        for i in range(step):
            env = min(1.0, i / 96.0) * math.exp(-i / (0.35 * RATE))
            ph = 2 * math.pi * f * i / RATE
            out[pos + i] += level * env * (math.sin(ph) + 0.4 * math.sin(2 * ph) + 0.15 * math.sin(3 * ph))
    return normalise(out)


def drums(rng):
    n = RATE * SECONDS
    out = [0.0] * n
    beat = RATE // 2  # 120 bpm
    for b in range(n // beat):
        pos = b * beat
        if b % 2 == 0:  # kick
            ph = 0.0
            for i in range(int(0.4 * RATE)):
                f = 50 + 90 * math.exp(-i / (0.03 * RATE))
                ph += 2 * math.pi * f / RATE
                out[pos + i] += 0.9 * math.exp(-i / (0.12 * RATE)) * math.sin(ph)
        else:  # snare
            for i in range(int(0.25 * RATE)):
                e = math.exp(-i / (0.05 * RATE))
                out[pos + i] += 0.6 * e * (rng.uniform(-1, 1) + 0.5 * math.sin(2 * math.pi * 190 * i / RATE))
        for h in range(2):  # hats
            start = pos + h * beat // 2
            prev = 0.0
            for i in range(int(0.05 * RATE)):
                w = rng.uniform(-1, 1)
                out[start + i] += 0.15 * math.exp(-i / (0.012 * RATE)) * (w - prev)
                prev = w
    return normalise(out)


def room(dry):
    # Schroeder reverb: four combs into two all-passes, mixed far above the dry sound.
    n = len(dry)
    wet = [0.0] * n
    for d, g in ((1557, 0.84), (1617, 0.83), (1491, 0.85), (1422, 0.86)):
        buf = [0.0] * n
        for i in range(n):
            buf[i] = dry[i] + (g * buf[i - d] if i >= d else 0.0)
            wet[i] += buf[i]
    for d, g in ((225, 0.7), (556, 0.7)):
        y = [0.0] * n
        for i in range(n):
            xd = wet[i - d] if i >= d else 0.0
            yd = y[i - d] if i >= d else 0.0
            y[i] = -g * wet[i] + xd + g * yd
        wet = y
    return normalise([0.3 * a + b * 0.25 for a, b in zip(dry, wet)])


def guitar(rng):
    n = RATE * SECONDS
    out = [0.0] * n
    chords = [[82.4, 123.5, 164.8, 207.7, 246.9, 329.6], [110, 164.8, 220, 277.2, 329.6, 440]]
    strum = RATE // 2
    for j, pos in enumerate(range(0, n - RATE, strum)):
        level = 10 ** (rng.uniform(-10, 0) / 20)
        for s, f in enumerate(chords[(j // 4) % 2]):
            period = int(RATE / f)
            line = [rng.uniform(-1, 1) for _ in range(period)]
            start = pos + s * int(0.008 * RATE)
            for i in range(min(RATE, n - start)):
                k = i % period
                v = line[k]
                line[k] = 0.996 * 0.5 * (v + line[(k + 1) % period])
                out[start + i] += level * v
    return normalise(out)


def lowpass(x, hz):
    a = 1 - math.exp(-2 * math.pi * hz / RATE)
    y, out = 0.0, []
    for v in x:
        y += a * (v - y)
        out.append(y)
    return out


def saw(f, n, offset=0.0):
    return [2 * ((offset + f * i / RATE) % 1.0) - 1 for i in range(n)]


def band(rng):
    n = RATE * SECONDS
    bar = 2 * RATE  # 120 bpm, four beats
    beat = bar // 4
    left, right = [0.0] * n, [0.0] * n
    chords = [[130.8, 164.8, 196.0], [110.0, 130.8, 164.8], [87.3, 110.0, 130.8],
              [98.0, 123.5, 146.8]]
    # Saw chords, one a bar, each voice detuned apart between the channels.
    for j, pos in enumerate(range(0, n, bar)):
        length = min(bar, n - pos)
        level = 0.3 * 10 ** (rng.uniform(-2, 0) / 20)
        env = [min(1.0, i / (0.01 * RATE)) * (0.8 + 0.2 * math.exp(-i / (0.3 * RATE)))
               * min(1.0, (length - i) / (0.02 * RATE)) for i in range(length)]
        for f in chords[j % len(chords)]:
            a, b = saw(f * 0.997, length, rng.random()), saw(f * 1.003, length, rng.random())
            for i in range(length):
                left[pos + i] += level * env[i] * a[i]
                right[pos + i] += level * env[i] * b[i]
    left, right = lowpass(left, 2500), lowpass(right, 2500)
    # A plucked saw bass in eighths on each chord's root, in the middle.
    line = [0.0] * n
    eighth = beat // 2
    for j, pos in enumerate(range(0, n - eighth + 1, eighth)):
        root = chords[(pos // bar) % len(chords)][0] / 2
        f = root * (1.5 if j % 8 == 6 else 1.0)
        level = 10 ** (rng.uniform(-6, 0) / 20)
        tone = saw(f, eighth)
        for i in range(eighth):
            line[pos + i] = level * min(1.0, i / 48.0) * math.exp(-i / (0.3 * RATE)) * tone[i]
    line = lowpass(lowpass(line, 400), 400)
    # Noise hits: a loud one on beats two and four, quieter sixteenths between.
    for k, pos in enumerate(range(0, n - beat // 4 + 1, beat // 4)):
        on_backbeat = k % 8 == 4
        if not on_backbeat and rng.random() < 0.4:
            continue
        level = 0.4 if on_backbeat else 0.1 * rng.uniform(0.5, 1.0)
        decay = (0.06 if on_backbeat else 0.015) * RATE
        for i in range(min(int(6 * decay), n - pos)):
            e = level * math.exp(-i / decay)
            left[pos + i] += e * rng.uniform(-1, 1)
            right[pos + i] += e * rng.uniform(-1, 1)
    left = [a + 1.2 * b for a, b in zip(left, line)]
    right = [a + 1.2 * b for a, b in zip(right, line)]
    # A soft clip on the bus, as a mix made loud would have.
    m = max(max(abs(v) for v in left), max(abs(v) for v in right))
    k = 0.5 / math.tanh(1.0)
    return ([k * math.tanh(v / m) for v in left],
            [k * math.tanh(v / m) for v in right])


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "build/preset-material"
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(19)
    v, b, d, g = vocal(rng), bass(rng), drums(rng), guitar(rng)
    r = room(d)
    m = normalise([0.5 * x + 0.6 * y + 0.5 * z for x, y, z in zip(v, b, d)])
    for name, x in (("vocal", v), ("bass", b), ("drums", d), ("room", r), ("guitar", g), ("mix", m)):
        write_wav(os.path.join(folder, name + ".wav"), x, x)
    write_wav(os.path.join(folder, "band.wav"), *band(rng))


if __name__ == "__main__":
    main()
