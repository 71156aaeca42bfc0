#include "platform/text.h"

#include <gtest/gtest.h>

namespace morvane::text {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnBothEnds) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  dx\r\n", "dx"},
      {"\t\xC2\xA0value\xE3\x80\x80", "value"},  // no-break space, ideographic space
      {"", ""},
      {" \r\n\t", ""},
      {"a b", "a b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Trim(c.in), c.out) << c.in;
  }
}

TEST(Text, Utf8RoundTripsThroughUtf16AndWide) {
  const std::string s = "Espa\xC3\xB1ol \xE2\x80\x94 \xF0\x9F\x8E\xAE";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
  EXPECT_EQ(WideToUtf8(Utf8ToWide(s)), s);
  EXPECT_EQ(Utf8ToUtf16("\xFF"), u"\uFFFD");
}

TEST(Text, CaseInsensitiveComparisons) {
  EXPECT_TRUE(EqualsIgnoreCase("Data/MAP.bin", "data/map.BIN"));
  EXPECT_TRUE(EqualsIgnoreCase("\xC3\x91", "\xC3\xB1"));  // N with tilde
  EXPECT_FALSE(EqualsIgnoreCase("a", "ab"));
  EXPECT_TRUE(StartsWithIgnoreCase("HTTPS://x", "https://"));
  EXPECT_TRUE(EndsWithIgnoreCase("Client.LOG", ".log"));
  EXPECT_FALSE(EndsWithIgnoreCase("log", ".log"));
}

}  // namespace
}  // namespace morvane::text
