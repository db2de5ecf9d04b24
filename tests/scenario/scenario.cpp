#include "tests/scenario/scenario.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "posix_iconv/iconv_convert.h"
#include "qpk_format/file_time.h"

namespace scenario {

namespace {

std::string Convert(const std::string& text, const char* to, const char* from) {
  std::string out;
  if (!ConvertWithIconv(to, from, text, &out)) {
    throw std::runtime_error("not convertible from " + std::string(from) + ": " + text);
  }
  return out;
}

// The loader drops blank lines before it makes these, so `text` holds at least one character and
// callers may use text.back() without a test. The indent counts spaces only; a tab belongs to the
// text.
struct Line {
  int number;
  int indent;
  std::string text;  // without the indentation
};

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "2m", "64k", "1g" or a number of bytes; 0 when it is none of these.
uint64_t SizeOf(const std::string& text) {
  std::istringstream size(text);
  uint64_t number = 0;
  char unit = 0;
  size >> number >> unit;
  // "64k" gives 64 << 10 = 65536 and "2m" gives 2 << 20 = 2097152. With no unit `unit` stays 0 and
  // the number is taken as bytes; text without a leading number gives 0, which callers report as
  // an error.
  return number << (unit == 'm' ? 20 : unit == 'k' ? 10 : unit == 'g' ? 30 : 0);
}

class Parser {
 public:
  Parser(std::vector<Line> lines, Scenario* scenario) : lines_(std::move(lines)), s_(*scenario) {}

  void Parse() {
    while (at_ < lines_.size()) {
      const Line& line = lines_[at_];
      if (line.indent != 0) Fail(line, "a section name must start at the beginning of the line");
      const std::string& text = line.text;
      ++at_;
      if (StartsWith(text, "title:")) {
        s_.title = Trim(text.substr(6));
      } else if (text == "package: none") {
        s_.packageKind = Scenario::PackageKind::None;
      } else if (StartsWith(text, "package: \"")) {
        s_.packageKind = Scenario::PackageKind::Raw;
        size_t pos = 9;
        s_.rawPackage = QuotedText(line, text, &pos);
      } else if (text == "package:") {
        s_.package = Files(false, true);
        for (const FileSpec& file : s_.package)
          if (file.volumeBytes || file.folder) Fail(line, file.path + ": a package holds files");
      } else if (StartsWith(text, "damage:")) {
        s_.damage = DamageOf(line, Trim(text.substr(7)));
      } else if (StartsWith(text, "also carried: the package in language ")) {
        const std::string number = Trim(text.substr(38));
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 5 ||
            std::stoul(number) > 0xFFFF)
          Fail(line, "also carried: the package in language N (a language id)");
        s_.packageAlsoInLanguage = uint16_t(std::stoul(number));
      } else if (StartsWith(text, "registry ") && text.back() == ':') {
        RegistryKey key{text.substr(9, text.size() - 10), {}};
        while (Child()) key.values.push_back(Value(lines_[at_++]));
        s_.registry.push_back(key);
      } else if (StartsWith(text, "installation: default")) {
        Installation(line, Trim(text.substr(21)));
      } else if (text == "files:") {
        s_.files = Files(false);
      } else if (StartsWith(text, "disc ") && text.back() == ':') {
        s_.discs[text.substr(5, text.size() - 6)] = Files(false);
      } else if (text == "drives:") {
        while (Child()) s_.drives.push_back(DriveOf(lines_[at_++]));
      } else if (text == "windows:") {
        while (Child()) s_.windows.push_back(WindowOf(lines_[at_++]));
      } else if (text == "run:") {
        while (Child()) RunLine(lines_[at_++]);
      } else if (text == "after:") {
        s_.after = Files(true);
      } else if (StartsWith(text, "host only:")) {
        s_.hostOnly = Trim(text.substr(10));
        while (Child()) s_.hostOnly += " " + lines_[at_++].text;
        if (s_.hostOnly.empty()) Fail(line, "host only: needs its reason");
      } else if (StartsWith(text, "memory: no block of ") && EndsWith(text, " or more")) {
        s_.noBlockFrom = SizeOf(Trim(text.substr(20, text.size() - 20 - 8)));
        if (!s_.noBlockFrom) Fail(line, "memory: no block of SIZE or more (such as 1m)");
      } else if (text == "shell copy: cancel") {
        s_.cancelShellCopy = true;
      } else {
        Fail(line, "unknown section");
      }
    }
    if (s_.noBlockFrom && s_.hostOnly.empty())
      Fail(Line{0, 0, ""}, "memory: is the host emulation's alone: the scenario needs host only:");
    if (setupIni_) {
      for (const FileSpec& file : s_.files)
        if (file.path == setupIni_->path)
          Fail(Line{file.line, 0, file.path}, file.path + " is the installation's: set its lines below installation:");
      s_.files.insert(s_.files.begin(), *setupIni_);
    }
  }

