// Writes the seed corpora of the fuzz targets, made with the project's own packer and
// encoder: `make_seeds OUT [PE-FILE...]` fills OUT/<target>/ with a few inputs each.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "packer/lz_encode.h"
#include "packer/package_writer.h"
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
    std::ifstream in(argv[i], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!bytes.empty()) Put("fuzz_pe_read", "image" + std::to_string(n++), bytes);
  }
  if (n == 0) Put("fuzz_pe_read", "mz", "MZ");
  return 0;
}
