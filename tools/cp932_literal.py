#!/usr/bin/env python3
"""Prints a C string literal holding the code page 932 bytes of each argument.

The updater keeps its Japanese texts as code page 932 bytes; this turns a text typed in
UTF-8 into the literal to paste, with every byte of a double-byte character escaped.
"""
import sys


def literal(text):
    out, after_escape = '"', False
    for ch in text:
        raw = ch.encode('cp932')
        if len(raw) > 1 or raw[0] < 0x20 or raw[0] >= 0x7F:
            out += ''.join('\\x%02X' % b for b in raw)
            after_escape = True
            continue
        if after_escape and ch in '0123456789abcdefABCDEF':
            out += '" "'
        out += '\\' + ch if ch in '"\\' else ch
        after_escape = False
    return out + '"'


for arg in sys.argv[1:]:
    print(literal(arg))
