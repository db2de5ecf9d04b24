// The check of an update script (UPDATE.INI) before it ships: what the updater will make
// of it, said in words, with each line held against the package it travels in.
//
// The script is read by the updater's own code, not by a second parser: its keys through
// the updater's INI reading, each UpdateFile and CopyFile line through ReadUpdateEntries
// for every installation mode. So the check sees exactly what the updater will see.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ScriptFinding {
  bool error = false;  // false: a warning, which does not stop a build
  std::string where;   // "[SETUP] GameDir", "[UPDATE] UpdateFile03", "[UPDATE]", "entry \"x\""
  std::string message;
  bool operator==(const ScriptFinding&) const = default;
};

// A file of the folder that is not packed: the output being written there.
struct WithheldFile {
  std::string entryName;  // code page 932
  bool named = false;     // set when an UpdateFile line names it (an error of its own)
};

// Checks the script `script` (its code page 932 bytes) of a package whose entries are
// `entryNames` (code page 932), appending what it finds to `findings`: first sections the
// updater never reads, then errors and warnings in the order of the script's sections.
// Texts from the script are shown in UTF-8. A line that names `withheld` is told so.
// False, with the reason in `problem`, only when the script could not be examined at all
// (its temporary copy could not be written).
bool CheckUpdateScript(const std::vector<uint8_t>& script, const std::vector<std::string>& entryNames,
                       std::vector<ScriptFinding>* findings, std::string* problem,
                       WithheldFile* withheld = nullptr);

// The values of `keys` in `section` of the script `script` as the updater reads them
// into buffers of `capacity` bytes (code page 932; "" for a key absent or empty), in the
// order of `keys`. False, with the reason in `problem`, when the script could not be
// examined.
bool ReadScriptKeys(const std::vector<uint8_t>& script, const char* section,
                    const std::vector<std::string>& keys, uint32_t capacity,
                    std::vector<std::string>* values, std::string* problem);

// One UpdateFile line as the updater reads it, in whichever installation modes it
// applies to (its kind and target are the same in every one).
struct ScriptUpdateLine {
  int number = 0;        // the key's number: UpdateFile03 is 3
  int32_t kind = 0;      // UpdateActionKind: plain, newer (u) or data (d)
  std::string target;    // the target path, code page 932, as the script writes it
  std::string entry;     // the package entry name: the target's last part
};

// The UpdateFile lines of the script `script` (code page 932) that give the updater a
// record in some installation mode, in the order of their numbers, read as the updater
// reads them (up to the first missing key). False, with the reason in `problem`, when
// the script could not be examined.
bool ReadScriptUpdateLines(const std::vector<uint8_t>& script, std::vector<ScriptUpdateLine>* lines,
                           std::string* problem);
