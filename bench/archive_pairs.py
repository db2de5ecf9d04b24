#!/usr/bin/python3
"""archive_pairs.py OUT [--size BYTES] [--class pictures|sounds|scripts] [--seed N]:
pairs of game archives, an earlier release and the next, for the benchmark of patches
(bench/delta_pairs.sh). Writes OUT/CLASS-old.arc, OUT/CLASS-new.arc and OUT/CLASS.txt
(what the pair is made of, "key=value" fields on one line) for each class, or the one
given; --size is the most the earlier archive may have (default 64 MiB: it is filled
with members while the next one fits). The same arguments give the same bytes on every
machine: every choice comes from Python's random.Random and numpy's RandomState (whose
streams are fixed), seeded by the member's name, the class and --seed, and the sounds and
pictures use only arithmetic whose results IEEE fixes (no sine, power or exponential of a
library: the sine is a table summed from its series, the notes' pitches products of the
semitone's ratio).

An archive, as many games keep their data:
    0   8        "GARC0001"
    8   4        member count N (little-endian)
    12  4        0
    16  48 * N   the index, one record a member in name order: name (32 bytes, code
                 page 932, zero-padded), offset from the archive's start (8), size (8)
    then the members end to end, in the index's order.

The members, of one class each:
  pictures  BMP files: backgrounds (800x600, 24-bit: a sky's gradient, buildings, trees,
            a painted texture of noise over all, so LZ leaves most of them), character
            sprites (400x640, 32-bit with alpha on a transparent sheet: shaded shapes
            with outlines and a light texture; each pose in 8 expressions, files that
            differ only in the face, as a game's sprite sets are) and interface parts
            (buttons and frames, 32-bit, small).
  sounds    WAV files, 16-bit PCM: voice lines (22050 Hz mono, 1.5 to 6 s: syllables of
            formant-weighted harmonics on a gliding pitch, consonant noise, pauses),
            sound effects (22050 Hz mono, sweeps, noise, blips) and background music
            (44100 Hz stereo, 45 to 90 s: chords, bass, melody, drums), each over a
            recording's noise floor.
  scripts   a game's script files, code page 932 with CRLF ends: labels, commands
            (backgrounds, sprites, voices, sounds, waits) in ASCII, Japanese dialogue
            with the speaker's name, narration, comments.

The next release, from the earlier one: 3 % of the members (at least 1; one of each kind
first, a background, a sprite and a part, when there are that many) edited as a game's
update edits them (a picture: a region repainted, a sprite's face redrawn as
another expression; a sound: a segment of it recorded again, a voice line's take of
another length; a script: a few places where lines are rewritten, added or cut), 1 % (at
least 1) new members inserted among them in name order (a new expression of a pose, a new
picture, line or script), and one unedited member dropped. Every member's offset after
the first change moves, and the index changes with them. The unchanged members are
copied from the earlier archive, so the pair of 2 GiB is written at the speed of the
disk but for the few members made new; both archives are written as a stream, a member
at a time.
"""
import argparse
import math
import os
import random
import struct
import sys
import zlib

import numpy as np

MIB = 1 << 20
CLASSES = ("pictures", "sounds", "scripts")
MAGIC = b"GARC0001"
RECORD = 48
NAME_BYTES = 32
EDITED_SHARE, INSERTED_SHARE = 0.03, 0.01


def seed_of(*parts):
    """A 32-bit seed from the parts (numpy's RandomState takes 32 bits)."""
    return zlib.crc32(repr(parts).encode())


# ---------------------------------------------------------------- pictures

def bmp_bytes(pixels):
    """A bottom-up BMP of an H x W x 3 (BGR) or H x W x 4 (BGRA) array of uint8."""
    h, w, channels = pixels.shape
    row = w * channels
    pad = (-row) % 4
    body = np.flipud(pixels).reshape(h, row)
    if pad:
        body = np.concatenate([body, np.zeros((h, pad), np.uint8)], axis=1)
    data = body.tobytes()
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8 * channels, 0, len(data), 2835, 2835, 0, 0)
    return header + info + data


def bmp_pixels(data):
    """The array of a BMP that bmp_bytes wrote (a writable copy)."""
    w, h, bits = struct.unpack_from("<iiH", data, 18)[0], struct.unpack_from("<i", data, 22)[0], \
        struct.unpack_from("<H", data, 28)[0]
    channels = bits // 8
    row = w * channels
    stride = row + (-row) % 4
    body = np.frombuffer(data, np.uint8, stride * h, 54).reshape(h, stride)[:, :row]
    return np.flipud(body).reshape(h, w, channels).copy()


def picture_size(w, h, channels):
    row = w * channels
    return 54 + (row + (-row) % 4) * h


def erode(mask):
    out = mask.copy()
    out[1:, :] &= mask[:-1, :]
    out[:-1, :] &= mask[1:, :]
    out[:, 1:] &= mask[:, :-1]
    out[:, :-1] &= mask[:, 1:]
    out[0, :] = out[-1, :] = False
    out[:, 0] = out[:, -1] = False
    return out


