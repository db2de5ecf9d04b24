// A scenario: one run of the updater as a player lives it, read from a file of
// tests/scenarios (UTF-8). The same scenario runs on the host build (host_run.h) and as
// the real updater.exe under Wine with the robot (wine_run.h); both must write the
// transcript the scenario expects and leave the files it expects.
//
// The file, by example (a line whose first non-blank is # is a comment):
//
//   title: What the scenario shows
//   package:                          the update package the updater carries
//     UPDATE.INI:                     a text file: the indented lines below, CR LF
//       [SETUP]                       after each, in code page 932
//       CompanyName=Maker
//     bgm.dat: "new" @ 2021-03-04 05:06:07     one line: a quoted text, a time (UTC)
//     big.dat: random 300000 seed 7            deterministic bytes
//     huge.dat: zeros 3000000000               zero bytes, compressed, never held whole
//     data.arc: "new" patched from "old 1.0" "old 1.1"   a delta entry: a patch from each
//                                       earlier release's content, the whole entry left
//                                       out (with "and whole" after them: kept beside it)
//   package: none                     no package resource at all
//   damage: byte 40 of the compressed entry bgm.dat    the package is damaged after its
//   damage: byte 3 of the stored entry a.dat           digest was taken (as in a broken
//   damage: the last 20 bytes cut off                  download): one byte of an entry's
//                                                      data inverted, or the end cut off
//   package: "not a package"          a resource of these bytes
//   also carried: the package in language 1033    the program carries the same package a
//                                     second time, as resource UPDATE 102 in that language
//   registry Software\Maker\Game:     a key under HKEY_CURRENT_USER and its values
//     InstPath = "C:\\Game"
//     InstMode = dword 2
//     Big = binary 0000000000000000
//   installation: default             the game installed as most scenarios have it: the
//                                     key Software\Maker\TheGame with InstPath = "C:\\Game",
//                                     DataPath = "C:\\Game\\save", InstMode = dword 0, and
//                                     C:\Game\SETUP.INI (made first of the files) holding
//                                     [SETUP] CompanyName=Maker GameTitle=The Game
//                                     GameDir=TheGame GameExe=game.exe UninstExe=uninst.exe
//                                     SetupBmp=a.bmp InstallSelects=0 Shortcuts=0
//                                     GameClass=GameWindow, a line each
//   installation: default in D:\Game  the same in that folder (DataPath FOLDER\save)
//     InstMode = dword 2              below it, only what differs: a value of the key set
//     DataPath: absent                (in its place, or added last) or left out; a line
//     SETUP.INI: InstallSelects=4     KEY=VALUE of SETUP.INI set (in its place, or added
//     SETUP.INI: absent               last); or no SETUP.INI at all
//   files:                            files of the machine before the run
//     C:\Game\SETUP.INI:
//       [SETUP]
//     C:\Game\bgm.dat: "old" @ 2001-01-01 00:00:00 readonly
//     C:\Game\save: folder
//     C:\Game\save\a.dat: "mine" unreadable    writable but not readable (host only)
//     C:\Game\movie.dat: "old" held     another process holds it open, sharing nothing,
//                                       until the run is over
//     C:\Game\data: folder small 64k    a small volume of its own mounted in the folder
//                                       (a tmpfs): the drive's free space does not show it
//     C:\Game\save: link to C:\Elsewhere   a symbolic link (a reparse point) to what the
//                                       path names, made once the other files are there
//     C:\Game\save\big.ini: "cfg" sparse 4294967312   the text, then a hole of zeros up
//                                       to that size (also in after: the size and the
//                                       text at the start are checked)
//   drives:
//     Q: cdrom disc1                  a CD-ROM drive holding the disc "disc1" (or: empty)
//     D: small 2m                     a fixed drive whose free space is small (a tmpfs)
//   disc disc1:                       a disc's files, by their path below its root
//     CHECK1.DAT: "disc 1"
//   windows:                          windows open before the updater starts
//     game GameWindow "The Game"      a running game: window class and title, named by
//                                     an ANSI program in code page 932 bytes
//     game unicode GameWindow "星降る夜の物語"   a Unicode program's (RegisterClassW,
//                                     CreateWindowExW): its class and title in UTF-16
//     updater "The Game アップデータ 1.02"   another updater (dialog class)
//   run:                              the expected transcript, with the user's actions
//     wizard "..." | ...
//     > click next
//     exit 1
//   after:                            files afterwards
//     C:\Game\bgm.dat: "new" @ 2021-03-04 05:06:07
//     C:\Game\old.dat: absent
//     D:\Game\huge.dat: zeros 3000000000 @ 2021-03-04 05:06:08   that many zero bytes
//     C:\Game\save\config.dat: "mine" @ during the run    written by the run
//     C:\Game\data: folder with a.dat b.dat      holds exactly these names, nothing else
//     %TEMP%: folder without UPD*.INI           holds no name that matches (any case)
//   host only: the reason the scenario cannot run under Wine
//   memory: no block of 1m or more    GlobalAlloc refuses every block that large (host only)
//   shell copy: cancel                the user cancels the shell's progress window
//
// %TEMP% at the start of a path is the user's temporary folder (GetTempPathA's), wherever
// the platform keeps it.
//
// Actions (lines "> ..." of run): click next|back|abort, answer OK|Cancel, close,
// press escape|enter, insert disc NAME into X:, eject the disc from X:, close the game,
// start another updater, rewrite the update script.
//
// "> rewrite the update script" takes the lines indented below it as a new script (CR LF
// after each, in code page 932), which another program of the user writes where the
// updater first puts its script, %TEMP%\UPD<the updater's process id in 8 hex digits>.INI:
// over the file, or, when that is refused, by moving a file of its own over it. When
// both are refused the transcript says "robot: the update script cannot be rewritten".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace scenario {