 private:
  // Does not return, so callers use what they have just checked without an else branch.
  // LoadScenario catches the exception and puts the scenario's path before the message.
  [[noreturn]] static void Fail(const Line& line, const std::string& what) {
    throw std::runtime_error("line " + std::to_string(line.number) + ": " + what);
  }

  bool Child() const { return at_ < lines_.size() && lines_[at_].indent > 0; }

  // "installation: default [in FOLDER]" and the lines below it that say what differs.
  void Installation(const Line& line, const std::string& rest) {
    if (installation_) Fail(line, "one installation: per scenario");
    // A flag of its own, since setupIni_ stays unset after "SETUP.INI: absent" and could not
    // reveal a second installation: section.
    installation_ = true;
    std::string folder = "C:\\Game";
    if (StartsWith(rest, "in ")) folder = Trim(rest.substr(3));
    else if (!rest.empty()) Fail(line, "installation: default, or installation: default in FOLDER");
    RegistryKey key{"Software\\Maker\\TheGame",
                    {{"InstPath", RegistryValue::Kind::String, folder, 0},
                     {"DataPath", RegistryValue::Kind::String, folder + "\\save", 0},
                     {"InstMode", RegistryValue::Kind::Dword, "", 0}}};
    std::vector<std::string> setup = {"[SETUP]",          "CompanyName=Maker", "GameTitle=The Game",
                                      "GameDir=TheGame",  "GameExe=game.exe",  "UninstExe=uninst.exe",
                                      "SetupBmp=a.bmp",   "InstallSelects=0",  "Shortcuts=0",
                                      "GameClass=GameWindow"};
    bool withSetupIni = true;
    while (Child()) {
      const Line& change = lines_[at_++];
      const std::string& text = change.text;
      if (text == "SETUP.INI: absent") {
        withSetupIni = false;
      } else if (StartsWith(text, "SETUP.INI: ")) {
        const std::string entry = text.substr(11);
        const size_t equals = entry.find('=');
        if (equals == std::string::npos || equals == 0) Fail(change, "SETUP.INI: KEY=VALUE, or SETUP.INI: absent");
        // The prefix keeps its equals sign, so that a key matches only as a whole: "Game=x" does
        // not replace "GameDir=TheGame".
        const std::string prefix = entry.substr(0, equals + 1);
        // The search starts after the "[SETUP]" header. A known key is replaced where it stands
        // and a new one goes to the end, so the other lines keep their order.
        auto same = std::find_if(setup.begin() + 1, setup.end(),
                                 [&](const std::string& l) { return StartsWith(l, prefix); });
        if (same != setup.end()) *same = entry;
        else setup.push_back(entry);
      } else if (text.size() > 8 && text.compare(text.size() - 8, 8, ": absent") == 0) {
        // Removes one of the key's values, for example "DataPath: absent". "SETUP.INI: absent" has
        // the same ending and must therefore be tested before this branch.
        const std::string name = text.substr(0, text.size() - 8);
        auto value = std::find_if(key.values.begin(), key.values.end(),
                                  [&](const RegistryValue& v) { return v.name == name; });
        if (value == key.values.end()) Fail(change, "the installation's key has no value " + name);
        key.values.erase(value);
      } else {
        const RegistryValue value = Value(change);
        // A value of the same name takes the place of the default, so "InstMode = dword 1" changes
        // the 0 set above; any other name is added to the key. Names are compared with their case.
        auto same = std::find_if(key.values.begin(), key.values.end(),
                                 [&](const RegistryValue& v) { return v.name == value.name; });
        if (same != key.values.end()) *same = value;
        else key.values.push_back(value);
      }
    }
    s_.registry.push_back(key);
    if (!withSetupIni) return;
    FileSpec file;
    file.path = folder + "\\SETUP.INI";
    std::string content;
    for (const std::string& l : setup) content += l + "\r\n";
    file.content = ToCp932(content);
    file.line = line.number;
    setupIni_ = file;
  }

