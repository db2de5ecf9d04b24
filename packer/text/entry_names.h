// Package entry names: code page 932 bytes, at most 14 of them. What qpk accepts as an
// entry name, how a file name becomes one and back, and how one is shown.
//
// In a two-byte character of code page 932 the second byte can be 0x5C, which is also
// '\'; every scan for separators and every comparison therefore walks a name character
// by character, and letter case is folded as the updater's lstrcmpiA folds it
// (cp932_text/cp932_case.h).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// How file names and entry names correspond.
enum class NameMode {
  Cp932,  // file names are text (UTF-8 on Linux, UTF-16 on Windows), entries code page 932
  Bytes,  // entry names are the file system's own bytes of the name (--names=bytes)
};

// The name with each character replaced by the one that stands for all the characters
// the updater's lstrcmpiA takes as equal to it (ASCII letters in lower case): two names
// fold to the same text exactly when the updater cannot tell them apart. A name with a
// zero byte folds as far as that byte.
std::string FoldCase(std::string_view name);

// Why `name` cannot be used as the name of a file inside a target folder; null when it
// can. A name that could reach outside the folder, or that Windows would take for
// something other than a plain file name, is refused.
const char* UnsafeNameProblem(std::string_view name);

// Why `name` cannot be held by an entry record, whose 15-byte name field keeps a
// terminating zero byte: empty, longer than 14 bytes, or a zero byte in it; empty when
// it can. `encoding` is said after the length (" in code page 932") when the name was
// converted.
std::string EntryNameFieldProblem(std::string_view name, const char* encoding = "");

// Control bytes shown as \xNN so a name cannot disturb the terminal.
std::string Printable(std::string_view bytes);

// Code page 932 text for the terminal, in UTF-8; when it is not code page 932 text, its
// ASCII as it is and every other byte as \xNN.
std::string DisplayText(std::string_view cp932);

// How a message names entry `index` of a package: entry 3 "name", the name (code page 932)
// shown as DisplayText shows it.
std::string EntryLabel(size_t index, std::string_view name);

// The entry name for a file of the folder being packed. False, with the reason in
// `problem`, when the name has no faithful code page 932 form (Cp932 mode) or is no
// name a package can hold (empty, longer than 14 bytes, a zero byte).
bool EntryNameOf(const std::filesystem::path& fileName, NameMode mode, std::string* entry,
                 std::string* problem);

// The file name an entry is extracted to. False, with the reason in `problem`, when the
// entry name is no code page 932 text (Cp932 mode) or has no form on this system.
bool FileNameOf(std::string_view entry, NameMode mode, std::filesystem::path* fileName,
                std::string* problem);
