// The temporary folder every test stands on: it goes whole, whatever a test left in it,
// and what a link in it points to is neither removed nor changed.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(TemporaryFolder, GoesWithWhatATestLeftButNotWhatALinkNames) {
  TemporaryFolder outside("outside");
  const std::string target = outside.path() + "/kept.txt";
  std::ofstream(target) << "not the test's";
  ASSERT_EQ(chmod(target.c_str(), 0400), 0);
  std::string path;
  {
    TemporaryFolder folder;
    path = folder.path();
    fs::create_directories(path + "/locked/deeper");
    std::ofstream(path + "/locked/deeper/file.txt") << "x";
    ASSERT_EQ(chmod((path + "/locked/deeper/file.txt").c_str(), 0400), 0);
    ASSERT_EQ(chmod((path + "/locked/deeper").c_str(), 0500), 0);
    ASSERT_EQ(chmod((path + "/locked").c_str(), 0), 0);
    fs::create_symlink(target, path + "/link");
    fs::create_directory_symlink(outside.path(), path + "/folder-link");
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  EXPECT_TRUE(fs::exists(target));
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0400u) << "a link's target keeps its permissions";

  std::optional<TemporaryFolder> kept(std::in_place, "kept");
  const std::string keptPath = kept->path();
  kept->Keep();
  kept.reset();
  EXPECT_TRUE(fs::is_directory(keptPath));
  fs::remove_all(keptPath);
}

}  // namespace