  // "byte N of the compressed|stored entry NAME" or "the last N bytes cut off".
  static PackageDamage DamageOf(const Line& line, const std::string& text) {
    std::istringstream words(text);
    std::string a, b, c, d, e, name;
    PackageDamage damage;
    if (StartsWith(text, "byte ")) {
      const bool read = bool(words >> a >> damage.amount >> b >> c >> d >> e);
      // The rest of the line is the entry's name, so it may contain spaces. In "byte 12 of the
      // stored entry my file.bmp" the words up to "entry" are read one by one and "my file.bmp"
      // remains.
      std::getline(words, name);
      damage.entry = Trim(name);
      if (!read || b != "of" || c != "the" || (d != "compressed" && d != "stored") || e != "entry" ||
          damage.entry.empty())
        Fail(line, "damage: byte N of the compressed|stored entry NAME");
      damage.kind = PackageDamage::Kind::Byte;
      damage.compressed = d == "compressed";
      return damage;
    }
    words >> a >> b >> damage.amount >> c >> d >> e;
    if (a != "the" || b != "last" || damage.amount == 0 || c != "bytes" || d != "cut" || e != "off")
      Fail(line, "damage: byte N of the compressed|stored entry NAME, or: the last N bytes cut off");
    damage.kind = PackageDamage::Kind::Cut;
    return damage;
  }

  // On entry *pos must be the index of the opening quote; on return it is the index just after the
  // closing one, where the caller can go on reading.
  static std::string QuotedText(const Line& line, const std::string& text, size_t* pos) {
    if (*pos >= text.size() || text[*pos] != '"') Fail(line, "a quoted text was expected");
    std::string out;
    for (size_t i = *pos + 1; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') {
        *pos = i + 1;
        return out;
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the last character leaves the loop and is reported as a text that does not
      // end.
      if (++i >= text.size()) break;
      switch (text[i]) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'x':
          if (i + 2 >= text.size()) Fail(line, "\\x needs two hex digits");
          out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
          i += 2;
          break;
        case '"':
        case '\\': out += text[i]; break;
        default: Fail(line, std::string("unknown escape \\") + text[i] + " (a backslash is written \\\\)");
      }
    }
    Fail(line, "the quoted text does not end");
  }