def shape_mask(kind, h, w, cy, cx, ry, rx, box):
    """The shape's mask over box = (y0, y1, x0, x1)."""
    y0, y1, x0, x1 = box
    yy = (np.arange(y0, y1, dtype=np.float64)[:, None] - cy) / ry
    xx = (np.arange(x0, x1, dtype=np.float64)[None, :] - cx) / rx
    if kind == "ellipse":
        return yy * yy + xx * xx <= 1.0
    if kind == "rect":
        return (np.abs(yy) <= 1.0) & (np.abs(xx) <= 1.0)
    # a triangle pointing up (hair strands, roofs)
    return (yy <= 1.0) & (np.abs(xx) <= (yy + 1.0) / 2)


def paint(img, kind, cy, cx, ry, rx, color, nprng, clip=None, outline=True, texture=3):
    """A cel-shaded shape: its colour and a shadow tone, a vertical gradient, an
    outline, a light texture; alpha 255 where it lies (BGRA images)."""
    h, w = img.shape[:2]
    y0, y1 = max(0, int(cy - ry) - 1), min(h, int(cy + ry) + 2)
    x0, x1 = max(0, int(cx - rx) - 1), min(w, int(cx + rx) + 2)
    if clip:
        y0, y1, x0, x1 = max(y0, clip[0]), min(y1, clip[1]), max(x0, clip[2]), min(x1, clip[3])
    if y0 >= y1 or x0 >= x1:
        return
    mask = shape_mask(kind, h, w, cy, cx, ry, rx, (y0, y1, x0, x1))
    if not mask.any():
        return
    yy = (np.arange(y0, y1, dtype=np.float64)[:, None] - cy) / ry
    xx = (np.arange(x0, x1, dtype=np.float64)[None, :] - cx) / rx
    shade = 1.0 - 0.12 * yy - 0.0 * xx
    shade = np.where(xx + 0.6 * yy > 0.35, shade * 0.72, shade)  # the shadow side
    region = img[y0:y1, x0:x1]
    for c in range(3):
        value = color[c] * shade
        if texture:
            value = value + nprng.randint(0, texture + 1, value.shape)
        region[..., c] = np.where(mask, np.clip(value, 0, 255).astype(np.uint8), region[..., c])
    if outline:
        edge = mask & ~erode(erode(mask))
        dark = [int(c * 0.25) for c in color]
        for c in range(3):
            region[..., c][edge] = dark[c]
    if img.shape[2] == 4:
        region[..., 3][mask] = 255


def random_color(rng, low=40, high=240):
    return [rng.randint(low, high) for _ in range(3)]


SPRITE_W, SPRITE_H = 400, 640
EXPRESSIONS = 8


def sprite_pose(char, pose, seed):
    """A character's pose without its face: body, clothes, hair; and the face's box."""
    rng = random.Random(seed_of("pose", char, pose, seed))
    nprng = np.random.RandomState(seed_of("pose-texture", char, pose, seed))
    img = np.zeros((SPRITE_H, SPRITE_W, 4), np.uint8)
    skin = [rng.randint(170, 205), rng.randint(190, 220), rng.randint(225, 250)]  # BGR
    cloth, cloth2, hair = random_color(rng), random_color(rng), random_color(rng, 20, 200)
    cx = SPRITE_W / 2 + rng.uniform(-20, 20)
    head_y, head_r = 120 + rng.uniform(-10, 10), 62 + rng.uniform(-6, 6)
    # legs, skirt or trousers, body, arms, neck
    for side in (-1, 1):
        paint(img, "rect", 560, cx + side * 32, 80, 18, skin, nprng)
    paint(img, "tri", 430, cx, 110, 120 + rng.uniform(-20, 20), cloth2, nprng)
    paint(img, "ellipse", 300, cx, 110, 85, cloth, nprng)
    for side in (-1, 1):
        a = rng.uniform(-0.3, 0.3)
        paint(img, "ellipse", 320 + a * 40, cx + side * (100 + a * 20), 95, 24, cloth, nprng)
        paint(img, "ellipse", 420 + a * 40, cx + side * (108 + a * 20), 22, 18, skin, nprng)
    paint(img, "rect", head_y + head_r + 15, cx, 22, 18, skin, nprng)
    # hair behind, the head, hair in front
    paint(img, "ellipse", head_y + 20, cx, head_r + 30, head_r + 18, hair, nprng)
    paint(img, "ellipse", head_y, cx, head_r, head_r * 0.9, skin, nprng)
    for k in range(rng.randint(5, 9)):
        paint(img, "tri", head_y - head_r * 0.55, cx + rng.uniform(-1, 1) * head_r * 0.8,
              head_r * 0.35, head_r * 0.25, hair, nprng)
    face = (int(head_y - head_r * 0.2), int(head_y + head_r * 0.8),
            int(cx - head_r * 0.75), int(cx + head_r * 0.75), head_y, cx, head_r)
    return img, face, skin, hair


