#!/usr/bin/env python3
"""stub_map.py MAP EXE: what each byte of the stripped updater.exe comes from, by the
linker's map (the -Map the Windows build writes beside the program): one line per source
of bytes, "BYTES<TAB>SOURCE", largest first; the sources are the updater's own files
(folder/file.cpp), its resources, the import table's stubs, the C run-time and compiler
support, and the rest of the file (headers, the relocation table, padding to the file
alignment) as the difference to the program's size. Zero-filled data (.bss) takes no
bytes of the file and is left out.
"""
import os
import re
import sys

OWN = re.compile(r"lib(app|settings|package|common|cp932_text|qpk_format)\.a\(([^)]+)\.obj\)$")
IMPORTS = re.compile(r"lib(kernel32|user32|gdi32|shell32|advapi32|ole32|oleaut32|comctl32|comdlg32|"
                     r"winspool|uuid|version|msvcrt)\.a\(")
INPUT = re.compile(r"^ (\.\S+|\*fill\*|COMMON)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)(?:\s+(\S.*))?$")
CONTINUED = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
OUTPUT = re.compile(r"^(\.\S+)\s+0x[0-9a-f]+\s+0x[0-9a-f]+")


def source_of(path):
    own = OWN.search(path)
    if own:
        return f"{own.group(1)}/{own.group(2)}"
    if path.endswith("app/main.cpp.obj"):
        return "app/main.cpp"
    if path.endswith(".res"):
        return "resources/updater.rc (dialog, icon, manifest, version information)"
    if IMPORTS.search(path):
        return "import table stubs (the DLL functions it calls)"
    return "C run-time and compiler support (mingw-w64, libgcc, libssp)"


def main():
    map_path, exe_path = sys.argv[1], sys.argv[2]
    sizes = {}
    section = None
    pending = None  # an input section whose address and size are on the next line
    started = False
    for line in open(map_path, encoding="utf-8", errors="replace"):
        line = line.rstrip("\n")
        if not started:
            started = line.startswith("Linker script and memory map")
            continue
        out = OUTPUT.match(line)
        if out:
            section = out.group(1)
            pending = None
            continue
        if section in (None, ".bss") or section.startswith(".debug"):
            continue
        m = INPUT.match(line)
        if m:
            name, size, path = m.group(1), int(m.group(3), 16), m.group(4)
            pending = None
            if name == "*fill*" or path is None:
                continue
            if name.startswith(".bss") or name == "COMMON":
                continue
            sizes[source_of(path)] = sizes.get(source_of(path), 0) + size
            continue
        if re.match(r"^ \.\S+$", line):
            pending = line.strip()
            continue
        c = CONTINUED.match(line)
        if c and pending is not None:
            if not (pending.startswith(".bss") or pending == "COMMON"):
                size = int(c.group(2), 16)
                sizes[source_of(c.group(3))] = sizes.get(source_of(c.group(3)), 0) + size
            pending = None
    total = os.path.getsize(exe_path)
    rest = total - sum(sizes.values())
    rows = sorted(sizes.items(), key=lambda kv: -kv[1])
    rows.append(("headers, relocation table and padding to the file alignment", rest))
    for source, size in rows:
        if size:
            print(f"{size}\t{source}")


if __name__ == "__main__":
    main()