  // The attributes after a file's name: content, time, read-only and so on.
  static void Attributes(const Line& line, const std::string& rest, FileSpec* file, bool after) {
    // Words, a quoted text counting as one.
    std::vector<std::pair<bool, std::string>> words;  // (quoted, text)
    for (size_t pos = 0; pos < rest.size();) {
      if (rest[pos] == ' ') {
        ++pos;
      } else if (rest[pos] == '"') {
        words.push_back({true, QuotedText(line, rest, &pos)});
      } else {
        const size_t end = std::min(rest.find(' ', pos), rest.size());
        words.push_back({false, rest.substr(pos, end - pos)});
        pos = end;
      }
    }
    for (size_t i = 0; i < words.size(); ++i) {
      const auto& [quoted, word] = words[i];
      auto next = [&]() -> const std::string& {
        if (++i >= words.size()) Fail(line, "something is missing after " + word);
        return words[i].second;
      };
      if (quoted) {
        file->content = ToCp932(word);
      } else if (word == "@") {
        const std::string date = next();
        const std::string clock = next();
        if (date == "during" && clock == "the" && next() == "run") {
          if (!after) Fail(line, "\"during the run\" is for after:");
          file->timeDuringRun = true;
          continue;
        }
        file->time = ParseTime(date + " " + clock);
        if (!file->time) Fail(line, "a time is written YYYY-MM-DD HH:MM:SS[.fffffff]");
      } else if (word == "readonly") {
        file->readOnly = true;
      } else if (word == "writable") {
        file->readOnly = false;
      } else if (word == "unreadable" && !after) {
        file->unreadable = true;
      } else if (word == "held" && !after) {
        file->held = true;
      } else if (word == "link" && !after) {
        if (next() != "to") Fail(line, "a link is written: link to C:\\PATH");
        file->linkTarget = next();
      } else if (word == "sparse") {
        file->sparseSize = std::stoull(next());
      } else if (word == "small" && !after) {
        file->volumeBytes = SizeOf(next());
        if (!file->volumeBytes) Fail(line, "a small volume's size is like 64k");
      } else if ((word == "with" || word == "without") && after) {
        // The rest of the line: names, or patterns of names.
        std::vector<std::string> names;
        while (i + 1 < words.size()) names.push_back(words[++i].second);
        if (word == "with") file->names = names;
        else if (names.empty()) Fail(line, "without needs the patterns no name may match");
        else file->absentNames = names;
      } else if (word == "folder") {
        file->folder = true;
      } else if (word == "absent" && after) {
        file->absent = true;
      } else if (word == "empty") {
        file->content = "";
      } else if (word == "zeros") {
        const uint64_t size = std::stoull(next());
        if (size > 0xFFFFFFFFu) Fail(line, "an entry holds less than 4 GiB");
        file->zeros = uint32_t(size);
      } else if (word == "random") {
        const size_t size = std::stoul(next());
        if (next() != "seed") Fail(line, "random N seed S");
        file->content = RandomContent(size, uint32_t(std::stoul(next())));
      } else if (word == "patched" && !after) {
        if (next() != "from") Fail(line, "patched from \"OLD\" \"OLDER\" ... [and whole]");
        while (i + 1 < words.size() && words[i + 1].first) file->patchedFrom.push_back(ToCp932(words[++i].second));
        if (file->patchedFrom.empty()) Fail(line, "patched from needs the earlier contents, quoted");
        if (i + 2 < words.size() && words[i + 1].second == "and" && words[i + 2].second == "whole") {
          file->patchedWithWhole = true;
          i += 2;
        }
      } else {
        Fail(line, "unknown attribute " + word);
      }
    }
  }

  std::vector<FileSpec> Files(bool after, bool package = false) {
    std::vector<FileSpec> files;
    while (Child()) {
      const Line& line = lines_[at_++];
      const size_t colon = line.text.find(": ");
      const bool block = line.text.back() == ':' && (colon == std::string::npos || colon + 2 > line.text.size());
      FileSpec file;
      file.line = line.number;
      if (block) {
        file.path = line.text.substr(0, line.text.size() - 1);
      } else {
        if (colon == std::string::npos) Fail(line, "NAME: attributes, or NAME: and the text below");
        file.path = line.text.substr(0, colon);
        Attributes(line, line.text.substr(colon + 2), &file, after);
        if ((file.volumeBytes || file.names || !file.absentNames.empty()) && !file.folder)
          Fail(line, "small, with and without are said of a folder");
        if (file.held && file.folder) Fail(line, "held is said of a file");
        if (file.linkTarget && (file.folder || file.content || file.time || file.held || file.unreadable))
          Fail(line, "a link has no attributes of its own");
        if (file.sparseSize && (file.folder || package || file.content.value_or("").size() > file.sparseSize))
          Fail(line, "sparse is said of a file no shorter than its text");
        if (!file.patchedFrom.empty() && (!package || file.zeros))
          Fail(line, "patched from is said of a package entry with its content");
        if (file.zeros && (!(package || after) || file.content || file.folder))
          Fail(line, "zeros is a package entry's or an after: file's whole content");
      }
      // A text block: the lines indented below it, each ended by CR LF.
      if (block || (at_ < lines_.size() && lines_[at_].indent > line.indent && !file.content)) {
        std::string text;
        bool any = false;
        while (at_ < lines_.size() && lines_[at_].indent > line.indent) {
          const Line& body = lines_[at_++];
          text += std::string(body.indent - line.indent - 2, ' ') + body.text + "\r\n";
          any = true;
        }
        if (any) file.content = ToCp932(text);
        else if (block) file.content = "";
      }
      files.push_back(file);
    }
    return files;
  }

