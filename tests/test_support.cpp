#include "tests/test_support.h"

#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "common/session.h"
#include "package/package.h"
#include "platform/host/host_control.h"

namespace fs = std::filesystem;

std::string Sjis(const std::string& utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == (iconv_t)-1) {
    ADD_FAILURE() << "the C library cannot convert to CP932";
    return {};
  }
  std::string in = utf8, out(utf8.size() * 2 + 4, '\0');
  char* inPtr = in.data();
  char* outPtr = out.data();
  size_t inLeft = in.size(), outLeft = out.size();
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == size_t(-1)) {
    ADD_FAILURE() << "not convertible to CP932: " << utf8;
  }
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

std::vector<uint8_t> BytesOf(const std::string& text) { return {text.begin(), text.end()}; }
std::string TextOf(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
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
  text.resize(size);
  return BytesOf(text);
}

std::vector<uint8_t> BuildPackage(const std::vector<PackerEntry>& entries, bool compressDirectory) {
  PackOptions options;
  options.compressDirectory = compressDirectory;
  std::vector<uint8_t> image;
  std::string error;
  EXPECT_TRUE(WritePackage(entries, options, &image, &error)) << error;
  return image;
}

void MachineTest::SetUp() {
  char pattern[] = "/tmp/updater-test-XXXXXX";
  const char* made = mkdtemp(pattern);
  ASSERT_NE(made, nullptr);
  root_ = made;
  fs::create_directories(root_ + "/c/TEMP");
  host::Reset();
  host::SetDrive('C', host::DriveKind::Fixed, root_ + "/c");
  ResetUpdateSession();
  ForgetFreeSpaceFunction();
}

void MachineTest::TearDown() {
  ReleaseOpenedPackage();
  ResetUpdateSession();
  host::Reset();
  // Read-only files and folders must not stop the clean-up.
  std::error_code ignored;
  for (auto& entry : fs::recursive_directory_iterator(root_, ignored)) {
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(root_, ignored);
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

std::vector<std::string> MachineTest::ListFolder(const std::string& windowsPath) const {
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(HostOf(windowsPath))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void MachineTest::LoadPackage(std::vector<uint8_t> image) {
  image_ = std::move(image);
  ASSERT_EQ(UsePackage(image_.data(), uint32_t(image_.size())), 1);
}