def draw_face(img, face, skin, hair, seed):
    """An expression inside the face's box: its skin, eyes, brows, mouth, a blush. All
    of the box's pixels that the head covers are drawn anew."""
    rng = random.Random(seed_of("face", seed))
    nprng = np.random.RandomState(seed_of("face-texture", seed))
    y0, y1, x0, x1, head_y, head_x, head_r = face
    cy, cx = (y0 + y1) / 2, (x0 + x1) / 2
    hw, hh = (x1 - x0) / 2, (y1 - y0) / 2
    head = shape_mask("ellipse", 0, 0, head_y, head_x, head_r - 2, head_r * 0.9 - 2, face[:4])
    patch = img[y0:y1, x0:x1]
    fill = np.array(skin, np.int32) + nprng.randint(0, 4, (y1 - y0, x1 - x0, 3))
    patch[..., :3] = np.where(head[..., None], np.clip(fill, 0, 255).astype(np.uint8), patch[..., :3])
    clip = face[:4]
    eye = random_color(rng, 30, 200)
    openness = rng.choice((1.0, 0.9, 0.6, 0.15))
    for side in (-1, 1):
        ey, ex = cy - hh * 0.25, cx + side * hw * 0.42
        paint(img, "ellipse", ey, ex, hh * 0.28 * openness + 1, hw * 0.2, [250, 250, 250], nprng, clip)
        if openness > 0.3:
            paint(img, "ellipse", ey + 1, ex, hh * 0.22 * openness, hw * 0.13, eye, nprng, clip)
            paint(img, "ellipse", ey - hh * 0.08, ex - hw * 0.04, 3, 3, [255, 255, 255], nprng, clip, False, 0)
        tilt = rng.uniform(-0.15, 0.15) * side
        paint(img, "rect", ey - hh * 0.45 + tilt * hh, ex, 3, hw * 0.22, hair, nprng, clip, False)
    mouth = rng.choice(("smile", "open", "line", "o"))
    my = cy + hh * 0.45
    if mouth == "line":
        paint(img, "rect", my, cx, 2, hw * 0.18, [60, 60, 150], nprng, clip, False)
    else:
        ry = {"smile": hh * 0.08, "open": hh * 0.18, "o": hh * 0.12}[mouth]
        paint(img, "ellipse", my, cx, ry, hw * (0.1 if mouth == "o" else 0.22), [80, 70, 190], nprng, clip)
    if rng.random() < 0.5:
        for side in (-1, 1):
            paint(img, "ellipse", cy + hh * 0.2, cx + side * hw * 0.62, hh * 0.08, hw * 0.15,
                  [170, 160, 250], nprng, clip, False)