  static RegistryValue Value(const Line& line) {
    const size_t equals = line.text.find(" = ");
    if (equals == std::string::npos) Fail(line, "NAME = \"text\" | dword N | binary HEX");
    RegistryValue value;
    value.name = line.text.substr(0, equals);
    // Windows stores a key's default value under the empty name.
    if (value.name == "(default)") value.name = "";
    const std::string rest = line.text.substr(equals + 3);
    if (StartsWith(rest, "\"")) {
      size_t pos = 0;
      value.text = QuotedText(line, rest, &pos);
    } else if (StartsWith(rest, "dword ")) {
      value.kind = RegistryValue::Kind::Dword;
      // Base 0 lets the prefix choose the notation: 16 and 0x10 are the same number, and a leading
      // 0 means octal.
      value.number = uint32_t(std::stoul(rest.substr(6), nullptr, 0));
    } else if (StartsWith(rest, "binary ")) {
      value.kind = RegistryValue::Kind::Binary;
      const std::string hex = rest.substr(7);
      // Two digits make one byte, with no separators between them: "0aff" gives the bytes 0A and
      // FF.
      for (size_t i = 0; i + 1 < hex.size(); i += 2) value.text += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    } else {
      Fail(line, "a value is \"text\", dword N or binary HEX");
    }
    return value;
  }

  static Drive DriveOf(const Line& line) {
    std::istringstream words(line.text);
    std::string letter, kind, argument;
    words >> letter >> kind >> argument;
    if (letter.size() != 2 || letter[1] != ':' || !std::isalpha(static_cast<unsigned char>(letter[0])))
      Fail(line, "a drive is X: cdrom DISC|empty, or X: small SIZE");
    Drive drive;
    drive.letter = char(std::toupper(static_cast<unsigned char>(letter[0])));
    if (kind == "cdrom") {
      drive.kind = Drive::Kind::CdRom;
      // A drive without a disc is kept as an empty disc name, so "empty" cannot serve as the name
      // of a disc here.
      drive.disc = argument == "empty" ? "" : argument;
    } else if (kind == "small") {
      drive.kind = Drive::Kind::Small;
      drive.sizeBytes = SizeOf(argument);
      if (!drive.sizeBytes) Fail(line, "a small drive's size is like 2m");
    } else {
      Fail(line, "a drive is cdrom or small");
    }
    return drive;
  }

  static PlacedWindow WindowOf(const Line& line) {
    const size_t quote = line.text.find('"');
    if (quote == std::string::npos) Fail(line, "game [unicode] CLASS \"TITLE\", or updater \"TITLE\"");
    size_t pos = quote;
    PlacedWindow window;
    window.title = QuotedText(line, line.text, &pos);
    const std::string head = Trim(line.text.substr(0, quote));
    if (head == "updater") {
      window.className = "#32770";
    } else if (StartsWith(head, "game unicode ")) {
      window.className = Trim(head.substr(13));
      window.unicode = true;
    } else if (StartsWith(head, "game ")) {
      window.className = Trim(head.substr(5));
    } else {
      Fail(line, "a window is a game's or an updater's");
    }
    return window;
  }

