#include "tests/test_support.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "app/wizard.h"
#include "common/helpers.h"
#include "common/session.h"
#include "package/package.h"
#include "platform/host/host_control.h"
#include "posix_iconv/iconv_convert.h"

namespace fs = std::filesystem;

std::string Sjis(const std::string& utf8) { return InEncoding(utf8, "CP932"); }

std::string InEncoding(const std::string& utf8, const char* encoding) {
  std::string out;
  if (!ConvertWithIconv(encoding, "UTF-8", utf8, &out)) {
    ADD_FAILURE() << "the C library cannot convert to " << encoding << ": " << utf8;
  }
  return out;
}

std::u16string Utf16(const std::string& utf8) {
  const std::string bytes = InEncoding(utf8, "UTF-16LE");
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) units += char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
  return units;
}

std::vector<uint8_t> BytesOf(const std::string& text) { return {text.begin(), text.end()}; }
std::string TextOf(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  // The standard fixes this generator's sequence, so a seed gives the same bytes on each system.
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = uint8_t(random());
  return bytes;
}

std::vector<uint8_t> TextLikeBytes(size_t size, uint32_t seed) {
  static const char* words[] = {"the ", "game ", "update ", "file ", "data ", "save ",
                                "\x83\x51\x81\x5B\x83\x80 ", "config ", "\r\n", "version ",
                                "1.02 ", "bgm ", "scene ", "=", "[SETUP]\r\n"};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) text += words[random() % (sizeof words / sizeof *words)];
  // The last word may run past the size and is cut, even in the middle of a two-byte character.
  text.resize(size);
  return BytesOf(text);
}

std::vector<std::string> BoxTexts() {
  std::vector<std::string> texts;
  for (const auto& box : host::MessageBoxes()) texts.push_back(box.text);
  return texts;
}

std::vector<std::string> BoxFirstLines() {
  std::vector<std::string> lines;
  for (const auto& box : host::MessageBoxes()) lines.push_back(box.text.substr(0, box.text.find("\r\n")));
  return lines;
}

std::string EnabledButtons(HWND wizard) {
  // Back, Next and Abort in this order: "BN-" means that only Abort is disabled.
  return std::string(host::ControlEnabled(wizard, ControlBack) ? "B" : "-") +
         (host::ControlEnabled(wizard, ControlNext) ? "N" : "-") +
         (host::ControlEnabled(wizard, ControlAbort) ? "A" : "-");
}

std::vector<uint8_t> BuildPackage(const std::vector<PackerEntry>& entries, bool compressDirectory) {
  PackOptions options;
  options.compressDirectory = compressDirectory;
  std::vector<uint8_t> image;
  std::string error;
  EXPECT_TRUE(WritePackage(entries, options, &image, &error)) << error;
  return image;
}

namespace {

bool WindowsTreeRequired() {
  const char* required = std::getenv("UPDATER_WIN32_REQUIRED");
  const char* ci = std::getenv("CI");
  return (required != nullptr && std::strcmp(required, "1") == 0) ||
         (ci != nullptr && std::strcmp(ci, "true") == 0);
}

// GTEST_SKIP and FAIL return from the function they are in: these hold them.
void SkipTest(const std::string& why) { GTEST_SKIP() << why; }
void FailTest(const std::string& why) { FAIL() << why; }

}  // namespace

std::string WindowsTreeFile(const std::string& name) {
  return WindowsTreeFile(name, UPDATER_WIN32_DIR);
}

std::string WindowsTreeFile(const std::string& name, const std::string& folder) {
  const std::string path = folder + "/" + name;
  if (fs::is_regular_file(path)) return path;
  const std::string missing = path +
                              " is missing: build the Windows tree first (./run build), or "
                              "point UPDATER_WIN32_DIR at one";
  if (WindowsTreeRequired()) {
    FailTest(missing + "; the tree must be there here (UPDATER_WIN32_REQUIRED=1 or CI=true)");
  } else {
    SkipTest(missing);
  }
  return "";
}

std::vector<uint8_t> ReadWindowsTreeFile(const std::string& name) {
  const std::string path = WindowsTreeFile(name);
  if (path.empty()) return {};
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (!in || bytes.empty()) {
    FailTest(path + " cannot be read, or is empty");
    return {};
  }
  return bytes;
}

