#!/usr/bin/env python3
"""player_update.py CORPUS DIR: writes into DIR the update folder of the player's-wait
benchmark (bench/player_wait.sh): a game's kind of update, several large archives of mixed
compressibility and a few small files, with its UPDATE.INI (code page 932), for the sample
game's installation (examples/sample-game).

Each large entry is the files of one corpus class (bench/make_corpus.sh) in name order,
repeated until the entry has its size: pictures, programs, sounds, texts, and already
compressed files (stored in the package). The small ones are the first files of the text,
audio and image classes, cut short.
"""
import os
import sys

MB = 1 << 20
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


def main():
    corpus, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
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
    script = [
        "[SETUP]",
        "CompanyName=ExampleSoft",
        "GameTitle=サンプルゲーム",
        "GameClass=SampleGameWindow",
        "GameDir=SampleGame",
        "UpdaterVersion=1.01",
        "",
        "[UPDATE]",
        f"RequiredDiskSpace={sum(s for _, _, s in LARGE) + sum(s for _, _, s, _ in SMALL)}",
    ] + [f"UpdateFile{i:02d}={line}" for i, line in enumerate(lines)]
    open(os.path.join(out, "UPDATE.INI"), "wb").write(("\r\n".join(script) + "\r\n").encode("cp932"))


if __name__ == "__main__":
    main()
