// Code page 932 text compared ignoring case as Windows' lstrcmpiA compares it on a
// Japanese system, which the updater relies on to find a package entry by name. The
// publisher tool refuses two entry names that compare equal here, so that each entry it
// packs is one the updater can find.
//
// lstrcmpiA converts both strings to Unicode and compares them ignoring case. So, beyond
// the ASCII letters, these compare equal: the full-width Latin, Greek and Cyrillic
// letters with their other case; the Roman numerals Ⅰ-Ⅹ with ⅰ-ⅹ; the characters that
// code page 932 encodes twice (the NEC-selected and the IBM extensions, the NEC row 13
// signs that repeat row 2); every unassigned double-byte code with "・" (U+30FB, which
// the conversion gives them); and the few kana signs Windows sorts as one: the half-width
// and full-width sound marks, and the prolonged sound and iteration marks "ｰーヽヾゝゞ々―".
// The table was read off Wine's lstrcmpiA, run over every character (tests/win/
// case_probe.cpp, tests/qpk_wine_test.cpp).
//
// One departure, on the safe side for the publisher tool: after a kana, Windows tells
// some of those marks apart by the kana before them (あー and あゝ differ); here they
// stay one, so qpk refuses such a pair of names although the updater could tell them
// apart.
//
// Lead bytes are those of code page 932 whatever the system's code page; a lead byte
// that ends the string, or one whose second byte is no trail byte, stands with it for
// "・" like an unassigned code.
#pragma once

#include <cstdint>

// An ASCII letter as its lower case, every other byte as it is: the one folding of the
// ASCII letters, for every comparison that ignores their case (lstrcmpiA's single bytes
// here, Windows' device names, the names of the emulated system). Lower case, since
// lstrcmpiA sorts the letters so: '_' comes before 'a'.
inline uint8_t FoldAscii(uint8_t byte) {
  return (byte >= 'A' && byte <= 'Z') ? uint8_t(byte - 'A' + 'a') : byte;
}

// The character at `text` (one byte, or a lead byte and its trail byte) as the one code
// that stands for every character lstrcmpiA takes as equal to it: a byte value below
// 0x100, or lead byte << 8 | trail byte. `*length` receives the character's length, 1 or
// 2 (0 at the terminating NUL, whose code is 0). An ASCII letter stands as its lower case.
uint32_t FoldCp932Character(const char* text, uint32_t* length);

// lstrcmpiA of code page 932 strings: 0 when they are equal ignoring case, otherwise
// negative or positive as the first differing folded character is smaller or larger
// (compared as its bytes, so that punctuation between 'Z' and 'a' sorts before the
// letters). Null sorts before every string.
int CompareCp932IgnoringCase(const char* a, const char* b);
