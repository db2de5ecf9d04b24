// Writes the seed corpora of the fuzz targets, made with the project's own packer and
// encoder: `make_seeds OUT [PE-FILE...]` fills OUT/<target>/ with a few inputs each.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_patch_source.h"
#include "packer/lz/delta_entry.h"
#include "packer/lz/lz_encode.h"
#include "packer/lz/patch_diff.h"
#include "packer/lz/package_writer.h"
#include "packer/pe/pe_embed.h"
#include "packer/pe/pe_resources.h"
#include "qpk_format/package_patch.h"
#include "tests/ini_cases.h"

namespace fs = std::filesystem;

namespace {

std::string out;

void Put(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
  fs::create_directories(out + "/" + target);
  std::ofstream(out + "/" + target + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
void Put(const std::string& target, const std::string& name, const std::string& text) {
  Put(target, name, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A small PE image of either kind: headers, one code section of one `ret`, no resources.
std::vector<uint8_t> SmallImage(bool pe32plus) {
  std::vector<uint8_t> b(0x400, 0);
  auto put = [&](size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  const size_t optionalSize = pe32plus ? 240 : 224;
  b[0] = 'M', b[1] = 'Z';
  put(0x3C, 0x40, 4);
  b[0x40] = 'P', b[0x41] = 'E';
  put(0x44, pe32plus ? 0x8664 : 0x14C, 2);
  put(0x46, 1, 2);                       // one section
  put(0x54, uint32_t(optionalSize), 2);
  put(0x56, 0x102, 2);
  const size_t o = 0x58;
  put(o, pe32plus ? 0x20B : 0x10B, 2);
  put(o + 32, 0x1000, 4);                // SectionAlignment
  put(o + 36, 0x200, 4);                 // FileAlignment
  put(o + 56, 0x2000, 4);                // SizeOfImage
  put(o + 60, 0x200, 4);                 // SizeOfHeaders
  put(o + 68, 2, 2);                     // GUI
  put(o + (pe32plus ? 108 : 92), 16, 4); // data directories
  const size_t section = o + optionalSize;
  for (int i = 0; i < 5; ++i) b[section + i] = uint8_t(".text"[i]);
  put(section + 8, 0x10, 4);
  put(section + 12, 0x1000, 4);
  put(section + 16, 0x200, 4);
  put(section + 20, 0x200, 4);
  put(section + 36, 0x60000020, 4);
  b[0x200] = 0xC3;
  return b;
}

PeResource Resource(PeResourceKey type, PeResourceKey name, uint16_t language, const std::string& data,
                    uint32_t codePage = 0) {
  PeResource r;
  r.type = type, r.name = name, r.language = language, r.codePage = codePage;
  r.data.assign(data.begin(), data.end());
  return r;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {(std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> Repetitive(size_t size) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = uint8_t("line of the game's archive\r\n"[i % 28]);
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_seeds OUT [PE-FILE...]\n");
    return 2;
  }
  out = argv[1];
  const std::string script =
      "[SETUP]\r\nCompanyName=Maker\r\nGameTitle=Game\r\nGameClass=Cls\r\nGameDir=Dir\r\n"
      "[UPDATE]\r\nRequiredDiskSpace=1000\r\nOverwriteOnly=0\r\nUpdateFile00=a.dat\r\n"
      "UpdateFile01=u,data\\b.arc\r\nUpdateFile02=d,save.dat\r\nUpdateFile03=1,only1.dat\r\n"
      "CopyFile00=1:movie\\op\r\nCopyFile01=0,manual.txt\r\nCopyFile02=2,2:extra\r\n";

  // Packages: stored and compressed entries, plain and compressed directories.
  const std::vector<PackerEntry> entries = {
      {"UPDATE.INI", Bytes(script), 0x01D5000000000000ull},
      {"a.dat", Repetitive(3000), 0x01D5000000000000ull},
      {"b.arc", Bytes("short"), 0x01D0000000000000ull, PackerEntry::Storage::Stored},
      {"save.dat", Repetitive(40), 0x01D0000000000000ull, PackerEntry::Storage::Compressed},
  };
  for (bool compressDirectory : {true, false}) {
    PackOptions options;
    options.compressDirectory = compressDirectory;
    std::vector<uint8_t> image;
    std::string error;
    if (!WritePackage(entries, options, &image, &error)) {
      std::fprintf(stderr, "make_seeds: %s\n", error.c_str());
      return 1;
    }
    Put("fuzz_package", compressDirectory ? "compressed-directory.qpk" : "plain-directory.qpk", image);
    std::vector<uint8_t> empty;
    WritePackage({}, options, &empty, &error);
    Put("fuzz_package", compressDirectory ? "empty-compressed.qpk" : "empty-plain.qpk", empty);
  }

  // LZ streams, each after its three-byte room (the decoded size).
  int n = 0;
  for (const std::vector<uint8_t>& data :
       {Repetitive(1), Repetitive(100), Repetitive(5000), Bytes(script), std::vector<uint8_t>{}}) {
    const std::vector<uint8_t> stream = LzEncode(data.data(), data.size());
    std::vector<uint8_t> input = {uint8_t(data.size()), uint8_t(data.size() >> 8), uint8_t(data.size() >> 16)};
    input.insert(input.end(), stream.begin(), stream.end());
    Put("fuzz_lz_decode", "stream" + std::to_string(n++), input);
  }

  // Delta entries made by the diff from the fuzz target's old file: one patch to a new
  // file that moves, edits and adds to it; two patches, the second from another old file;
  // none at all.
  {
    const std::vector<uint8_t> old = FuzzPatchSource();
    std::vector<uint8_t> now(old.begin() + 2000, old.begin() + 5000);
    now.insert(now.end(), old.begin(), old.begin() + 1500);
    for (size_t i = 100; i < now.size(); i += 700) now[i] ^= 0x20;
    const std::vector<uint8_t> added = Bytes("a new scene for the new release\r\n");
    now.insert(now.begin() + 3100, added.begin(), added.end());
    const std::vector<uint8_t> other(old.begin() + 1000, old.begin() + 4000);
    std::vector<DeltaPatchInput> patches;
    for (const std::vector<uint8_t>* base : {&old, &other}) {
      PatchDiff diff;
      std::string error;
      if (!DiffFiles(base->data(), base->size(), now.data(), now.size(), &diff, &error)) {
        std::fprintf(stderr, "make_seeds: %s\n", error.c_str());
        return 1;
      }
      patches.push_back({base->size(), DeltaDigest(0, base->data(), base->size()),
                         base == &old ? "1.0" : "0.9", std::move(diff.commands)});
    }
    const uint64_t digest = DeltaDigest(0, now.data(), now.size());
    for (size_t count : {size_t(1), size_t(2), size_t(0)}) {
      std::vector<uint8_t> entry;
      std::string error;
      const std::vector<DeltaPatchInput> some(patches.begin(), patches.begin() + count);
      if (!MakeDeltaEntry("DATA.ARC", now.size(), digest, some, LzParse::Optimal, &entry, &error)) {
        std::fprintf(stderr, "make_seeds: %s\n", error.c_str());
        return 1;
      }
      Put("fuzz_delta_entry", "patches" + std::to_string(count), entry);
    }
  }

  // INI files: those the host reader is held to Windows' own with.
  n = 0;
  for (const ini_cases::File& file : ini_cases::Files()) Put("fuzz_ini", "case" + std::to_string(n++), file.content);
  Put("fuzz_ini", "script", "SETUP=GameTitle\r\n" + script);

  Put("fuzz_list_item", "plain", "a.dat, b.dat ,c.dat\r\nd");
  Put("fuzz_list_item", "discs", "1:movie\\op,2:extra,x:y, ,z");
  Put("fuzz_list_item", "long", std::string(300, 'a') + ",b");

  Put("fuzz_install_settings", "setup.ini",
      "[SETUP]\r\nCompanyName=Maker\r\nGameTitle=The Game\r\nGameDir=TheGame\r\nGameExe=game.exe\r\n"
      "UninstExe=uninst.exe\r\nSetupBmp=a.bmp\r\nInstallSelects=2\r\nSelect0=Full,4000000,1\r\n"
      "Select1=Small,100,2\r\nShortcuts=1\r\nShortcut0=Game,game.exe\r\nGameClass=GameWindow\r\n"
      "DiskCheckFile1=DISC1.CHK\r\nDiskCheckFile2=DISC2.CHK\r\n");
  Put("fuzz_update_script", "update.ini", script);

  n = 0;
  for (int i = 2; i < argc; ++i) {
    const std::vector<uint8_t> bytes = FileBytes(argv[i]);
    if (bytes.empty()) continue;
    Put("fuzz_pe_read", "image" + std::to_string(n), bytes);
    Put("fuzz_pe_embed", "image" + std::to_string(n++), bytes);
  }
  if (n == 0) Put("fuzz_pe_read", "mz", "MZ");

  // Stubs made here, so that the writer has seeds without the mingw tree: both kinds bare,
  // and with a tree that already carries a package, a second language of it, named types
  // and names, a duplicate and a code page.
  const std::vector<PeResource> tree = {
      Resource(PeResourceKey::Name(u"UPDATE"), PeResourceKey::Id(102), 1041, "old package", 932),
      Resource(PeResourceKey::Name(u"UPDATE"), PeResourceKey::Id(102), 1033, "another language"),
      Resource(PeResourceKey::Name(u"AB"), PeResourceKey::Name(u"ZED"), 0, "named"),
      Resource(PeResourceKey::Id(5), PeResourceKey::Id(101), 1041, std::string(200, 'd')),
      Resource(PeResourceKey::Id(24), PeResourceKey::Id(1), 0, "<manifest/>"),
      Resource(PeResourceKey::Id(5), PeResourceKey::Id(101), 1041, "duplicate"),
  };
  for (bool pe32plus : {false, true}) {
    const std::string kind = pe32plus ? "pe32plus" : "pe32";
    const std::vector<uint8_t> bare = SmallImage(pe32plus);
    Put("fuzz_pe_embed", kind + "-bare", bare);
    std::vector<uint8_t> withTree;
    std::string error;
    if (!WritePeResources(bare, tree, &withTree, &error)) {
      std::fprintf(stderr, "make_seeds: %s\n", error.c_str());
      return 1;
    }
    Put("fuzz_pe_embed", kind + "-resources", withTree);
    Put("fuzz_pe_read", kind + "-resources", withTree);
  }

  // Update scripts for the check, each followed by its package's entry names: the sample
  // update of examples/ (with its Japanese entry name in code page 932), the script above,
  // and one with a gap, unknown keys and entries it does not name.
  const auto withNames = [](std::vector<uint8_t> text, const std::vector<std::string>& names) {
    text.push_back(0), text.push_back(0);
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) text.push_back(0);
      text.insert(text.end(), names[i].begin(), names[i].end());
    }
    return text;
  };
  const std::vector<uint8_t> sample = FileBytes(std::string(EXAMPLES_DIR) + "/sample-update/UPDATE.INI");
  if (sample.empty()) {
    std::fprintf(stderr, "make_seeds: no %s/sample-update/UPDATE.INI\n", EXAMPLES_DIR);
    return 1;
  }
  Put("fuzz_script_check", "sample-update", withNames(sample, {"UPDATE.INI", "config.ini", "extra.dat", "readme.txt",
                                                               "script.arc", "\x89\xB9\x8A\x79.dat"}));
  Put("fuzz_script_check", "sample-update-no-names", sample);
  Put("fuzz_script_check", "script", withNames(Bytes(script), {"UPDATE.INI", "a.dat", "b.arc", "save.dat", "only1.dat"}));
  Put("fuzz_script_check", "faults",
      withNames(Bytes("[SETUP]\r\nCompanyName=M\r\nGameTitle=T\r\nGameDir=D\r\n[SETUP]\r\nGameClass=C\r\n"
                      "[UPDATE]\r\nUpdateFile00=x,a.dat\r\nUpdateFile02=b.dat\r\nUpdatefile01=\"c.dat\"\r\n"
                      "CopyFile00=9:\r\nRequiredDiskSpace=-1\r\nOverwriteOnly=yes\r\nUnknown=1\r\n[Other]\r\nk=v\r\n"),
                {"UPDATE.INI", "a.dat", "unused.dat", "A.DAT"}));
  // The same text in the encodings a script file may be in: UTF-8 with and without its
  // mark (星の物語, and a wave dash, which code page 932 cannot hold), UTF-16 LE and BE.
  const std::string utf8 = "[SETUP]\r\nGameTitle=\xE6\x98\x9F\xE3\x81\xAE\xE7\x89\xA9\xE8\xAA\x9E\r\n"
                           "GameDir=\xE3\x80\x9C\r\n";
  Put("fuzz_script_check", "utf8", withNames(Bytes(utf8), {"UPDATE.INI"}));
  Put("fuzz_script_check", "utf8-mark", withNames(Bytes("\xEF\xBB\xBF" + utf8), {"UPDATE.INI"}));
  const std::string ascii = "[SETUP]\r\nGameTitle=\r\n";
  std::string le = "\xFF\xFE", be = "\xFE\xFF";
  for (char c : ascii) le += {c, '\0'}, be += {'\0', c};
  le += std::string("\x1F\x66\x3D\xD8\x00\xDE", 6);  // 星, then U+1F600 as a surrogate pair
  be += std::string("\x66\x1F\xD8\x3D", 4);              // 星, then a surrogate alone
  Put("fuzz_script_check", "utf16le", Bytes(le));
  Put("fuzz_script_check", "utf16be", Bytes(be));
  return 0;
}
