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

TEST(Text, SentencesFillTheirNumberedHoles) {
  struct Case {
    const char* pattern;
    std::initializer_list<std::string_view> args;
    const char* out;
  } cases[] = {
      {"retrying in {1}s (attempt {2} of {3})", {"8", "1", "3"}, "retrying in 8s (attempt 1 of 3)"},
      {"{2} before {1}", {"a", "b"}, "b before a"},
      {"missing {2}", {"only one"}, "missing "},  // a hole without an argument stays empty
      {"{{1} and {0} and {x", {"v"}, "{1} and {0} and {x"},
      {"ends with {1", {"v"}, "ends with {1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FillHoles(c.pattern, c.args), c.out) << c.pattern;
  }
  constexpr Text kSample{"{1} of {2}", "{1} de {2}"};
  EXPECT_EQ(kSample.Format(false, {"1", "3"}), "1 of 3");
  EXPECT_EQ(kSample.Format(true, {"1", "3"}), "1 de 3");
}

}  // namespace
}  // namespace morvane::text
