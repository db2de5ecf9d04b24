// The names Windows reserves for devices in every folder: one table for the updater's
// path rules and for qpk's entry names, so that a name one refuses the other refuses too.
#pragma once

#include <cstdint>

// 1 when the path component of `length` bytes at `component` names a device: CON, PRN,
// AUX, NUL, CONIN$, CONOUT$, and COM or LPT followed by one digit 0-9 or a superscript
// one, two or three, in ASCII letters of either case. Windows ignores an extension and
// what follows a blank when it matches these ("nul.txt" and "CON " name devices too).
// The superscripts are the bytes 0xB9, 0xB2 and 0xB3 a system of code page 1252 reads as
// such; they are refused under every reading, since the script's bytes reach systems of
// every code page (under 932 they are half-width katakana).
int IsDeviceName(const char* component, uint32_t length);