  void RunLine(const Line& line) {
    s_.expected.push_back(line.text);
    if (!StartsWith(line.text, "> ")) return;
    Action action;
    action.text = line.text.substr(2);
    std::istringstream words(action.text);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    using K = Action::Kind;
    auto driveOf = [&](const std::string& word) {
      if (word.size() != 2 || word[1] != ':') Fail(line, "a drive is written X:");
      return char(std::toupper(static_cast<unsigned char>(word[0])));
    };
    if (w.size() == 2 && w[0] == "click") {
      action.kind = K::Click;
    } else if (w.size() == 2 && w[0] == "answer") {
      action.kind = K::Answer;
    } else if (w.size() == 1 && w[0] == "close") {
      action.kind = K::Close;
    } else if (w.size() == 2 && w[0] == "press") {
      action.kind = K::Press;
    } else if (w.size() == 5 && w[0] == "insert" && w[1] == "disc" && w[3] == "into") {
      action.kind = K::InsertDisc;
      action.argument = w[2];
      action.drive = driveOf(w[4]);
      if (!s_.discs.count(w[2])) Fail(line, "no disc " + w[2]);
    } else if (w.size() == 5 && w[0] == "eject" && w[1] == "the" && w[2] == "disc" && w[3] == "from") {
      action.kind = K::EjectDisc;
      action.drive = driveOf(w[4]);
    } else if (w.size() == 4 && w[0] == "move" && w[2] == "to") {
      action.kind = K::Move;
      action.argument = w[1];
      action.to = w[3];
    } else if (w.size() == 4 && w[0] == "let" && w[1] == "go" && w[2] == "of") {
      action.kind = K::LetGo;
      action.argument = w[3];
    } else if (action.text == "click next, then abort while the run goes") {
      // Under Wine only (a scenario made in code): the host run acts only where the
      // updater waits.
      action.kind = K::AbortWhileRunning;
    } else if (action.text == "close the game") {
      action.kind = K::CloseGame;
    } else if (action.text == "start another updater") {
      action.kind = K::StartAnotherUpdater;
    } else if (action.text == "rewrite the update script") {
      action.kind = K::RewriteScript;
      std::string text;
      while (at_ < lines_.size() && lines_[at_].indent > line.indent) {
        const Line& body = lines_[at_++];
        text += std::string(size_t(std::max(0, body.indent - line.indent - 2)), ' ') + body.text + "\r\n";
      }
      if (text.empty()) Fail(line, "the new script's lines go indented below the action");
      action.argument = ToCp932(text);
    } else {
      Fail(line, "unknown action");
    }
    if (w.size() == 2 && action.argument.empty()) action.argument = w[1];
    s_.actions.push_back(action);
  }

  std::vector<Line> lines_;
  size_t at_ = 0;
  // Refers to the caller's Scenario, which must outlive the parser. After a failed parse it holds
  // whatever the sections before the error have set.
  Scenario& s_;
  bool installation_ = false;
  std::optional<FileSpec> setupIni_;  // the installation's SETUP.INI, first of the files
};

}  // namespace

std::string ToCp932(const std::string& utf8) { return Convert(utf8, "CP932", "UTF-8"); }
std::string FromCp932(const std::string& cp932) { return Convert(cp932, "UTF-8", "CP932"); }

namespace {

// Windows' code page 1252 at 0x80-0x9F; every other byte is the Latin-1 character of its
// value. The five bytes Windows leaves undefined read as the C1 controls of their value,
// as MultiByteToWideChar(1252) reads them (the C library's converter refuses them).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Writes one to three bytes, which is enough up to U+FFFF; the largest character passed here is
// U+2122. For example U+20AC becomes E2 82 AC.
void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    *out += char(c);
  } else if (c < 0x800) {
    *out += char(0xC0 | (c >> 6));
    *out += char(0x80 | (c & 0x3F));
  } else {
    *out += char(0xE0 | (c >> 12));
    *out += char(0x80 | ((c >> 6) & 0x3F));
    *out += char(0x80 | (c & 0x3F));
  }
}

}  // namespace

// Shows how text stored as code page 932 bytes reads on a system with the given code page. The
// katakana U+30A2 is the bytes 83 41, which code page 1252 reads as U+0192 followed by "A". It
// throws when the bytes have no reading in code page 936, or for a code page other than these
// three.
std::string InSystemCodePage(const std::string& utf8, unsigned systemCodePage) {
  switch (systemCodePage) {
    case 932: return utf8;
    case 936: return Convert(ToCp932(utf8), "UTF-8", "CP936");
    case 1252: {
      std::string read;
      for (unsigned char b : ToCp932(utf8)) AppendUtf8(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b, &read);
      return read;
    }
  }
  throw std::runtime_error("no table for code page " + std::to_string(systemCodePage));
}

