#include "packer/qpk/qpk_command.h"

// The options build and embed share for the program's icon and version information,
// described once (a literal, so that each command's help text stays one literal).
#define QPK_LOOKS_OPTIONS_HELP                                                              \
  "The program's looks, for Explorer, the elevation prompt and security software:\n"        \
  "  --icon FILE.ico       the program's icon (every image of the file, PNG ones\n"          \
  "                        included); without it the updater's own icon stays\n"            \
  "  --company TEXT        the version information's CompanyName (default: the\n"          \
  "                        script's CompanyName)\n"                                         \
  "  --product TEXT        ProductName (default: the script's GameTitle)\n"                \
  "  --description TEXT    FileDescription (default: the updater's window title)\n"        \
  "  --file-version A.B.C.D  FileVersion, text and numbers (default: UpdaterVersion,\n"    \
  "                        its numbers those it begins with: 1.01 gives 1.1.0.0)\n"        \
  "  --copyright TEXT      LegalCopyright (default: none)\n"                               \
  "ProductVersion is UpdaterVersion; OriginalFilename the output's name.\n"

#define QPK_BASE_OPTIONS_HELP                                                               \
  "Patches from earlier releases:\n"                                                        \
  "  --base OLD            an earlier release: a folder laid out as its installation\n"     \
  "                        (the script's target paths inside it); give it once per\n"       \
  "                        release. Every file an UpdateFile line writes (but a kept\n"     \
  "                        data file, d) gets a patch from OLD's file at its target when\n" \
  "                        the patch is smaller than the whole file; the whole file is\n"   \
  "                        left out when every base's file is patched (or already new)\n"   \
  "                        and no d line uses it\n"                                          \
  "  --full                keep every whole file beside the patches (needs --base)\n"

