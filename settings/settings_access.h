// The installer-common layer ("INSTCMMN"): reads INI keys, reports missing ones, and
// splits list values into items with an optional one-character disc prefix.
//
// Every read reports a missing or empty key in the "INSTCMMN" box unless
// UpdateSession.KeysOptional is set. Results are 1 for success, 0 for failure.
#pragma once

#include <cstdint>

constexpr uint32_t ListItemBytes = 260;   // a list item slot: 259 bytes and the NUL
constexpr uint32_t ShortValueBytes = 20;  // the buffer of integer and short reads

// A modal error box with `text`, captioned "INSTCMMN", owned by the wizard when open.
void ShowSettingsError(const char* text);

// The value of `key` in section SETUP of the file at UpdateSession.SetupIniPath, cut to
// capacity - 1 bytes. 1 when it is not empty; otherwise 0 with an empty destination,
// after "SETUP.INI : <key> キーが存在しません" unless KeysOptional is set.
int ReadSetupKey(const char* key, char* destination, uint32_t capacity);

// The same for any section of any INI file; its message names the section and the key.
int ReadIniKey(const char* section, const char* key, char* destination, uint32_t capacity,
               const char* path);

// Whether a read that finds no value shows the missing-key message.
enum class MissingKey { Reported, Silent };

// ReadIniKey with the message decided by the caller, whatever KeysOptional says: for the
// callers that know whether their key is required.
int ReadIniKeyAs(MissingKey missing, const char* section, const char* key, char* destination,
                 uint32_t capacity, const char* path);

// Reads a SETUP key with ParseSigned32, at most 19 characters of it seen. 1 with the
// destination written, or 0 with it unchanged.
int ReadSetupInt(const char* key, int32_t* destination);

// The number at the start of an INI value as every conversion of one reads it: leading
// white space (space, tab to carriage return), at most one sign, then the decimal digits
// from `digits` up to `end`, the first other character (none: both the same).
struct NumberPrefix {
  int negative;  // 1 after a minus sign
  const char* digits;
  const char* end;
};
NumberPrefix ScanNumberPrefix(const char* text);

// The standard decimal conversion of INI numbers: the number prefix's digits (none give
// 0), clamped to the signed 32-bit range.
int32_t ParseSigned32(const char* text);

// ReadSetupKey with a destination of ShortValueBytes.
int ReadSetupKeyShort(const char* key, char* destination);

// 1 for NUL, line feed, carriage return and comma; 0 otherwise.
int IsListDelimiter(uint8_t byte);

// Reads the next item of the list text at *cursor into `slot` (ListItemBytes). Blanks
// before the item are skipped; an empty item ends the list (0, slot and cursor
// unchanged, and so at every later call). A one-character prefix followed by a colon
// sets UpdateSession.CurrentDisc (digits 0-9, anything else 0) and is not part of the
// item. An item longer than 259 bytes is cut to the whole characters that fit.
int NextListItem(char* slot, const char** cursor);

// NextListItem that also tells, in *cut, whether the item had to be cut to fit.
int TakeListItem(char* slot, const char** cursor, int* cut);
