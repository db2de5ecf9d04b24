// The elevated updater and its DLLs: WinMain limits the DLL search to the system folder
// before anything else, and the built program imports nothing but system DLLs (a DLL of
// another name would be searched for beside the program, in the download folder).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "common/session.h"
#include "platform/host/host_control.h"
#include "tests/test_support.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int);

namespace {

class DllSearch : public MachineTest {};

TEST_F(DllSearch, WinMainRestrictsTheSearchBeforeAnythingElse) {
  // No package: the updater stops at its first step, after the restriction.
  EXPECT_EQ(WinMain(host::ProgramInstance(), nullptr, nullptr, 0), 0);
  const auto calls = host::DllSearchCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].flags, DWORD(LOAD_LIBRARY_SEARCH_SYSTEM32));
  EXPECT_EQ(calls[0].coInitializeCalls, 0) << "made before start-up's first call";
  EXPECT_EQ(calls[0].loadLibraryCalls, 0);
  EXPECT_TRUE(host::DllDirectoryCalls().empty()) << "the system folder alone is searched already";
  EXPECT_EQ(host::CoInitializeCalls(), 1);
  ASSERT_EQ(host::MessageBoxes().size(), 1u);
  EXPECT_EQ(host::MessageBoxes()[0].text, "UPDATE.QPK not found");
}

TEST_F(DllSearch, OlderSystemsTakeTheCurrentFolderOutOfTheSearch) {
  // Without SetDefaultDllDirectories (before Windows 8 and its update), SetDllDirectoryW
  // with an empty string, before anything else; without either the updater still runs.
  for (bool setDirectoryFound : {true, false}) {
    SCOPED_TRACE(setDirectoryFound ? "SetDllDirectoryW found" : "neither function found");
    TearDown();
    SetUp();
    host::SetSetDefaultDllDirectoriesFound(false);
    host::SetSetDllDirectoryFound(setDirectoryFound);
    EXPECT_EQ(WinMain(host::ProgramInstance(), nullptr, nullptr, 0), 0);
    EXPECT_TRUE(host::DllSearchCalls().empty());
    const auto calls = host::DllDirectoryCalls();
    ASSERT_EQ(calls.size(), setDirectoryFound ? 1u : 0u);
    if (setDirectoryFound) {
      EXPECT_EQ(calls[0].path, L"");
      EXPECT_EQ(calls[0].coInitializeCalls, 0) << "made before start-up's first call";
      EXPECT_EQ(calls[0].loadLibraryCalls, 0);
    }
    ASSERT_EQ(host::MessageBoxes().size(), 1u);
    EXPECT_EQ(host::MessageBoxes()[0].text, "UPDATE.QPK not found");
  }
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  if (at + 4 > b.size()) throw std::out_of_range("past the end of the program");
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  if (at + 2 > b.size()) throw std::out_of_range("past the end of the program");
  return uint16_t(b[at] | b[at + 1] << 8);
}

// The names of the DLLs in the import directory of a 32-bit PE image.
std::vector<std::string> ImportedDlls(const std::vector<uint8_t>& image) {
  const uint32_t pe = Le32(image, 0x3C);
  if (Le32(image, pe) != 0x00004550) throw std::runtime_error("no PE signature");
  const uint16_t sections = Le16(image, pe + 6);
  const uint16_t optionalSize = Le16(image, pe + 20);
  const size_t optional = pe + 24;
  if (Le16(image, optional) != 0x10B) throw std::runtime_error("not a 32-bit image");
  const uint32_t importRva = Le32(image, optional + 96 + 8);  // data directory 1
  const size_t table = optional + optionalSize;
  auto offsetOf = [&](uint32_t rva) -> size_t {
    for (uint16_t i = 0; i < sections; ++i) {
      const size_t s = table + 40u * i;
      const uint32_t virtualAddress = Le32(image, s + 12), rawSize = Le32(image, s + 16);
      const uint32_t virtualSize = std::max(Le32(image, s + 8), rawSize);
      if (rva >= virtualAddress && rva < virtualAddress + virtualSize)
        return Le32(image, s + 20) + (rva - virtualAddress);
    }
    throw std::runtime_error("an address outside every section");
  };
  std::vector<std::string> names;
  for (size_t d = offsetOf(importRva);; d += 20) {
    const uint32_t nameRva = Le32(image, d + 12);
    if (nameRva == 0) break;
    const size_t at = offsetOf(nameRva);
    const auto end = std::find(image.begin() + long(at), image.end(), 0);
    names.emplace_back(image.begin() + long(at), end);
  }
  return names;
}

TEST(UpdaterImports, OnlySystemDlls) {
  const std::vector<uint8_t> image = ReadWindowsTreeFile("updater.exe");
  if (image.empty()) return;
  // Every one lives in the system folder; msvcrt.dll is the C runtime Windows ships.
  const std::set<std::string> system = {"kernel32.dll", "user32.dll", "shell32.dll",
                                        "ole32.dll", "advapi32.dll", "msvcrt.dll"};
  const std::vector<std::string> names = ImportedDlls(image);
  EXPECT_GE(names.size(), 1u);
  for (std::string name : names) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    EXPECT_TRUE(system.count(name)) << name << " is not a system DLL";
  }
}

}  // namespace
