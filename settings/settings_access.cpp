#include "settings/settings_access.h"

#include "cp932_text/cp932_text.h"
#include "common/helpers.h"
#include "common/session.h"
#include "platform/win32.h"

namespace {

const char SettingsCaption[] = "INSTCMMN";
// SETUP.INI : %s キーが存在しません
const char TextSetupKeyMissing[] =
    "SETUP.INI : %s \x83\x4C\x81\x5B\x82\xAA\x91\xB6\x8D\xDD\x82\xB5\x82\xDC\x82\xB9\x82\xF1";
// %s : %s キーが存在しません
const char TextIniKeyMissing[] =
    "%s : %s \x83\x4C\x81\x5B\x82\xAA\x91\xB6\x8D\xDD\x82\xB5\x82\xDC\x82\xB9\x82\xF1";

int ReadKey(const char* section, const char* key, char* destination, uint32_t capacity,
            const char* path) {
  // Clears the whole buffer, so nothing from an earlier read is left behind the new value. The
  // empty default makes a missing key and an empty one look alike: both return 0.
  for (uint32_t i = 0; i < capacity; ++i) destination[i] = 0;
  return GetPrivateProfileStringA(section, key, "", destination, capacity, path) != 0;
}

}  // namespace

void ShowSettingsError(const char* text) {
  ShowMessageBox(UpdateSession.WizardWindow, text, SettingsCaption, MB_OK | MB_ICONERROR);
}

int ReadSetupKey(const char* key, char* destination, uint32_t capacity) {
  if (ReadKey("SETUP", key, destination, capacity, UpdateSession.SetupIniPath)) return 1;
  if (!UpdateSession.KeysOptional) {
    char message[MessageBytes];
    wsprintfA(message, TextSetupKeyMissing, key);
    ShowSettingsError(message);
  }
  return 0;
}

int ReadIniKey(const char* section, const char* key, char* destination, uint32_t capacity,
               const char* path) {
  return ReadIniKeyAs(UpdateSession.KeysOptional ? MissingKey::Silent : MissingKey::Reported,
                      section, key, destination, capacity, path);
}

int ReadIniKeyAs(MissingKey missing, const char* section, const char* key, char* destination,
                 uint32_t capacity, const char* path) {
  if (ReadKey(section, key, destination, capacity, path)) return 1;
  if (missing == MissingKey::Reported) {
    char message[MessageBytes];
    wsprintfA(message, TextIniKeyMissing, section, key);
    ShowSettingsError(message);
  }
  return 0;
}

NumberPrefix ScanNumberPrefix(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  // The sign is noted before it is skipped, and only one is taken: "-12abc" gives the digits "12",
  // while "+-5" gives none.
  const int negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') ++p;
  return NumberPrefix{negative, digits, p};
}

int32_t ParseSigned32(const char* text) {
  const NumberPrefix number = ScanNumberPrefix(text);
  // Digits beyond the 32-bit range only saturate the magnitude, so nothing overflows.
  uint64_t magnitude = 0;
  for (const char* p = number.digits; p != number.end; ++p) {
    magnitude = magnitude * 10 + uint64_t(*p - '0');
    // The cap lies above both 32-bit limits, so clamping still comes out right, and ten times the
    // cap plus a digit fits easily in 64 bits.
    if (magnitude > (uint64_t(1) << 32)) magnitude = uint64_t(1) << 32;
  }
  // A magnitude of 2^31 is returned as INT32_MIN directly, because it has no positive int32_t to
  // negate.
  if (number.negative) return magnitude >= uint64_t(1) << 31 ? INT32_MIN : -int32_t(magnitude);
  return magnitude > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(magnitude);
}

int ReadSetupInt(const char* key, int32_t* destination) {
  char text[ShortValueBytes];
  // Reading into a local buffer keeps *destination untouched on failure.
  if (!ReadSetupKey(key, text, sizeof text)) return 0;
  *destination = ParseSigned32(text);
  return 1;
}

int ReadSetupKeyShort(const char* key, char* destination) {
  return ReadSetupKey(key, destination, ShortValueBytes);
}

int IsListDelimiter(uint8_t byte) {
  return byte == 0 || byte == '\n' || byte == '\r' || byte == ',';
}

int NextListItem(char* slot, const char** cursor) { return TakeListItem(slot, cursor, nullptr); }

int TakeListItem(char* slot, const char** cursor, int* cut) {
  const char* p = *cursor;
  while (*p == ' ') ++p;
  // The cursor is not moved past the delimiter, so "a,,b" yields only "a" however often the caller
  // asks.
  if (IsListDelimiter(uint8_t(*p))) {
    *cursor = p;
    return 0;
  }
  if (p[1] == ':') {
    // "2:x.dat" selects disc 2 and stores "x.dat"; a letter before the colon selects 0 and is
    // dropped as well. Without a prefix the previous disc stays.
    UpdateSession.CurrentDisc = (*p >= '0' && *p <= '9') ? *p - '0' : 0;
    p += 2;
  }
  // No trail byte of code page 932 equals a delimiter, so the scan is byte by byte; the
  // cut keeps whole characters.
  uint32_t length = 0;
  bool full = false;
  while (!IsListDelimiter(uint8_t(*p))) {
    // A lead byte directly before a delimiter counts as one byte; taking two would carry the scan
    // past the comma or the NUL.
    const uint32_t width = (IsCp932LeadByte(uint8_t(*p)) && !IsListDelimiter(uint8_t(p[1]))) ? 2 : 1;
    if (!full && length + width <= ListItemBytes - 1) {
      for (uint32_t i = 0; i < width; ++i) slot[length + i] = p[i];
      length += width;
    } else {
      // Once one character does not fit, later narrower ones are dropped too, so the slot holds an
      // unbroken beginning of the item. The scan goes on to the delimiter so that the next call
      // starts at the next item.
      full = true;
    }
    p += width;
  }
  slot[length] = 0;
  if (cut != nullptr) *cut = full;
  *cursor = *p == 0 ? p : p + 1;
  return 1;
}
