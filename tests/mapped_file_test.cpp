// A whole file mapped for reading: its bytes, the empty file, and the files it refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "packer/system/mapped_file.h"
#include "tests/test_support.h"

namespace {

TEST(MappedFile, MapsAFileWholeAndNamesTheFileItCannotMap) {
  TemporaryFolder folder("mapped-file");
  const std::string path = folder.path() + "/data.bin", empty = folder.path() + "/empty.bin";
  const std::vector<uint8_t> data = RandomBytes(70000, 41);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  std::ofstream(empty, std::ios::binary).close();

  tool::MappedFile file;
  std::string problem;
  ASSERT_TRUE(file.Open(path, &problem)) << problem;
  ASSERT_EQ(file.size(), data.size());
  EXPECT_EQ(std::vector<uint8_t>(file.data(), file.data() + file.size()), data);
  ASSERT_TRUE(file.Open(empty, &problem)) << problem;
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.size(), 0u);

  for (const std::string& bad : {folder.path() + "/missing.bin", folder.path()}) {
    problem.clear();
    EXPECT_FALSE(file.Open(bad, &problem)) << bad;
    EXPECT_FALSE(file.IsOpen());
    EXPECT_NE(problem.find(bad), std::string::npos) << problem;
  }
}

}  // namespace
