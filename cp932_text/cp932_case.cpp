#include "cp932_text/cp932_case.h"

#include "cp932_text/cp932_text.h"

namespace {

// Double-byte codes counted in code page 932's own order: lead bytes 0x81-0x9F and
// 0xE0-0xFC, 188 trail bytes each (0x40-0x7E, 0x80-0xFC), so that a run of characters
// that skips the trail byte 0x7F is one range here.
constexpr uint32_t kTrailBytes = 188;

uint32_t IndexOf(uint32_t code) {
  const uint32_t lead = code >> 8, trail = code & 0xFF;
  const uint32_t leadIndex = lead <= 0x9F ? lead - 0x81 : lead - 0xC1;
  const uint32_t trailIndex = trail < 0x7F ? trail - 0x40 : trail - 0x41;
  return leadIndex * kTrailBytes + trailIndex;
}

uint32_t CodeOf(uint32_t index) {
  const uint32_t leadIndex = index / kTrailBytes, trailIndex = index % kTrailBytes;
  const uint32_t lead = leadIndex <= 0x9F - 0x81 ? leadIndex + 0x81 : leadIndex + 0xC1;
  const uint32_t trail = trailIndex < 0x7F - 0x40 ? trailIndex + 0x40 : trailIndex + 0x41;
  return lead << 8 | trail;
}

// A range of double-byte codes and the codes that stand for them: `to` and the codes
// after it in the same order (Shift), or `to` for all of them (Collapse).
enum Mapping { Shift, Collapse };
struct FoldRange {
  uint16_t first, last, to;
  Mapping mapping;
};

constexpr FoldRange kFolds[] = {
    // Unassigned codes: the conversion makes each of them U+30FB, as 0x8145 is.
    {0x81AD, 0x81B7, 0x8145, Collapse},
    {0x81C0, 0x81C7, 0x8145, Collapse},
    {0x81CF, 0x81D9, 0x8145, Collapse},
    {0x81E9, 0x81EF, 0x8145, Collapse},
    {0x81F8, 0x81FB, 0x8145, Collapse},
    {0x8240, 0x824E, 0x8145, Collapse},
    {0x8259, 0x825F, 0x8145, Collapse},
    {0x827A, 0x8280, 0x8145, Collapse},
    {0x829B, 0x829E, 0x8145, Collapse},
    {0x82F2, 0x82FC, 0x8145, Collapse},
    {0x8397, 0x839E, 0x8145, Collapse},
    {0x83B7, 0x83BE, 0x8145, Collapse},
    {0x83D7, 0x83FC, 0x8145, Collapse},
    {0x8461, 0x846F, 0x8145, Collapse},
    {0x8492, 0x849E, 0x8145, Collapse},
    {0x84BF, 0x86FC, 0x8145, Collapse},
    {0x875E, 0x875E, 0x8145, Collapse},
    {0x8776, 0x877D, 0x8145, Collapse},
    {0x879D, 0x889E, 0x8145, Collapse},
    {0x9873, 0x989E, 0x8145, Collapse},
    {0xEAA5, 0xECFC, 0x8145, Collapse},
    {0xEEED, 0xEEEE, 0x8145, Collapse},
    {0xEF40, 0xEFFC, 0x8145, Collapse},
    {0xFC4C, 0xFCFC, 0x8145, Collapse},
    // Letters of the other case: full-width Latin A-Z, Greek, Cyrillic (upper to lower).
    {0x8260, 0x8279, 0x8281, Shift},
    {0x839F, 0x83B6, 0x83BF, Shift},
    {0x8440, 0x8460, 0x8470, Shift},
    // Prolonged sound and iteration marks: ヽ ヾ ゝ ゞ 々 ― as ー.
    {0x8152, 0x8155, 0x815B, Collapse},
    {0x8158, 0x8158, 0x815B, Collapse},
    {0x815C, 0x815C, 0x815B, Collapse},
    // NEC row 13 signs that repeat row 2: ≒ ≡ ∫ √ ⊥ ∠ ∵ ∩ ∪.
    {0x8790, 0x8790, 0x81E0, Collapse},
    {0x8791, 0x8791, 0x81DF, Collapse},
    {0x8792, 0x8792, 0x81E7, Collapse},
    {0x8795, 0x8795, 0x81E3, Collapse},
    {0x8796, 0x8796, 0x81DB, Collapse},
    {0x8797, 0x8797, 0x81DA, Collapse},
    {0x879A, 0x879A, 0x81E6, Collapse},
    {0x879B, 0x879B, 0x81BF, Collapse},
    {0x879C, 0x879C, 0x81BE, Collapse},
    // NEC-selected IBM extensions: ⅰ-ⅹ as Ⅰ-Ⅹ, ￢ as ¬; the others stand for themselves
    // and for their IBM twins below.
    {0xEEEF, 0xEEF8, 0x8754, Shift},
    {0xEEF9, 0xEEF9, 0x81CA, Collapse},
    // IBM extensions: ⅰ-ⅹ and Ⅰ-Ⅹ as Ⅰ-Ⅹ, ￢ as ¬, ￤ ＇ ＂ as their NEC-selected twins,
    // ㈱ № ℡ ∵, then the kanji as their NEC-selected twins.
    {0xFA40, 0xFA49, 0x8754, Shift},
    {0xFA4A, 0xFA53, 0x8754, Shift},
    {0xFA54, 0xFA54, 0x81CA, Collapse},
    {0xFA55, 0xFA57, 0xEEFA, Shift},
    {0xFA58, 0xFA58, 0x878A, Collapse},
    {0xFA59, 0xFA59, 0x8782, Collapse},
    {0xFA5A, 0xFA5A, 0x8784, Collapse},
    {0xFA5B, 0xFA5B, 0x81E6, Collapse},
    {0xFA5C, 0xFC4B, 0xED40, Shift},
};

uint32_t FoldDoubleByte(uint32_t code) {
  for (const FoldRange& range : kFolds) {
    if (code < range.first || code > range.last) continue;
    if (range.mapping == Collapse) return range.to;
    return CodeOf(IndexOf(range.to) + IndexOf(code) - IndexOf(range.first));
  }
  return code;
}

// The single bytes: ASCII letters as lower case, the half-width sound marks as the
// full-width ones, the half-width prolonged sound mark as ー.
uint32_t FoldSingleByte(uint32_t byte) {
  if (byte == 0xDE) return 0x814A;
  if (byte == 0xDF) return 0x814B;
  if (byte == 0xB0) return 0x815B;
  return FoldAscii(uint8_t(byte));
}

}  // namespace