namespace qpk {

namespace {

// The commands, in the order the overview lists them. The options of each are said once,
// here: the help text and the parser both follow this table.
constexpr Command kCommands[] = {
    {"build", "build DIR -o OUT.exe [--stub STUB.exe] [options]",
     "pack DIR and embed it into the updater: the program to hand out",
     "Packs every file directly in DIR (UPDATE.INI and the files it names) and embeds the\n"
     "package into a copy of the updater, giving the program a player runs. The update\n"
     "script is checked first (see qpk check --help); errors stop the build, warnings do\n"
     "not. The package holds it in code page 932, converted from UTF-8 or UTF-16.\n"
     "  -o, --output OUT.exe  the program to write\n"
     "  --stub STUB.exe       the updater to embed into (default: updater.exe beside qpk,\n"
     "                        else ../win32/updater.exe from it: the project's build tree)\n"
     "  --store               store the files uncompressed\n"
     "  --fast                compress faster, a little less tightly\n"
     "  --threads=N           compress on at most N threads (default 0: one per core;\n"
     "                        fewer when 1 GiB of memory would not suffice for more);\n"
     "                        the output is the same for every N\n"
     "  --names=cp932|bytes   cp932 (default): file names are text and become code page\n"
     "                        932 entry names; bytes: the names' bytes are the entry names\n"
     "  --time=TIME           give every entry this time instead of its file's, for\n"
     "                        reproducible builds: 2026-05-01T12:00:00Z or @SECONDS\n"
     "  -q, --quiet           no progress bar and no summary line\n"
     QPK_BASE_OPTIONS_HELP
     "A package with patches needs an updater that reads them: build refuses a stub\n"
     "without that feature.\n"
     QPK_LOOKS_OPTIONS_HELP,
     1, "which folder?", true,
     "--output --stub --time --names --store --fast --threads --quiet --icon --company --product "
     "--description --file-version --copyright --base --full",
     Build},
    {"pack", "pack DIR -o OUT.qpk [options]", "pack every file directly in DIR into a package",
     "Packs every file directly in DIR into a package, in the byte order of the entry\n"
     "names, each with its file's time. Symbolic links and special files are refused,\n"
     "subfolders skipped. The update script is checked first (see qpk check --help);\n"
     "errors stop the packing, warnings do not. The package holds it in code page 932,\n"
     "converted from UTF-8 or UTF-16.\n"
     "  -o, --output OUT.qpk  the package to write\n"
     "  --store               store the files uncompressed\n"
     "  --fast                compress faster, a little less tightly\n"
     "  --threads=N           compress on at most N threads (default 0: one per core;\n"
     "                        fewer when 1 GiB of memory would not suffice for more);\n"
     "                        the output is the same for every N\n"
     "  --names=cp932|bytes   cp932 (default): file names are text and become code page\n"
     "                        932 entry names; bytes: the names' bytes are the entry names\n"
     "  --time=TIME           give every entry this time: 2026-05-01T12:00:00Z or @SECONDS\n"
     "  --no-check            pack a folder that is no update (no script check)\n"
     "  -q, --quiet           no progress bar and no summary line\n"
     QPK_BASE_OPTIONS_HELP,
     1, "which folder?", true,
     "--output --time --names --store --fast --threads --no-check --quiet --base --full",
     Pack},
    {"embed", "embed STUB.exe PKG -o OUT.exe [options]",
     "put a package into a prebuilt updater",
     "Writes a copy of the updater STUB.exe that carries the package PKG (a .qpk file or\n"
     "an updater .exe) as its resource UPDATE 102 (language 1041), replacing the one it\n"
     "carries, and the package's digest beside it as UPDATE 103, by which the updater\n"
     "refuses a damaged download, and its version information (below) anew from PKG's\n"
     "update script. Every other resource and the program itself stay as they are. A\n"
     "signed program is refused: sign the result instead. So is an updater that cannot\n"
     "read patches, for a package that carries them (built against earlier releases).\n"
     "  -o, --output OUT.exe  the program to write\n"
     "  --no-check            do not check the package's update script\n"
     "  -q, --quiet           no summary line\n"
     QPK_LOOKS_OPTIONS_HELP,
     2, "which updater and which package?", true,
     "--output --no-check --quiet --icon --company --product --description --file-version "
     "--copyright",
     Embed},
    {"check", "check DIR|PKG [--names=cp932|bytes]",
     "check the update script against the package",
     "Reads UPDATE.INI as the updater reads it and holds it against the files of DIR or\n"
     "the entries of PKG: the four required keys of [SETUP]; the numbering of UpdateFile\n"
     "and CopyFile (a gap ends a list, numbers 16 and above are never read); each\n"
     "UpdateFile line as the updater parses it, and its entry in the package; CopyFile\n"
     "disc numbers; RequiredDiskSpace and OverwriteOnly; files that no line names.\n"
     "A script in UTF-8 (with or without a byte order mark) or UTF-16 (with one) is\n"
     "read as the code page 932 text the package holds, and check says so; one with a\n"
     "character that code page 932 cannot hold, or bytes that are no text, is refused.\n"
     "Exit status 1 when there are errors; warnings alone give 0.\n"
     "  --names=cp932|bytes   how DIR's file names become entry names (as for pack)\n",
     1, "which folder or package?", false,
     "--names",
     Check},
    {"list", "list PKG [--names=cp932|bytes]", "show the entries of a package",
     "Shows each entry of PKG (a .qpk file or an updater .exe): its name, whether it is\n"
     "compressed, its size, its stored size and its time (UTC); for an entry of patches\n"
     "(built against earlier releases), the file it stands for with its size, each base,\n"
     "the size of the base's file and the patch's size. For an .exe, the package is\n"
     "held against the digest beside it and the program against its PE checksum; a\n"
     "damaged entry is named, and the exit status is then 1.\n"
     "  --names=cp932|bytes   cp932 (default): names shown as text; bytes: as they are\n",
     1, "which package?", false,
     "--names",
     List},
    {"extract", "extract PKG DIR [--names=cp932|bytes] [--base OLD]",
     "write every entry to DIR with its time",
     "Writes every entry of PKG (a .qpk file or an updater .exe) into DIR, which is\n"
     "created when missing, with the entry's time. Names that could leave DIR are refused.\n"
     "Entries of patches are no files: a file the package carries only as patches is\n"
     "rebuilt from an earlier release given with --base, and is an error without one.\n"
     "  --names=cp932|bytes   cp932 (default): entry names become text file names;\n"
     "                        bytes: the entry names' bytes are the file names\n"
     "  --base OLD            an earlier release, laid out as its installation (may be\n"
     "                        given more than once): the first of its files at a target\n"
     "                        of the file's lines that a patch starts from\n",
     2, "which package, into which folder?", false,
     "--names --base",
     Extract},
    {"verify", "verify PKG [--base OLD]", "check every invariant of the package format",
     "Checks that PKG (a .qpk file or an updater .exe) is well-formed and that every\n"
     "entry decodes to its recorded size, and every patch to well-formed commands. For\n"
     "an updater .exe, also that the package matches the digest stored beside it\n"
     "(naming each damaged entry) and that the program's PE checksum is right (a wrong\n"
     "one is a warning: signing tools rewrite it).\n"
     "  --base OLD            an earlier release, laid out as its installation (may be\n"
     "                        given more than once): every file of it that a patch\n"
     "                        starts from is patched, and the result held against the\n"
     "                        new file's digest; a file the package carries only as\n"
     "                        patches must be patchable from every base\n",
     1, "which package?", false,
     "--base",
     Verify},
};

}  // namespace

std::span<const Command> Commands() { return kCommands; }

const Command* FindCommand(const std::string& name) {
  for (const Command& c : kCommands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

}  // namespace qpk
