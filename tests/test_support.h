// Shared test fixtures: code page 932 texts, temporary folders, a fresh emulated machine
// per test, packages made with the project's own packer, and what the user sees of the
// emulated desktop.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "packer/lz/package_writer.h"
#include "platform/win32.h"

// The code page 932 bytes of a UTF-8 text, converted by the C library (independent of
// the literals in the updater's code).
std::string Sjis(const std::string& utf8);

// A UTF-8 text in another encoding of the C library's ("UTF-16LE"); fails the test when
// it cannot be converted.
std::string InEncoding(const std::string& utf8, const char* encoding);

// A UTF-8 text in UTF-16, as a wide function takes it; fails the test as InEncoding does.
std::u16string Utf16(const std::string& utf8);

std::vector<uint8_t> BytesOf(const std::string& text);
std::string TextOf(const std::vector<uint8_t>& bytes);

// The system code pages the emulated machine is tried under (Japanese, Simplified Chinese,
// Western): our own text must read the same on each.
constexpr UINT kSystemCodePages[] = {932, 936, 1252};

// The emulated system code page is `codePage` while the object lives, 932 after it.
class ScopedSystemCodePage {
 public:
  explicit ScopedSystemCodePage(UINT codePage);
  ~ScopedSystemCodePage();
  ScopedSystemCodePage(const ScopedSystemCodePage&) = delete;
  ScopedSystemCodePage& operator=(const ScopedSystemCodePage&) = delete;
};

// Deterministic data for round trips and packages.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed);
std::vector<uint8_t> TextLikeBytes(size_t size, uint32_t seed);

// What the user sees of the emulated desktop. The cursors by their system ids:
constexpr int kArrowCursor = 32512;  // IDC_ARROW
constexpr int kWaitCursor = 32514;   // IDC_WAIT

// The texts of the message boxes shown so far, in their order.
std::vector<std::string> BoxTexts();
// The same, each cut at its first line break (a failed write's box names the file and the
// cause on the lines after its sentence).
std::vector<std::string> BoxFirstLines();

// The wizard's buttons as the user finds them: "B", "N", "A" for Back, Next and Abort
// when enabled, "-" for each one that is not ("-N-" on the completed page).
std::string EnabledButtons(HWND wizard);

// A package image built by the packer; fails the test when the packer refuses.
std::vector<uint8_t> BuildPackage(const std::vector<PackerEntry>& entries,
                                  bool compressDirectory = true);

// In a child process about to test a bound on memory: caps its address space at what it
// maps now plus `extraBytes`, so that an allocation beyond the bound fails there instead
// of taking the machine's memory. False when the limit cannot be set.
bool CapAddressSpace(uint64_t extraBytes);

// The host tests that examine the programs of the Windows tree (build/win32, or
// UPDATER_WIN32_DIR) find them here. WindowsTreeFile gives the path of `name` in the tree;
// when the tree lacks it, the calling test is skipped with a message that names the file
// and how to build it, and "" is returned. Where the tree must be there, because the
// environment says so (UPDATER_WIN32_REQUIRED=1, which ./run test sets, or CI=true), a
// missing file fails the test instead (fatally), so that a broken Windows build can never
// pass as skipped tests. On "", the caller returns at once; a fixture's SetUp may call it,
// as the test body then does not run.
std::string WindowsTreeFile(const std::string& name);
// The same in the tree `folder`.
std::string WindowsTreeFile(const std::string& name, const std::string& folder);
// The bytes of WindowsTreeFile(name); empty after the skip or failure of a missing file,
// and after a failure when the file cannot be read or is empty.
std::vector<uint8_t> ReadWindowsTreeFile(const std::string& name);

// A new empty host folder, PREFIX-XXXXXX below $TMPDIR (else /tmp), removed with
// everything in it when the object goes, read-only files and folders included (links are
// removed, never followed). A folder that cannot be removed fails the test.
class TemporaryFolder {
 public:
  // In TMPDIR (default /tmp), or in the folder `under` when it is given.
  explicit TemporaryFolder(const std::string& prefix = "updater-test", const std::string& under = "");
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& path() const { return path_; }
  // Leaves the folder in place when the object goes, for a look at what a run left.
  void Keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

// Each test gets a fresh emulated machine: drive C: is an empty temporary folder, the
// temporary folder is C:\TEMP\ (created), the session is at its process-start state.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Host path of a Windows path on the emulated machine.
  std::string HostOf(const std::string& windowsPath) const;
  void WriteFileAt(const std::string& windowsPath, const std::string& content);
  std::string ReadFileAt(const std::string& windowsPath) const;
  bool ExistsAt(const std::string& windowsPath) const;
  void MakeFolderAt(const std::string& windowsPath);
  // Names in a folder, sorted.
  std::vector<std::string> ListFolder(const std::string& windowsPath) const;
  // The file's last-write time (a FILETIME value), read through the emulated system.
  uint64_t LastWriteAt(const std::string& windowsPath) const;

  // Opens `image` as the session's package (kept alive by the fixture).
  void LoadPackage(std::vector<uint8_t> image);

  std::optional<TemporaryFolder> folder_;  // made by SetUp, removed by TearDown
  std::string root_;                       // host folder of the whole machine
  std::vector<uint8_t> image_;
};

// A game installed as start-up expects to find it: the registry record under kGameKey
// (InstPath C:\Game, DataPath C:\Save, InstMode 0) and C:\Game\SETUP.INI with every key
// the settings layer requires. The package and the script are each test's own.
class InstalledGameTest : public MachineTest {
 protected:
  static constexpr char kGameKey[] = "Software\\Maker\\TheGame";
  void SetUp() override;
};