// One file of the package, of the machine, of a disc, or one expectation of "after".
struct FileSpec {
  std::string path;     // UTF-8, as written (a package or disc name, or a Windows path)
  bool absent = false;  // after: must not exist
  bool folder = false;
  std::optional<std::string> content;  // the bytes (text already in code page 932)
  std::optional<uint64_t> time;        // FILETIME of the last write
  bool timeDuringRun = false;          // after: written by the run
  std::optional<bool> readOnly;        // set before; checked after when given
  bool unreadable = false;             // before: the user may write it but not read it
  bool held = false;                   // before: held open by another process, no sharing
  std::optional<uint32_t> zeros;       // package: an entry of this many zero bytes
  uint64_t volumeBytes = 0;            // before, a folder: a volume of this size mounted there
  std::optional<std::string> linkTarget;  // before: a symbolic link to this Windows path
  uint64_t sparseSize = 0;             // the content, then zeros up to this size (a sparse file)
  // package: the entry comes as a delta entry with a patch from each of these earlier
  // releases' contents (the whole entry left out, unless `patchedWithWhole`)
  std::vector<std::string> patchedFrom;
  bool patchedWithWhole = false;
  std::optional<std::vector<std::string>> names;  // after, a folder: exactly these names
  std::vector<std::string> absentNames;           // after, a folder: no name matches these
  int line = 0;
};

struct RegistryValue {
  std::string name;  // UTF-8
  enum class Kind { String, Dword, Binary } kind = Kind::String;
  std::string text;   // String: UTF-8; Binary: the bytes
  uint32_t number = 0;
};

struct RegistryKey {
  std::string path;  // UTF-8, below HKEY_CURRENT_USER
  std::vector<RegistryValue> values;
};

struct Drive {
  char letter = 0;  // upper case
  enum class Kind { CdRom, Small } kind = Kind::CdRom;
  std::string disc;        // CdRom: the disc in the drive at the start; empty: none
  uint64_t sizeBytes = 0;  // Small: the size of the file system
};

struct PlacedWindow {
  std::string className;  // "#32770" for another updater
  std::string title;      // UTF-8
  bool unicode = false;   // a game's made by a Unicode program, else by an ANSI one
};

struct Action {
  std::string text;  // as written after "> "
  enum class Kind {
    Click, Answer, Close, Press, InsertDisc, EjectDisc, CloseGame, StartAnotherUpdater,
    RewriteScript, Move, LetGo, AbortWhileRunning
  } kind = Kind::Click;
  // Button or answer name, key, disc name; the new script's bytes; the path moved (Move:
  // another program renames it to `to`, as Wine lets it whatever holds it) or let go of
  // (LetGo: the held file's holder closes it), in UTF-8.
  std::string argument;
  std::string to;
  char drive = 0;        // InsertDisc, EjectDisc
};

// Damage done to the package after its digest was taken.
struct PackageDamage {
  enum class Kind { None, Byte, Cut } kind = Kind::None;
  std::string entry;        // Byte: the entry's name (UTF-8)
  bool compressed = false;  // Byte: the entry must be stored compressed (else stored)
  uint64_t amount = 0;      // Byte: the offset in the entry's data; Cut: the bytes cut off
};

struct Scenario {
  std::string name;  // file name without .scn
  std::string title;
  // Carried: the updater carries its package already, as qpk build made it (for scenarios
  // made in code and run under Wine only, with WineSetup::updater that program).
  enum class PackageKind { Entries, None, Raw, Carried } packageKind = PackageKind::Entries;
  std::vector<FileSpec> package;
  std::string rawPackage;
  PackageDamage damage;
  // A second copy of the package, as UPDATE 102 in this language, beside the publisher's.
  std::optional<uint16_t> packageAlsoInLanguage;
  std::vector<RegistryKey> registry;
  std::vector<FileSpec> files;
  std::vector<Drive> drives;
  std::map<std::string, std::vector<FileSpec>> discs;
  std::vector<PlacedWindow> windows;
  std::vector<std::string> expected;  // the transcript lines of run, actions included
  std::vector<Action> actions;        // in their order
  std::vector<FileSpec> after;
  std::string hostOnly;               // the reason, when the scenario runs on the host only
  uint64_t noBlockFrom = 0;           // memory: GlobalAlloc refuses blocks this large or more
  bool cancelShellCopy = false;
};

// Reads a scenario file; false with a message naming the line on a syntax error.
bool LoadScenario(const std::string& path, Scenario* scenario, std::string* error);

// The scenario files of a folder (*.scn), sorted.
std::vector<std::string> ScenarioFiles(const std::string& folder);

// UTF-8 to code page 932 and back (the C library's converter); throws on a character
// that has no counterpart.
std::string ToCp932(const std::string& utf8);
std::string FromCp932(const std::string& cp932);

// What a program of the ANSI functions makes of the code page 932 bytes of `utf8` on a
// system of code page `systemCodePage` (932, 936 or 1252): the characters that Windows'
// table of that code page reads in those bytes, in UTF-8 (under 1252 テスト reads ƒeƒXƒg).
// These are the names an installer of that kind leaves on that system. Throws where the
// code page has no character for the bytes. FromSystemCodePage undoes it.
std::string InSystemCodePage(const std::string& utf8, unsigned systemCodePage);
std::string FromSystemCodePage(const std::string& read, unsigned systemCodePage);

// Deterministic bytes for "random N seed S".
std::string RandomContent(size_t size, uint32_t seed);

// "2021-03-04 05:06:07[.fffffff]" (UTC) as a FILETIME value.
std::optional<uint64_t> ParseTime(const std::string& text);
std::string FormatTime(uint64_t filetime);

}  // namespace scenario