def background(seed, w=800, h=600):
    rng = random.Random(seed_of("bg", seed))
    nprng = np.random.RandomState(seed_of("bg-texture", seed))
    top, bottom, ground = random_color(rng, 100, 255), random_color(rng, 60, 230), random_color(rng, 30, 160)
    horizon = rng.randint(h // 3, 2 * h // 3)
    t = np.linspace(0.0, 1.0, horizon)[:, None]
    img = np.zeros((h, w, 3), np.float64)
    for c in range(3):
        img[:horizon, :, c] = top[c] * (1 - t) + bottom[c] * t
        img[horizon:, :, c] = ground[c] * (1.0 - 0.3 * np.linspace(0.0, 1.0, h - horizon))[:, None]
    img = img.astype(np.uint8)
    layer = np.zeros((h, w, 4), np.uint8)
    layer[..., :3] = img
    for k in range(rng.randint(6, 14)):  # buildings with rows of windows
        bw, bh = rng.randint(40, 160), rng.randint(60, horizon)
        bx = rng.randint(0, w)
        color = random_color(rng, 40, 200)
        paint(layer, "rect", horizon - bh / 2, bx, bh / 2, bw / 2, color, nprng, texture=6)
        window = random_color(rng, 120, 255)
        for wy in range(horizon - bh + 12, horizon - 10, 22):
            for wx in range(bx - bw // 2 + 8, bx + bw // 2 - 8, 18):
                paint(layer, "rect", wy, wx, 5, 4, window, nprng, outline=False, texture=4)
    for k in range(rng.randint(3, 10)):  # trees
        tx, ty = rng.randint(0, w), horizon + rng.randint(-20, 60)
        paint(layer, "rect", ty + 40, tx, 40, 8, [30, 60, 90], nprng, texture=6)
        paint(layer, "ellipse", ty - 20, tx, rng.randint(35, 70), rng.randint(30, 60),
              [rng.randint(20, 80), rng.randint(90, 180), rng.randint(20, 90)], nprng, texture=10)
    noise = nprng.randint(-5, 6, (h, w, 3))  # the painting's texture over all
    return np.clip(layer[..., :3].astype(np.int16) + noise, 0, 255).astype(np.uint8)


def interface_part(seed):
    rng = random.Random(seed_of("ui", seed))
    nprng = np.random.RandomState(seed_of("ui-texture", seed))
    w, h = rng.randint(4, 40) * 8, rng.randint(4, 20) * 8
    img = np.zeros((h, w, 4), np.uint8)
    paint(img, rng.choice(("rect", "ellipse")), h / 2, w / 2, h / 2 - 1, w / 2 - 1, random_color(rng), nprng)
    for k in range(rng.randint(0, 6)):  # marks like letters and icons
        paint(img, "rect", rng.uniform(0.3, 0.7) * h, rng.uniform(0.2, 0.8) * w, rng.uniform(2, h / 5),
              rng.uniform(1, w / 10), random_color(rng, 0, 255), nprng, outline=False, texture=0)
    return img


def repaint_region(img, seed):
    """Repaints a box of the picture: new shapes and texture in it."""
    rng = random.Random(seed_of("repaint", seed))
    nprng = np.random.RandomState(seed_of("repaint-texture", seed))
    h, w = img.shape[:2]
    bh, bw = max(2, int(h * rng.uniform(0.08, 0.35))), max(2, int(w * rng.uniform(0.08, 0.35)))
    y0, x0 = rng.randint(0, h - bh), rng.randint(0, w - bw)
    box = (y0, y0 + bh, x0, x0 + bw)
    region = img[box[0]:box[1], box[2]:box[3], :3]
    if img.shape[2] == 3:  # a background: the region's texture is painted anew
        base = region.astype(np.int16) + nprng.randint(-5, 6, region.shape)
        region[...] = np.clip(base, 0, 255).astype(np.uint8)
    canvas = img if img.shape[2] == 4 else np.concatenate([img, np.full(img.shape[:2] + (1,), 255, np.uint8)], 2)
    for k in range(rng.randint(1, 4)):
        paint(canvas, rng.choice(("rect", "ellipse", "tri")), y0 + rng.uniform(0, bh), x0 + rng.uniform(0, bw),
              rng.uniform(3, bh / 1.5), rng.uniform(3, bw / 1.5), random_color(rng), nprng, box)
    if canvas is not img:
        img[...] = canvas[..., :3]


class Pictures:
    """Backgrounds, sprites in expressions, interface parts, in shares of the bytes."""
    SHARES = (("bg", 0.35), ("fg", 0.55), ("sys", 0.10))
    CHARS = [a + b for a in "akmnrsty" for b in "aiueo"]

    def __init__(self, seed):
        self.seed = seed
        self.pose_cache = None

    def plan(self, size):
        """The members' (name, recipe, size) that fit in `size` bytes, in name order."""
        members, used = [], {k: 0 for k, _ in self.SHARES}
        counts = {k: 0 for k, _ in self.SHARES}
        rng = random.Random(seed_of("pictures-plan", self.seed))
        total = len(MAGIC) + 8
        while True:
            kind = min(self.SHARES, key=lambda ks: used[ks[0]] / ks[1])[0]
            n = counts[kind]
            if kind == "bg":
                name, recipe, nbytes = f"bg/bg{n:04}.bmp", ("bg", n), picture_size(800, 600, 3)
            elif kind == "fg":
                group, expr = divmod(n, EXPRESSIONS)
                char, pose = self.CHARS[group % len(self.CHARS)], group // len(self.CHARS) + 1
                name, recipe = f"fg/{char}{pose:02}_{expr:02}.bmp", ("fg", char, pose, expr)
                nbytes = picture_size(SPRITE_W, SPRITE_H, 4)
            else:
                recipe = ("sys", n)
                probe = random.Random(seed_of("ui", (self.seed, n)))
                w, h = probe.randint(4, 40) * 8, probe.randint(4, 20) * 8
                name, nbytes = f"sys/part{n:04}.bmp", picture_size(w, h, 4)
            if total + RECORD + nbytes > size:
                break
            total += RECORD + nbytes
            members.append((name, recipe, nbytes))
            used[kind] += nbytes
            counts[kind] += 1
        return sorted(members), rng

    def make(self, recipe):
        if recipe[0] == "bg":
            return bmp_bytes(background((self.seed, recipe[1])))
        if recipe[0] == "sys":
            return bmp_bytes(interface_part((self.seed, recipe[1])))
        _, char, pose, expr = recipe
        key = (char, pose)
        if self.pose_cache is None or self.pose_cache[0] != key:
            self.pose_cache = (key, sprite_pose(char, pose, self.seed))
        img, face, skin, hair = self.pose_cache[1]
        img = img.copy()
        draw_face(img, face, skin, hair, (self.seed, char, pose, expr))
        return bmp_bytes(img)

    def edit(self, recipe, data, seed):
        img = bmp_pixels(data)
        if recipe[0] == "fg":  # another expression drawn over the face
            _, char, pose, expr = recipe
            _, face, skin, hair = sprite_pose(char, pose, self.seed)
            draw_face(img, face, skin, hair, ("edit", seed))
            if random.Random(seed_of("fg-edit", seed)).random() < 0.3:
                repaint_region(img, seed)  # and a fix elsewhere
        else:
            repaint_region(img, seed)
        return bmp_bytes(img)

    def inserted(self, name, recipe, seed):
        """A new member beside `name`: a new expression of its pose, or a new picture."""
        stem, ext = os.path.splitext(name)
        if recipe[0] == "fg":
            _, char, pose, expr = recipe
            return f"{stem}b{ext}", ("fg", char, pose, 1000 + seed)
        return f"{stem}b{ext}", (recipe[0], 100000 + seed)


# ---------------------------------------------------------------- sounds

def taylor_sine(x):
    """sin(x) for x in [-pi, pi] by its series: additions and products only, whose results
    IEEE fixes, so that the table is the same whatever the machine's library."""
    term, total, k = x, x, 1
    while abs(term) > 1e-18:
        term *= -x * x / ((2 * k) * (2 * k + 1))
        total += term
        k += 1
    return total


SINE_BITS = 12
SINE = np.array([taylor_sine(2 * math.pi * (i if i < 2048 else i - 4096) / (1 << SINE_BITS))
                 for i in range(1 << SINE_BITS)])
# Equal temperament from A 440 by products of the semitone's ratio (a literal), not pow().
SEMITONE = 1.0594630943592953
NOTE_HZ = [440.0] * 128
for _m in range(70, 128):
    NOTE_HZ[_m] = NOTE_HZ[_m - 1] * SEMITONE
for _m in range(68, -1, -1):
    NOTE_HZ[_m] = NOTE_HZ[_m + 1] / SEMITONE


def sine(phase):
    """sin(2 pi phase) from the table, phase in turns (any real)."""
    return SINE[(phase * (1 << SINE_BITS)).astype(np.int64) & ((1 << SINE_BITS) - 1)]


def wav_bytes(samples, rate, channels):
    """samples: float array in [-1, 1], interleaved when stereo."""
    data = np.clip(samples * 32767.0, -32767, 32767).astype("<i2").tobytes()
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE" +
            b"fmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * channels * 2, channels * 2, 16) +
            b"data" + struct.pack("<I", len(data)) + data)


def wav_samples(data):
    channels, rate = struct.unpack_from("<HI", data, 22)
    return np.frombuffer(data, "<i2", offset=44).astype(np.float64) / 32767.0, rate, channels


def wav_size(frames, channels):
    return 44 + frames * channels * 2


def noise_floor(nprng, n, level=0.0012):
    return (nprng.random_sample(n) - 0.5) * (2 * level)


VOWELS = ((800, 1200), (300, 2300), (350, 1300), (500, 1900), (500, 850))  # a i u e o: F1, F2


def voice(seed, frames, rate, f0):
    """A spoken line: phrases of syllables, pitch gliding, formants, consonants, pauses."""
    rng = random.Random(seed_of("voice", seed))
    nprng = np.random.RandomState(seed_of("voice-noise", seed))
    out = noise_floor(nprng, frames)
    t = int(rate * rng.uniform(0.03, 0.12))
    while t < frames - rate // 10:
        pitch = f0 * rng.uniform(0.9, 1.15)
        for s in range(rng.randint(3, 12)):
            n = min(int(rate * rng.uniform(0.09, 0.22)), frames - t)
            if n < 32:
                break
            start, end = pitch * rng.uniform(0.95, 1.05), pitch * rng.uniform(0.9, 1.02)
            pitch = end
            i = np.arange(n, dtype=np.float64)
            phase = np.cumsum(start + (end - start) * i / n) / rate
            f1, f2 = VOWELS[rng.randrange(5)]
            seg = np.zeros(n)
            mid = (start + end) / 2
            for k in range(1, 15):
                fk = k * mid
                if fk > rate / 2 - 500:
                    break
                d1, d2 = (fk - f1) / 120.0, (fk - f2) / 180.0
                amp = (1.0 / (1.0 + d1 * d1) + 0.6 / (1.0 + d2 * d2) + 0.05) / k
                seg += amp * sine(phase * k + rng.random())
            env = np.minimum(1.0, np.minimum(i / (0.15 * n), (n - i) / (0.3 * n)))
            seg *= env * rng.uniform(0.25, 0.45)
            if rng.random() < 0.6:  # a consonant before the vowel
                c = min(n, int(rate * rng.uniform(0.015, 0.05)))
                burst = nprng.random_sample(c + 1) - 0.5
                seg[:c] += (burst[1:] - burst[:-1]) * 0.3 * (1.0 - np.arange(c) / c)
            out[t:t + n] += seg
            t += n
            if t >= frames - 32:
                break
        t += int(rate * rng.uniform(0.1, 0.4))
    return out


def effect(seed, frames, rate):
    rng = random.Random(seed_of("effect", seed))
    nprng = np.random.RandomState(seed_of("effect-noise", seed))
    out = noise_floor(nprng, frames)
    i = np.arange(frames, dtype=np.float64)
    x = i / frames
    for k in range(rng.randint(1, 3)):
        kind = rng.choice(("sweep", "noise", "blip"))
        if kind == "sweep":
            f0, f1 = rng.uniform(200, 1500), rng.uniform(60, 2000)
            phase = np.cumsum(f0 + (f1 - f0) * x) / rate
            out += sine(phase) * (1 - x) * (1 - x) * rng.uniform(0.2, 0.5)
        elif kind == "noise":
            burst = nprng.random_sample(frames) - 0.5
            decay = np.maximum(0.0, 1 - x * rng.uniform(1, 4))
            out += burst * decay * decay * rng.uniform(0.3, 0.8)
        else:
            f = rng.uniform(400, 2500)
            gate = ((i / rate * rng.uniform(4, 16)) % 1.0) < 0.5
            out += sine(i * f / rate) * gate * (1 - x) * 0.3
    return out


SCALE = (0, 2, 3, 5, 7, 8, 10)
PROGRESSIONS = ((0, 5, 3, 4), (0, 3, 4, 0), (5, 3, 0, 4), (0, 4, 5, 3))


def music(seed, frames, rate, bar_from=0):
    """Stereo music, interleaved: chords, bass, melody and drums on a fixed tempo. With
    bar_from, the bars are numbered from there (a part recorded again later in a track)."""
    rng = random.Random(seed_of("music", seed))
    nprng = np.random.RandomState(seed_of("music-noise", seed))
    left, right = noise_floor(nprng, frames), noise_floor(nprng, frames)
    tempo = rng.choice((84, 96, 110, 120, 132, 144))
    eighth = int(rate * 60 / tempo / 2)
    root = rng.randint(45, 57)
    progression = rng.choice(PROGRESSIONS)
    shape = rng.randrange(3)

    def note(start, n, midi, volume, pan, wave):
        n = min(n, frames - start)
        if n <= 0:
            return
        i = np.arange(n, dtype=np.float64)
        p = (i * (NOTE_HZ[midi] / rate) + rng.random()) % 1.0
        v = sine(p) if wave == 0 else 2 * p - 1 if wave == 1 else np.where(p < 0.5, 0.6, -0.6)
        attack = max(1, min(400, n // 4))
        env = np.minimum(i / attack, 1.0) * (1 - i / n)
        v *= env * volume
        left[start:start + n] += v * (1 - pan)
        right[start:start + n] += v * pan

    bar = 0
    while bar * 8 * eighth < frames:
        at = bar * 8 * eighth
        degree = progression[(bar + bar_from) % 4]
        chord_root = root + SCALE[degree]
        for k, step in enumerate((0, 2, 4)):
            note(at, 8 * eighth, chord_root + SCALE[(degree + step) % 7] - SCALE[degree] - 12, 0.09,
                 0.3 + 0.2 * k, 0)
        for e in range(8):
            note(at + e * eighth, eighth, chord_root - 24, 0.16, 0.5, 1)
            if rng.random() < 0.7:
                note(at + e * eighth, eighth * rng.choice((1, 1, 2)), root + 12 + SCALE[rng.randrange(7)],
                     0.14, 0.65, shape)
            if e % 2 == 0:  # a drum: kick on the beat, snare on the off-beat
                n = min(eighth // 2, frames - at - e * eighth)
                if n > 0:
                    s = at + e * eighth
                    i = np.arange(n, dtype=np.float64)
                    if e % 4 == 0:
                        hit = sine(np.cumsum(150 - 100 * i / n) / rate) * 0.45
                    else:
                        hit = (nprng.random_sample(n) - 0.5) * 0.5
                    hit *= (1 - i / n) * (1 - i / n)
                    left[s:s + n] += hit
                    right[s:s + n] += hit
        bar += 1
    out = np.empty(2 * frames)
    out[0::2], out[1::2] = left, right
    return out, 8 * eighth


class Sounds:
    """Voice lines, effects and music, in shares of the bytes."""
    SHARES = (("voice", 0.45), ("bgm", 0.40), ("se", 0.15))
    SPEAKERS = (("ak", 260), ("mi", 230), ("yu", 290), ("sh", 120), ("ke", 105), ("re", 210))

    def __init__(self, seed):
        self.seed = seed

    def recipe_size(self, recipe):
        return wav_size(recipe[-1], 2 if recipe[0] == "bgm" else 1)

    def plan(self, size):
        members, used = [], {k: 0 for k, _ in self.SHARES}
        counts = {k: 0 for k, _ in self.SHARES}
        rng = random.Random(seed_of("sounds-plan", self.seed))
        total = len(MAGIC) + 8
        while True:
            kind = min(self.SHARES, key=lambda ks: used[ks[0]] / ks[1])[0]
            n = counts[kind]
            if kind == "voice":
                speaker = self.SPEAKERS[n % len(self.SPEAKERS)][0]
                name = f"voice/{speaker}{n // len(self.SPEAKERS):05}.wav"
                recipe = ("voice", n, int(22050 * rng.uniform(1.5, 6.0)))
            elif kind == "se":
                name, recipe = f"se/se{n:04}.wav", ("se", n, int(22050 * rng.uniform(0.3, 2.5)))
            else:
                name, recipe = f"bgm/bgm{n:03}.wav", ("bgm", n, int(44100 * rng.uniform(45, 90)))
            nbytes = self.recipe_size(recipe)
            if total + RECORD + nbytes > size:
                if kind == "bgm" and used["voice"] + used["se"] < 0.5 * size:
                    used[kind] += nbytes  # no room for another track: the rest is voices and effects
                    continue
                break
            total += RECORD + nbytes
            members.append((name, recipe, nbytes))
            used[kind] += nbytes
            counts[kind] += 1
        return sorted(members), rng

    def f0(self, n):
        return self.SPEAKERS[n % len(self.SPEAKERS)][1]

    def make(self, recipe):
        kind, n, frames = recipe
        if kind == "voice":
            return wav_bytes(voice((self.seed, n), frames, 22050, self.f0(n)), 22050, 1)
        if kind == "se":
            return wav_bytes(effect((self.seed, n), frames, 22050), 22050, 1)
        return wav_bytes(music((self.seed, n), frames, 44100)[0], 44100, 2)

    def edit(self, recipe, data, seed):
        """A segment recorded again: a voice line's phrase (a take of another length), a
        few bars of music (the same length), a part of an effect."""
        rng = random.Random(seed_of("sound-edit", seed))
        samples, rate, channels = wav_samples(data)
        kind, n, frames = recipe
        if kind == "bgm":
            _, bar = music((self.seed, n), 1, rate)
            bars = frames // bar
            first = rng.randrange(max(1, bars - 4))
            count = min(rng.randint(1, 4), bars - first) or 1
            take, _ = music((self.seed, n, "take", seed), count * bar, rate, first)
            new = samples.copy()
            new[2 * first * bar:2 * (first + count) * bar] = take[:len(new) - 2 * first * bar]
            return wav_bytes(new, rate, channels)
        a = int(frames * rng.uniform(0.0, 0.6))
        b = min(frames, a + int(frames * rng.uniform(0.25, 0.5)))
        length = int((b - a) * (rng.uniform(0.85, 1.15) if kind == "voice" else 1.0))
        if kind == "voice":
            take = voice((self.seed, n, "take", seed), length, rate, self.f0(n))
        else:
            take = effect((self.seed, n, "take", seed), length, rate)
        return wav_bytes(np.concatenate([samples[:a], take, samples[b:]]), rate, channels)

    def inserted(self, name, recipe, seed):
        stem, ext = os.path.splitext(name)
        kind, n, frames = recipe
        return f"{stem}b{ext}", (kind, 100000 + seed, frames)


# ---------------------------------------------------------------- scripts

NAMES = ("明日香", "美咲", "由紀", "翔太", "健一", "玲奈", "先生", "店員")
NOUNS = ("学校", "先生", "放課後", "教室", "屋上", "窓", "空", "夕日", "約束", "手紙", "駅", "電車", "雨",
         "傘", "猫", "弁当", "図書館", "部活", "友達", "気持ち", "時間", "明日", "昨日", "夏休み", "祭り",
         "花火", "海", "神社", "商店街", "コンビニ", "メール", "ケーキ", "ゲーム", "写真", "記憶", "季節",
         "廊下", "黒板", "制服", "音楽", "歌", "星", "夜", "朝", "公園", "帰り道", "名前", "理由", "夢")
ADJECTIVES = ("静かな", "小さな", "大切な", "不思議な", "懐かしい", "眩しい", "寂しい", "温かい", "冷たい",
              "新しい", "古い", "赤い", "青い", "優しい", "遠い")
VERBS = ("見ていた", "思い出した", "待っていた", "歩いた", "笑った", "気づいた", "探していた", "走った",
         "黙っていた", "考えていた", "聞こえた", "忘れていた", "話した", "書いた", "帰った")
SAYINGS = ("ねえ、{n}のこと覚えてる？", "{n}なんて、どうでもいいよ。", "{a}{n}だね。", "ちょっと待って！",
           "……うん、わかった。", "{n}に行こうよ、一緒に。", "えっ、{n}？　本当に？", "また{n}で会おうね。",
           "そんなの、{v}だけだよ。", "ありがとう。{a}{n}だった。", "{n}、もう少しだけ。", "どうして{n}を？")
NARRATION = ("{a}{n}が{v}。", "僕は{n}の前で{v}。", "{n}の向こうに、{a}{n}があった。",
             "彼女は{n}を{v}。", "{n}から{n}まで、誰も何も言わなかった。", "その日の{n}は、{a}色をしていた。",
             "{a}{n}を、僕はまだ{v}。", "ふと、{n}のことを{v}。")


class Scripts:
    """Scene scripts of a game, in the sizes of a long story's files."""

    def __init__(self, seed):
        self.seed = seed

    def plan(self, size):
        rng = random.Random(seed_of("scripts-plan", self.seed))
        members, total, n = [], len(MAGIC) + 8, 0
        routes = ("common", "asuka", "misaki", "yuki", "rena", "after")
        while True:
            route = routes[n % len(routes)]
            nbytes = rng.randint(100 * 1024, 1200 * 1024)
            if total + RECORD + nbytes > size:
                nbytes = size - total - RECORD  # the last file takes the rest
                if nbytes < 16 * 1024:
                    break
            total += RECORD + nbytes
            members.append((f"scenario/{route}_{n // len(routes):03}.ks", ("script", n, nbytes), nbytes))
            n += 1
        return sorted(members), rng

    @staticmethod
    def line(rng, state):
        """One line of a script (without its end)."""
        def fill(template):
            return template.format(n=rng.choice(NOUNS), a=rng.choice(ADJECTIVES), v=rng.choice(VERBS))
        r = rng.random()
        state["line"] += 1
        if r < 0.03:
            state["label"] += 1
            return f"*scene{state['label']:05}|{fill('{a}{n}')}"
        if r < 0.06:
            return f'@bg storage="bg{rng.randrange(400):04}" time={rng.choice((300, 500, 800, 1000))}'
        if r < 0.12:
            return (f'@chara name="{rng.choice(Pictures.CHARS[:8])}" pose={rng.randint(1, 4)}'
                    f' face={rng.randrange(8)} pos={rng.choice(("left", "center", "right"))}')
        if r < 0.15:
            return f'@se file="se{rng.randrange(300):04}"{rng.choice(("", " loop=true", " volume=80"))}'
        if r < 0.17:
            return f"[wait time={rng.choice((200, 500, 1000))}]"
        if r < 0.19:
            return f"; {rng.choice(('TODO', 'fix', 'note'))}: line {state['line']} {fill('{n}')}"
        if r < 0.55:
            speaker = rng.randrange(len(NAMES))
            state["voice"] += 1
            return (f'@voice file="{Sounds.SPEAKERS[speaker % 6][0]}{state["voice"]:05}"\r\n'
                    f"【{NAMES[speaker]}】「{fill(rng.choice(SAYINGS))}」[p]")
        return "".join(fill(rng.choice(NARRATION)) for _ in range(rng.randint(1, 3))) + "[p]"

    def text(self, rng, nbytes, state):
        lines, have = [], 0
        while have < nbytes:
            line = (self.line(rng, state) + "\r\n").encode("cp932")
            lines.append(line)
            have += len(line)
        return b"".join(lines)

    def make(self, recipe):
        _, n, nbytes = recipe
        rng = random.Random(seed_of("script", self.seed, n))
        state = {"label": n * 1000, "voice": n * 10000, "line": 0}
        return self.text(rng, nbytes, state)[:nbytes].rsplit(b"\r\n", 1)[0] + b"\r\n"

    def edit(self, recipe, data, seed):
        """A few places where lines are rewritten, some added or cut."""
        rng = random.Random(seed_of("script-edit", seed))
        lines = data.split(b"\r\n")
        state = {"label": 900000 + seed, "voice": 9000000 + seed, "line": 0}
        for k in range(rng.randint(1, 5)):
            at = rng.randrange(len(lines))
            cut = rng.choice((rng.randint(1, 10),) * 3 + (rng.randint(1, 3), 0))
            put = rng.choice((cut, cut, cut + rng.randint(1, 4), max(0, cut - rng.randint(1, 3))))
            new = [self.line(rng, state).encode("cp932") for _ in range(put)]
            lines[at:at + cut] = new
        return b"\r\n".join(lines)

    def inserted(self, name, recipe, seed):
        stem, ext = os.path.splitext(name)
        return f"{stem}b{ext}", ("script", 100000 + seed, random.Random(seed).randint(60 * 1024, 600 * 1024))


# ---------------------------------------------------------------- the archives

def write_archive(path, members, produce):
    """Writes the archive of `members` (names, in order) whose bytes produce(k) gives."""
    with open(path, "wb") as f:
        f.write(MAGIC + struct.pack("<II", len(members), 0))
        f.seek(len(MAGIC) + 8 + RECORD * len(members))
        index = []
        for k, name in enumerate(members):
            data = produce(k)
            index.append((name, f.tell(), len(data)))
            f.write(data)
        f.seek(len(MAGIC) + 8)
        for name, offset, size in index:
            raw = name.encode("cp932")
            assert len(raw) < NAME_BYTES
            f.write(raw.ljust(NAME_BYTES, b"\0") + struct.pack("<QQ", offset, size))
    return index


def make_pair(out, klass, size, seed):
    maker = {"pictures": Pictures, "sounds": Sounds, "scripts": Scripts}[klass](seed)
    members, rng = maker.plan(size)
    if len(members) < 3:
        sys.exit(f"archive_pairs.py: {size} bytes hold too few {klass} for a pair")
    old_path, new_path = f"{out}/{klass}-old.arc", f"{out}/{klass}-new.arc"
    names = [m[0] for m in members]
    print(f"archive_pairs.py: {klass}: {len(members)} members, writing {old_path}", file=sys.stderr)
    old_index = write_archive(old_path, names, lambda k: maker.make(members[k][1]))

    count = len(members)
    # The edits: one of each kind of member first (a background, a sprite, a part), so
    # that every kind is edited, then the rest anywhere.
    wanted = max(1, round(EDITED_SHARE * count))
    kinds = sorted({recipe[0] for _, recipe, _ in members})
    edited = set()
    if wanted >= len(kinds):
        for kind in kinds:
            edited.add(rng.choice([k for k in range(count) if members[k][1][0] == kind]))
    edited |= set(rng.sample([k for k in range(count) if k not in edited], wanted - len(edited)))
    dropped = rng.choice([k for k in range(count) if k not in edited])
    inserts = {}
    for k in rng.sample(range(count), max(1, round(INSERTED_SHARE * count))):
        name, recipe = maker.inserted(members[k][0], members[k][1], k)
        inserts[name] = recipe
    plan = [(name, ("old", k)) for k, (name, _, _) in enumerate(members) if k != dropped]
    plan += [(name, ("new", recipe)) for name, recipe in inserts.items()]
    plan.sort(key=lambda p: p[0])
    edited_bytes = [0, 0]

    with open(old_path, "rb") as old:
        def produce(j):
            source = plan[j][1]
            if source[0] == "new":
                return maker.make(source[1])
            k = source[1]
            _, offset, nbytes = old_index[k]
            old.seek(offset)
            data = old.read(nbytes)
            if k in edited:
                data = maker.edit(members[k][1], data, seed_of("edit", seed, k))
                edited_bytes[0] += nbytes
                edited_bytes[1] += len(data)
            return data
        print(f"archive_pairs.py: {klass}: {len(edited)} edited, {len(inserts)} inserted, 1 dropped,"
              f" writing {new_path}", file=sys.stderr)
        new_index = write_archive(new_path, [p[0] for p in plan], produce)
    inserted_bytes = sum(n for name, _, n in new_index if name in inserts)
    summary = (f"class={klass} seed={seed} old={os.path.getsize(old_path)} new={os.path.getsize(new_path)}"
               f" members={count} edited={len(edited)} edited-old-bytes={edited_bytes[0]}"
               f" edited-new-bytes={edited_bytes[1]} inserted={len(inserts)} inserted-bytes={inserted_bytes}"
               f" dropped={members[dropped][0]} dropped-bytes={members[dropped][2]}")
    with open(f"{out}/{klass}.txt", "w") as f:
        f.write(summary + "\n")
        for k in sorted(edited):
            f.write(f"edited {members[k][0]}\n")
        for name in sorted(inserts):
            f.write(f"inserted {name}\n")
        f.write(f"dropped {members[dropped][0]}\n")
    print(summary)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out")
    parser.add_argument("--size", type=int, default=64 * MIB)
    parser.add_argument("--class", dest="klass", choices=CLASSES)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for klass in [args.klass] if args.klass else CLASSES:
        make_pair(args.out, klass, args.size, args.seed)


if __name__ == "__main__":
    main()
