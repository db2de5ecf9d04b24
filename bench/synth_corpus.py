#!/usr/bin/env python3
"""synth_corpus.py OUT: the synthesised part of the benchmark corpus, from fixed seeds.

Writes game-like files that no Debian package holds as such: background music and
sound effects (WAV, 16-bit PCM) and a sprite sheet (32-bit BMP with alpha). The same
seeds give the same bytes on every machine.
"""
import math
import random
import struct
import sys
from array import array


def write_wav(path, rate, channels, samples):
    data = samples.tobytes()  # little-endian 16-bit on the machines we run on
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * channels * 2,
                                      channels * 2, 16))
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def music(seed, seconds, rate=44100):
    """A loop of chords, a melody and drums, stereo."""
    rng = random.Random(seed)
    frames = seconds * rate
    left = [0.0] * frames
    right = [0.0] * frames
    beat = rate * 60 // 120 // 2  # eighth notes at 120 beats a minute
    roots = [57, 53, 48, 55]  # A minor, F, C, G
    scale = [0, 2, 3, 5, 7, 8, 10, 12]

    def note(start, length, midi, volume, pan, shape):
        freq = 440.0 * 2 ** ((midi - 69) / 12)
        step = freq / rate
        attack = min(400, length // 4)
        phase = rng.random()
        for i in range(length):
            t = start + i
            if t >= frames:
                break
            env = (i / attack if i < attack else 1.0) * (1 - i / length) ** 1.5
            p = (phase + i * step) % 1.0
            if shape == 0:
                v = math.sin(2 * math.pi * p)
            elif shape == 1:
                v = 2 * p - 1
            else:
                v = 1.0 if p < 0.5 else -1.0
            v *= volume * env
            left[t] += v * (1 - pan)
            right[t] += v * pan

    for bar in range(seconds * 2 // 2 + 1):
        root = roots[bar % 4]
        start = bar * beat * 8
        for k, interval in enumerate((0, 3 if bar % 4 == 0 else 4, 7)):
            note(start, beat * 8, root + interval - 12, 0.12, 0.3 + 0.2 * k, 0)
        for eighth in range(8):
            if rng.random() < 0.7:
                midi = root + scale[rng.randrange(len(scale))] + 12
                note(start + eighth * beat, beat * rng.choice((1, 1, 2)), midi, 0.18, 0.6, 2)
            if eighth % 2 == 0:  # a noise drum on the beat
                for i in range(beat // 3):
                    t = start + eighth * beat + i
                    if t < frames:
                        v = (rng.random() * 2 - 1) * 0.25 * (1 - 3 * i / beat)
                        left[t] += v
                        right[t] += v
    out = array("h")
    for a, b in zip(left, right):
        out.append(max(-32767, min(32767, int(a * 32767))))
        out.append(max(-32767, min(32767, int(b * 32767))))
    return out


def effect(seed, rate=22050):
    """A short mono sound: a falling tone with noise, then silence."""
    rng = random.Random(seed)
    length = rate * rng.randint(5, 15) // 10
    out = array("h")
    f0, f1 = rng.uniform(300, 1200), rng.uniform(80, 300)
    phase = 0.0
    for i in range(length):
        x = i / length
        phase += (f0 + (f1 - f0) * x) / rate
        v = math.sin(2 * math.pi * phase) * (1 - x) ** 2 + (rng.random() - 0.5) * 0.2 * (1 - x)
        out.append(int(v * 20000))
    out.extend([0] * (rate // 4))
    return out


def sprite_sheet(path, seed, width=1024, height=512):
    """Sprites on a transparent sheet: shaded discs and boxes with outlines, 32-bit BGRA."""
    rng = random.Random(seed)
    pixels = bytearray(width * height * 4)
    cell = 64
    for cy in range(0, height, cell):
        for cx in range(0, width, cell):
            r, g, b = rng.randrange(256), rng.randrange(256), rng.randrange(256)
            disc = rng.random() < 0.5
            radius = rng.randint(18, 30)
            for y in range(cell):
                for x in range(cell):
                    dx, dy = x - cell // 2, y - cell // 2
                    inside = dx * dx + dy * dy <= radius * radius if disc else max(abs(dx), abs(dy)) <= radius
                    if not inside:
                        continue
                    edge = (dx * dx + dy * dy > (radius - 2) ** 2) if disc else max(abs(dx), abs(dy)) > radius - 2
                    shade = 1.0 - (dx + dy) / (4 * radius)
                    o = ((height - 1 - (cy + y)) * width + cx + x) * 4
                    if edge:
                        pixels[o:o + 4] = bytes((0, 0, 0, 255))
                    else:
                        pixels[o:o + 4] = bytes((min(255, int(b * shade)), min(255, int(g * shade)),
                                                 min(255, int(r * shade)), 255))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 32, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def main():
    out = sys.argv[1]
    for k in range(2):
        write_wav(f"{out}/audio/bgm{k + 1:02}.wav", 44100, 2, music(100 + k, 40))
    for k in range(12):
        write_wav(f"{out}/audio/se{k + 1:02}.wav", 22050, 1, effect(200 + k))
    sprite_sheet(f"{out}/image/sprites.bmp", 300)


if __name__ == "__main__":
    main()