TemporaryFolder::TemporaryFolder(const std::string& prefix, const std::string& under) {
  const char* tmp = std::getenv("TMPDIR");
  // An explicit folder wins, then TMPDIR if it is set and not empty, then /tmp.
  const std::string base = !under.empty() ? under : tmp && *tmp ? tmp : "/tmp";
  std::string pattern = base + "/" + prefix + "-XXXXXX";
  // mkdtemp writes the final name into the pattern. If it fails, path_ stays empty, which
  // MachineTest::SetUp checks and the destructor skips.
  if (!mkdtemp(pattern.data())) {
    ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
    return;
  }
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  if (path_.empty() || kept_) return;
  // A test may leave folders without write or search permission: give them back first.
  std::error_code ignored;
  // The top folder comes first, as the walk could not open it otherwise; each folder below gets
  // its rights before the walk steps into it. Links are left out because the change would reach
  // their target, which may lie outside.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    if (!it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  std::error_code error;
  fs::remove_all(path_, error);
  if (error) ADD_FAILURE() << "cannot remove " << path_ << ": " << error.message();
}

ScopedSystemCodePage::ScopedSystemCodePage(UINT codePage) { host::SetSystemCodePage(codePage); }

// Sets 932 whatever was in force before, so an inner object does not bring back an outer one's
// code page.
ScopedSystemCodePage::~ScopedSystemCodePage() { host::SetSystemCodePage(932); }

void MachineTest::SetUp() {
  folder_.emplace("updater-test");
  root_ = folder_->path();
  // With an empty root the next line would create /c/TEMP at the top of the host's own file
  // system.
  ASSERT_FALSE(root_.empty());
  fs::create_directories(root_ + "/c/TEMP");
  host::Reset();
  host::SetDrive('C', host::DriveKind::Fixed, root_ + "/c");
  ResetUpdateSession();
  ForgetFreeSpaceFunction();
}

void MachineTest::TearDown() {
  // Released first, while the session still refers to the package. The folder goes last, as it
  // holds the machine's files.
  ReleaseOpenedPackage();
  ResetUpdateSession();
  host::Reset();
  folder_.reset();
}

std::string MachineTest::HostOf(const std::string& windowsPath) const {
  return host::HostPath(windowsPath);
}

void MachineTest::WriteFileAt(const std::string& windowsPath, const std::string& content) {
  const std::string path = HostOf(windowsPath);
  ASSERT_FALSE(path.empty()) << windowsPath;
  std::ofstream(path, std::ios::binary) << content;
}

std::string MachineTest::ReadFileAt(const std::string& windowsPath) const {
  std::ifstream in(HostOf(windowsPath), std::ios::binary);
  // A file that does not exist reads as empty; ExistsAt tells the two apart.
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool MachineTest::ExistsAt(const std::string& windowsPath) const {
  const std::string path = HostOf(windowsPath);
  return !path.empty() && fs::exists(path);
}

void MachineTest::MakeFolderAt(const std::string& windowsPath) {
  fs::create_directories(HostOf(windowsPath));
}

uint64_t MachineTest::LastWriteAt(const std::string& windowsPath) const {
  HANDLE f = CreateFileA(windowsPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(f, INVALID_HANDLE_VALUE) << windowsPath;
  FILETIME w{};
  GetFileTime(f, nullptr, nullptr, &w);
  CloseHandle(f);
  return (uint64_t(w.dwHighDateTime) << 32) | w.dwLowDateTime;
}

std::vector<std::string> MachineTest::ListFolder(const std::string& windowsPath) const {
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(HostOf(windowsPath))) {
    names.push_back(entry.path().filename().string());
  }
  // The order of a directory walk is unspecified, and tests compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

void MachineTest::LoadPackage(std::vector<uint8_t> image) {
  // Moved into the member first, so the pointer handed on stays valid after this function returns.
  image_ = std::move(image);
  ASSERT_EQ(UsePackage(image_.data(), uint32_t(image_.size())), 1);
}

void InstalledGameTest::SetUp() {
  MachineTest::SetUp();
  MakeFolderAt("C:\\Game");
  host::SetRegistryString(kGameKey, "InstPath", "C:\\Game");
  host::SetRegistryString(kGameKey, "DataPath", "C:\\users\\player\\Save");
  host::SetRegistryDword(kGameKey, "InstMode", 0);
  WriteFileAt("C:\\Game\\SETUP.INI",
              "[SETUP]\r\nCompanyName=Maker\r\nGameTitle=The Game\r\nGameDir=TheGame\r\n"
              "GameExe=game.exe\r\nUninstExe=uninst.exe\r\nSetupBmp=a.bmp\r\nInstallSelects=0\r\n"
              "Shortcuts=0\r\nGameClass=GameWindow\r\n");
}

bool CapAddressSpace(uint64_t extraBytes) {
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + rlim_t(extraBytes);
  const rlimit cap = {limit, limit};
  return setrlimit(RLIMIT_AS, &cap) == 0;
}
