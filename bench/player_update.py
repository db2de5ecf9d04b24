#!/usr/bin/env python3
"""player_update.py CORPUS DIR [--large BYTES]: writes into DIR the update folder of the
player's-wait benchmark (bench/player_wait.sh): a game's kind of update, several large
archives of mixed compressibility and a few small files, with its UPDATE.INI (code page
932), for the sample game's installation (examples/sample-game).

Each large entry is the files of one corpus class (bench/make_corpus.sh) in name order,
repeated until the entry has its size: pictures, programs, sounds, texts, and already
compressed files (stored in the package). The small ones are the first files of the text,
audio and image classes, cut short.

With --large BYTES the update is instead ONE entry, data\\large.dat of BYTES, for the
benchmark of entries of any size (bench/large_entries.sh): the corpus's pictures, sounds,
texts and programs interleaved in a fixed mix, MIX below: each period of PERIOD bytes holds
that many bytes of each class in turn, every class read on from where its last slice ended
(its files in name order, over again when they run out). The format's history is 8 KiB, so
a corpus of a few MB repeated compresses as the corpus does; already compressed files are
left out so that the largest entry's package stays well inside what a 32-bit process maps
in one range.
"""
import os
import sys

MB = 1 << 20
PERIOD = 10 * MB
MIX = [("image", 3 * MB), ("audio", 2 * MB), ("text", 5 * MB // 2), ("code", 5 * MB // 2)]
assert sum(n for _, n in MIX) == PERIOD
LARGE = [  # entry name, corpus class, bytes
    ("image.dat", "image", 64 * MB),
    ("code.dat", "code", 64 * MB),
    ("audio.dat", "audio", 48 * MB),
    ("text.dat", "text", 32 * MB),
    ("movie.dat", "compressed", 48 * MB),
]
SMALL = [  # entry name, corpus class, at most this many bytes, folder below the game's
    ("readme.txt", "text", 16 * 1024, ""),
    ("voice.wav", "audio", 200 * 1024, "data\\"),
    ("title.bmp", "image", 900 * 1024, "data\\"),
]


def class_files(corpus, klass):
    folder = os.path.join(corpus, klass)
    names = sorted(os.listdir(folder))
    if not names:
        sys.exit(f"player_update.py: no files in {folder}")
    return [os.path.join(folder, n) for n in names]


class ClassStream:
    """The files of one corpus class in name order, end to end and over again."""

    def __init__(self, corpus, klass):
        self.files = [open(p, "rb").read() for p in class_files(corpus, klass)]
        self.index = self.offset = 0

    def take(self, n):
        parts = []
        while n > 0:
            data = self.files[self.index]
            part = data[self.offset:self.offset + n]
            parts.append(part)
            n -= len(part)
            self.offset += len(part)
            if self.offset == len(data):
                self.index, self.offset = (self.index + 1) % len(self.files), 0
        return b"".join(parts)


def write_large(corpus, path, size):
    streams = {klass: ClassStream(corpus, klass) for klass, _ in MIX}
    with open(path, "wb") as f:
        left = size
        while left > 0:
            for klass, n in MIX:
                n = min(n, left)
                f.write(streams[klass].take(n))
                left -= n


def write_script(out, lines, required):
    script = [
        "[SETUP]",
        "CompanyName=ExampleSoft",
        "GameTitle=サンプルゲーム",
        "GameClass=SampleGameWindow",
        "GameDir=SampleGame",
        "UpdaterVersion=1.01",
        "",
        "[UPDATE]",
        f"RequiredDiskSpace={required}",
    ] + [f"UpdateFile{i:02d}={line}" for i, line in enumerate(lines)]
    open(os.path.join(out, "UPDATE.INI"), "wb").write(("\r\n".join(script) + "\r\n").encode("cp932"))


def main():
    args = sys.argv[1:]
    large = None
    if len(args) == 4 and args[2] == "--large":
        large = int(args[3])
        args = args[:2]
    if len(args) != 2 or (large is not None and large <= 0):
        sys.exit("usage: player_update.py CORPUS DIR [--large BYTES]")
    corpus, out = args
    os.makedirs(out, exist_ok=True)
    if large is not None:
        write_large(corpus, os.path.join(out, "large.dat"), large)
        # The script's number is read as a signed 32-bit one: a larger entry asks for the most it can.
        write_script(out, ["data\\large.dat"], min(large, 2**31 - 1))
        return
    lines = []
    for name, klass, size in LARGE:
        with open(os.path.join(out, name), "wb") as f:
            left = size
            while left > 0:
                for path in class_files(corpus, klass):
                    data = open(path, "rb").read()[:left]
                    f.write(data)
                    left -= len(data)
                    if left == 0:
                        break
        lines.append("data\\" + name)
    for name, klass, size, folder in SMALL:
        data = open(class_files(corpus, klass)[0], "rb").read()[:size]
        open(os.path.join(out, name), "wb").write(data)
        lines.append(folder + name)
    write_script(out, lines, sum(s for _, _, s in LARGE) + sum(s for _, _, s, _ in SMALL))


if __name__ == "__main__":
    main()
