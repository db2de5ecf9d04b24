// The one conversion by the C library's iconv (posix_iconv/iconv_convert.h).
#include <gtest/gtest.h>

#include <string>

#include "posix_iconv/iconv_convert.h"

namespace {

TEST(ConvertWithIconv, ConvertsWholeTextsOfAnyLength) {
  std::string out;
  ASSERT_TRUE(ConvertWithIconv("CP932", "UTF-8", "ソース表", &out));
  EXPECT_EQ(out, "\x83\x5C\x81\x5B\x83\x58\x95\x5C");
  // Longer than one block of the conversion: nothing is cut.
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "表";
  ASSERT_TRUE(ConvertWithIconv("CP932", "UTF-8", many, &out));
  EXPECT_EQ(out.size(), 2000u);
  ASSERT_TRUE(ConvertWithIconv("UTF-16LE", "CP932", "A\x95\x5C", &out));
  EXPECT_EQ(out, std::string("A\0\x68\x88", 4));
  ASSERT_TRUE(ConvertWithIconv("UTF-8", "CP932", "", &out));
  EXPECT_EQ(out, "");
}

TEST(ConvertWithIconv, IsStrictAndLeavesTheOutputAloneOnFailure) {
  std::string out = "before";
  EXPECT_FALSE(ConvertWithIconv("CP1252", "UTF-8", "表", &out));  // no form in 1252
  EXPECT_EQ(out, "before");
  EXPECT_FALSE(ConvertWithIconv("UTF-8", "CP932", "ab\x95", &out));  // ends inside a character
  EXPECT_EQ(out, "before");
  EXPECT_FALSE(ConvertWithIconv("UTF-16LE", "UTF-8", "\xC0\xAF", &out));  // malformed
  EXPECT_EQ(out, "before");
  EXPECT_FALSE(ConvertWithIconv("NO-SUCH-ENCODING", "UTF-8", "a", &out));
  EXPECT_EQ(out, "before");
}

}  // namespace