uint32_t FoldCp932Character(const char* text, uint32_t* length) {
  const uint32_t first = uint8_t(text[0]);
  if (first == 0) {
    *length = 0;
    return 0;
  }
  if (!IsCp932LeadByte(uint8_t(first))) {
    *length = 1;
    return FoldSingleByte(first);
  }
  // A lead byte that ends the string, or one with a trail byte outside 0x40-0xFC, is no
  // assigned character either.
  const uint32_t second = uint8_t(text[1]);
  if (second == 0) {
    *length = 1;
    return 0x8145;
  }
  *length = 2;
  if (second < 0x40 || second == 0x7F || second > 0xFC) return 0x8145;
  return FoldDoubleByte(first << 8 | second);
}

int CompareCp932IgnoringCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a != nullptr ? 1 : -1);
  for (;;) {
    uint32_t lengthA = 0, lengthB = 0;
    const uint32_t ca = FoldCp932Character(a, &lengthA);
    const uint32_t cb = FoldCp932Character(b, &lengthB);
    // Compared as bytes: the lead byte of a double-byte code, then its trail byte.
    const uint32_t leadA = ca > 0xFF ? ca >> 8 : ca, leadB = cb > 0xFF ? cb >> 8 : cb;
    if (leadA != leadB) return leadA < leadB ? -1 : 1;
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
    a += lengthA;
    b += lengthB;
  }
}
