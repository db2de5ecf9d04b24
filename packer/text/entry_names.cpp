#include "packer/text/entry_names.h"

#include <cstdint>
#include <cstdio>

#include "cp932_text/cp932_case.h"
#include "cp932_text/cp932_text.h"
#include "cp932_text/device_names.h"
#include "qpk_format/package_format.h"
#include "packer/text/text_encoding.h"
#include "packer/system/tool_platform.h"

namespace fs = std::filesystem;

namespace {

// Why the UTF-8 name has no faithful code page 932 form: the first character that does
// not convert, or that would come back as another one.
std::string Cp932Problem(std::string_view utf8) {
  for (size_t at = 0; at < utf8.size();) {
    uint32_t codePoint = 0;
    const size_t length = Utf8SequenceLength(utf8, at, &codePoint);
    if (length == 0) {
      return "the name is not UTF-8 text; give --names=bytes to take names as they are";
    }
    const std::string_view character = utf8.substr(at, length);
    const Cp932Form form = Cp932FormOf(character);
    if (form.kind == Cp932Form::Kind::None) {
      return "the character \"" + std::string(character) + "\" (" + CodePointLabel(codePoint) +
             ") has no form in code page 932, in which the updater names its files";
    }
    if (form.kind == Cp932Form::Kind::Other) {
      return "the character \"" + std::string(character) + "\" (" + CodePointLabel(codePoint) +
             ") has no form of its own in code page 932: it would come back as \"" + form.back + "\"";
    }
    at += length;
  }
  return "the name has no code page 932 form";
}

}  // namespace

std::string FoldCase(std::string_view name) {
  const std::string text(name);  // NUL-terminated for the character walk
  std::string out;
  out.reserve(text.size());
  for (const char* at = text.c_str(); *at != '\0';) {
    uint32_t length = 0;
    const uint32_t code = FoldCp932Character(at, &length);
    if (code > 0xFF) out += char(code >> 8);
    out += char(code & 0xFF);
    at += length;
  }
  return out;
}

const char* UnsafeNameProblem(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name.find_first_not_of(". ") == std::string_view::npos) {
    return "the name is made of dots and spaces only, which name a folder, not a file";
  }
  // '/' (0x2F) and ':' (0x3A) are never the second byte of a character, and a host may
  // split a path at any 0x2F byte, so they are refused wherever they stand.
  if (name.find('/') != std::string_view::npos) return "the name contains the separator '/'";
  if (name.find(':') != std::string_view::npos) {
    return "the name contains ':', which Windows reads as a drive or a stream";
  }
  for (size_t i = 0; i < name.size();) {
    const size_t next = NextCharacter(name.data(), i, IsCp932LeadByte, name.size());
    // Only a single byte is looked at: a trail byte of 0x5C is no separator.
    const unsigned char b = name[i];
    const bool single = next - i == 1;
    if (single && b == '\\') return "the name contains the separator '\\'";
    if (single && (b < 0x20 || b == 0x7F)) return "the name contains a control character";
    i = next;
  }
  if (IsDeviceName(name.data(), uint32_t(name.size()))) return "the name is a Windows device name";
  return nullptr;
}

namespace {

// Control bytes as \xHH, and every byte from 0x80 on too when `escapeHigh` is set.
std::string HexEscaped(std::string_view bytes, bool escapeHigh) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x20 || c == 0x7F || (escapeHigh && c > 0x7F)) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

}  // namespace

std::string EntryNameFieldProblem(std::string_view name, const char* encoding) {
  if (name.empty()) return "the name is empty";
  if (name.size() > PackageMaxNameBytes) {
    return "the name is " + std::to_string(name.size()) + " bytes long" + encoding +
           "; a package entry name holds at most " + std::to_string(PackageMaxNameBytes);
  }
  if (name.find('\0') != std::string_view::npos) return "the name contains a zero byte";
  return {};
}

std::string Printable(std::string_view bytes) { return HexEscaped(bytes, false); }

std::string DisplayText(std::string_view cp932) {
  std::string utf8;
  if (tool::Utf8FromCp932(cp932, &utf8)) return Printable(utf8);
  return HexEscaped(cp932, true);
}

std::string EntryLabel(size_t index, std::string_view name) {
  return "entry " + std::to_string(index) + " \"" + DisplayText(name) + "\"";
}

bool EntryNameOf(const fs::path& fileName, NameMode mode, std::string* entry, std::string* problem) {
  std::string name;
  if (mode == NameMode::Bytes) {
    if (!tool::NameBytesOf(fileName, &name)) {
      *problem = "the name has no form in the system's code page; pack without --names=bytes";
      return false;
    }
  } else {
    const std::string utf8 = tool::Utf8FromPath(fileName);
    std::string back;
    if (!tool::Cp932FromUtf8(utf8, &name) || !tool::Utf8FromCp932(name, &back) || back != utf8) {
      *problem = Cp932Problem(utf8);
      return false;
    }
  }
  if (std::string field = EntryNameFieldProblem(name, mode == NameMode::Cp932 ? " in code page 932" : "");
      !field.empty()) {
    *problem = std::move(field);
    return false;
  }
  *entry = std::move(name);
  return true;
}

bool FileNameOf(std::string_view entry, NameMode mode, fs::path* fileName, std::string* problem) {
  if (mode == NameMode::Bytes) {
    if (!tool::PathFromNameBytes(entry, fileName)) {
      *problem = "the name has no form in the system's code page; extract without --names=bytes";
      return false;
    }
    return true;
  }
  std::string utf8;
  if (!tool::Utf8FromCp932(entry, &utf8)) {
    *problem = "the name is not code page 932 text; give --names=bytes to extract it as its bytes";
    return false;
  }
  *fileName = tool::PathFromUtf8(utf8);
  return true;
}