// The inverse of InSystemCodePage: it recovers the bytes from the characters shown and reads them
// as code page 932. It throws when a character has no byte in the system's code page or the bytes
// are not valid code page 932.
std::string FromSystemCodePage(const std::string& read, unsigned systemCodePage) {
  switch (systemCodePage) {
    case 932: return read;
    case 936: return FromCp932(Convert(read, "CP936", "UTF-8"));
    case 1252: {
      std::string bytes;
      for (size_t i = 0; i < read.size();) {
        const unsigned char lead = static_cast<unsigned char>(read[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. For C6 92 that is 6, then (6 << 6) | 0x12 = 0x192.
        char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (size_t k = 1; k < length && i + k < read.size(); ++k) c = (c << 6) | (read[i + k] & 0x3F);
        i += length;
        // Characters from 0x80 to 0x9F do not stand for their own byte unless the table lists
        // them, so they go through the search below. There 0x192 is found at index 3 and gives the
        // byte 0x83.
        int byte = c < 0x100 && (c < 0x80 || c >= 0xA0) ? int(c) : -1;
        for (int k = 0; k < 32 && byte < 0; ++k)
          if (kCp1252High[k] == c) byte = 0x80 + k;
        if (byte < 0) throw std::runtime_error("no code page 1252 byte for a character of " + read);
        bytes += char(byte);
      }
      return FromCp932(bytes);
    }
  }
  throw std::runtime_error("no table for code page " + std::to_string(systemCodePage));
}

// The C++ standard fixes the output of mt19937 for a given seed, so the same size and seed give
// the same bytes with every standard library. A distribution would not promise that. Each byte is
// the low eight bits of one output.
std::string RandomContent(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& b : bytes) b = char(random());
  return bytes;
}

// Reads a UTC time into a FILETIME value, or nothing when the text does not have the expected
// form. `tail` is there to catch characters after the fraction: when it is filled, eight fields
// are counted and the text is refused.
std::optional<uint64_t> ParseTime(const std::string& text) {
  std::tm tm{};
  unsigned fraction = 0;
  char tail[16] = "";
  const int fields = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%7u%15s", &tm.tm_year, &tm.tm_mon,
                                 &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &fraction, tail);
  if (fields != 6 && fields != 7) return std::nullopt;
  // A full time with its fraction has 19 + 1 + 7 = 27 characters. All seven digits are needed
  // because they are read as a count of 100 ns ticks: ".5000000" is half a second, while ".5"
  // would come out as 5 ticks.
  if (fields == 7 && text.size() != 27) return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // timegm takes the fields as UTC, so the result does not depend on the time zone of the machine
  // that runs the tests.
  const time_t seconds = timegm(&tm);
  return FileTimeFromUnix(seconds, fraction);
}

// Writes UTC in the form ParseTime reads. The fraction appears only when it is not zero, padded to
// seven digits: 5 ticks are written as ".0000005".
std::string FormatTime(uint64_t filetime) {
  const time_t seconds = time_t(UnixSecondsOf(filetime));
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string result = text;
  if (const uint32_t ticks = TicksWithinSecondOf(filetime)) {
    std::snprintf(text, sizeof text, ".%07u", unsigned(ticks));
    result += text;
  }
  return result;
}

// Returns false with *error set when the file cannot be opened or a line is refused. An unreadable
// file leaves *scenario untouched; otherwise it is reset before parsing, so nothing from an
// earlier load remains.
bool LoadScenario(const std::string& path, Scenario* scenario, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot be read";
    return false;
  }
  *scenario = Scenario{};
  scenario->name = std::filesystem::path(path).stem().string();
  std::vector<Line> lines;
  int number = 0;
  for (std::string text; std::getline(in, text);) {
    ++number;
    // The file is opened in binary mode, so the CR of a CR LF line end is still there and has to
    // go before the tests on a line's last character.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    const size_t indent = text.find_first_not_of(' ');
    // Blank lines, and lines whose first character after the indentation is #, are dropped inside
    // text blocks too. Content that needs one has to be written as quoted text with \r\n. The
    // numbers still count these lines, so messages match the file.
    if (indent == std::string::npos) continue;
    if (text[indent] == '#') continue;
    lines.push_back({number, int(indent), text.substr(indent)});
    while (!lines.back().text.empty() && lines.back().text.back() == ' ') lines.back().text.pop_back();
  }
  try {
    Parser(std::move(lines), scenario).Parse();
  } catch (const std::exception& e) {
    *error = path + ": " + e.what();
    return false;
  }
  return true;
}

std::vector<std::string> ScenarioFiles(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".scn") files.push_back(entry.path().string());
  // directory_iterator gives entries in no fixed order; sorting makes the order of the scenarios
  // the same from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace scenario
