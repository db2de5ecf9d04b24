// The temporary folder every test stands on: it goes whole, whatever a test left in it,
// and what a link in it points to is neither removed nor changed. And the Windows tree the
// host tests examine: a file it lacks skips a test, or fails it where the tree must be there.
#include <sys/stat.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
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

// An environment variable set (or unset, for null) while the object lives.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnvironment() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(WindowsTree, AMissingFileSkipsUnlessTheTreeMustBeThere) {
  TemporaryFolder tree("windows-tree");
  std::ofstream(tree.path() + "/updater.exe") << "MZ";
  const std::string missing = tree.path() + "/qpk.exe";
  struct Case {
    const char* label;
    const char* required;  // UPDATER_WIN32_REQUIRED
    const char* ci;        // CI
    testing::TestPartResult::Type result;
  } cases[] = {
      {"neither set", nullptr, nullptr, testing::TestPartResult::kSkip},
      {"set to something else", "0", "false", testing::TestPartResult::kSkip},
      {"./run test", "1", nullptr, testing::TestPartResult::kFatalFailure},
      {"CI", nullptr, "true", testing::TestPartResult::kFatalFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ScopedEnvironment required("UPDATER_WIN32_REQUIRED", c.required);
    const ScopedEnvironment ci("CI", c.ci);
    testing::TestPartResultArray results;
    std::string found, absent;
    {
      testing::ScopedFakeTestPartResultReporter reporter(
          testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      found = WindowsTreeFile("updater.exe", tree.path());
      absent = WindowsTreeFile("qpk.exe", tree.path());
    }
    EXPECT_EQ(found, tree.path() + "/updater.exe");
    EXPECT_EQ(absent, "");
    ASSERT_EQ(results.size(), 1) << "one result, for the missing file only";
    EXPECT_EQ(results.GetTestPartResult(0).type(), c.result);
    const std::string message = results.GetTestPartResult(0).message();
    EXPECT_NE(message.find(missing + " is missing"), std::string::npos) << message;
    EXPECT_NE(message.find("./run build"), std::string::npos) << message;
  }
}

}  // namespace
