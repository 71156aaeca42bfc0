#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include "tests/support/test_support.h"

namespace morvane::platform {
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

// Every decoder refuses what is not UTF-8 in the same way: each byte that starts no valid
// sequence becomes one U+FFFD, so an overlong "/" or "." never turns into a separator or a
// dot, and the bytes after a cut sequence are read again on their own. The valid rows sit on
// the edges of each length and around the surrogates.
TEST(Text, InvalidUtf8DecodesToReplacementsAndNeverToWhatItEncodesOverlong) {
  struct Case {
    const char* name;
    std::string in;
    std::u16string out;
  };
  const std::u16string r = u"\uFFFD";
  const Case cases[] = {
      {"overlong / in two bytes",
       "a\xC0\xAF"
       "b",
       u"a" + r + r + u"b"},
      {"overlong . in two bytes", "\xC0\xAE", r + r},
      {"overlong / in three bytes", "\xE0\x80\xAF", r + r + r},
      {"overlong / in four bytes", "\xF0\x80\x80\xAF", r + r + r + r},
      {"overlong U+007F", "\xC1\xBF", r + r},
      {"overlong U+07FF", "\xE0\x9F\xBF", r + r + r},
      {"overlong U+FFFF", "\xF0\x8F\xBF\xBF", r + r + r + r},
      {"first surrogate", "\xED\xA0\x80", r + r + r},
      {"last surrogate", "\xED\xBF\xBF", r + r + r},
      {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"largest four-byte form", "\xF7\xBF\xBF\xBF", r + r + r + r},
      {"five-byte form", "\xF8\x88\x80\x80\x80", r + r + r + r + r},
      {"lone continuation byte", "\x80", r},
      {"cut two-byte sequence at the end", "x\xC3", u"x" + r},
      {"cut three-byte sequence at the end", "\xE2\x82", r + r},
      {"cut four-byte sequence at the end", "\xF0\x9F\x8E", r + r + r},
      {"cut sequence before ASCII",
       "\xE2\x82"
       "A",
       r + r + u"A"},
      {"cut sequence before a valid one", "\xE2\xC3\xB1", r + u"\u00F1"},
      {"U+0080", "\xC2\x80", u"\u0080"},
      {"U+0800", "\xE0\xA0\x80", u"\u0800"},
      {"U+D7FF", "\xED\x9F\xBF", u"\uD7FF"},
      {"U+E000", "\xEE\x80\x80", u"\uE000"},
      {"U+10000", "\xF0\x90\x80\x80", u"\U00010000"},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool valid = c.out.find(u'\uFFFD') == std::u16string::npos;
    EXPECT_EQ(IsValidUtf8(c.in), valid);
    EXPECT_EQ(Utf8ToUtf16(c.in), c.out);
    EXPECT_EQ(WideToUtf8(Utf8ToWide(c.in)), Utf16ToUtf8(c.out));
    // A path made of it is one name: no separator, no parent.
    const std::filesystem::path path = PathFromUtf8(c.in);
    EXPECT_EQ(std::distance(path.begin(), path.end()), 1);
    EXPECT_FALSE(path.has_parent_path());
  }
}

TEST(Text, CaseInsensitiveComparisons) {
  EXPECT_TRUE(EqualsIgnoreCase("Data/MAP.bin", "data/map.BIN"));
  EXPECT_TRUE(EqualsIgnoreCase("\xC3\x91", "\xC3\xB1"));  // N with tilde
  EXPECT_FALSE(EqualsIgnoreCase("a", "ab"));
  EXPECT_TRUE(StartsWithIgnoreCase("HTTPS://x", "https://"));
  EXPECT_TRUE(EndsWithIgnoreCase("Client.LOG", ".log"));
  EXPECT_FALSE(EndsWithIgnoreCase("log", ".log"));
}

// Every character by its simple uppercase mapping, in every script, one character for one.
TEST(Text, LetterCaseIsIgnoredInEveryScriptByTheSimpleUppercaseMapping) {
  struct Case {
    const char* what;
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Ukrainian ghe", "\xD2\x90.txt", "\xD2\x91.txt", true},              // Ґ ґ
      {"Latin Extended Additional", "\xE1\xBA\xA0", "\xE1\xBA\xA1", true},  // Ạ ạ
      {"Latin Extended-B", "\xC6\x8F", "\xC9\x99", true},                   // Ə ə
      {"fullwidth", "\xEF\xBC\xA1", "\xEF\xBD\x81", true},                  // Ａ ａ
      {"Armenian", "\xD4\xB1", "\xD5\xA1", true},                           // Ա ա
      {"Georgian Mtavruli", "\xE1\xB2\x90", "\xE1\x83\x90", true},          // Ა ა
      {"Georgian Asomtavruli", "\xE1\x82\xA0", "\xE2\xB4\x80", true},       // Ⴀ ⴀ
      {"Cherokee", "\xE1\x8E\xA0", "\xEA\xAD\xB0", true},                   // Ꭰ ꭰ
      {"Cherokee small letters above U+13F8", "\xE1\x8F\xB0", "\xE1\x8F\xB8", true},
      {"Greek final sigma and sigma", "\xCF\x82", "\xCF\x83", true},    // ς σ
      {"Greek final sigma and capital", "\xCF\x82", "\xCE\xA3", true},  // ς Σ
      {"Greek with tonos", "\xCE\x86", "\xCE\xAC", true},               // Ά ά
      {"Deseret, outside the BMP", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", true},
      {"title case digraph", "\xC7\x85", "\xC7\x86", true},       // ǅ ǆ
      {"micro sign and Greek mu", "\xC2\xB5", "\xCE\xBC", true},  // µ μ
      // No mapping changes the length: sharp s has no simple uppercase form.
      {"sharp s and capital sharp s", "\xC3\x9F", "\xE1\xBA\x9E", false},  // ß ẞ
      {"sharp s and SS", "\xC3\x9F", "SS", false},
      {"ligature ff and FF", "\xEF\xAC\x80", "FF", false},
      // Mappings by lower case alone are not the rule.
      {"Kelvin sign and k", "\xE2\x84\xAA", "k", false},
      {"capital I with dot and i", "\xC4\xB0", "i", false},
      // No non-ASCII letter passes for an ASCII one.
      {"dotless i and I", "\xC4\xB1", "I", false},
      {"long s and S", "\xC5\xBF", "S", false},
      {"fullwidth A and A", "\xEF\xBC\xA1", "A", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal) << c.what;
    EXPECT_EQ(FoldCase(c.a) == FoldCase(c.b), c.equal) << c.what;
  }
  EXPECT_EQ(FoldCase("Data/MAP.Bin"), "data/map.bin");  // ASCII folds to lower case
  EXPECT_EQ(FoldCase("x\xFF\xC3"), "x\xFF\xC3");        // undecodable bytes stay
  EXPECT_TRUE(StartsWithIgnoreCase("\xD2\x91\xD2\x91/a", "\xD2\x90\xD2\x90/"));
  EXPECT_TRUE(EndsWithIgnoreCase("a.\xE1\x83\x90", ".\xE1\xB2\x90"));
}

// The committed table is what the generator makes from the installed Unicode data.
TEST(Text, CaseTableMatchesItsGenerator) {
  const char* data = "/usr/share/unicode/UnicodeData.txt";
  if (test::kWindows || !std::filesystem::exists(data)) {
    GTEST_SKIP() << "no Unicode data here (Debian package unicode-data)";
  }
  const test::TempDir dir;
  const auto out = dir / "case_table.inc";
  const std::string command = "python3 '" + test::SourcePath("scripts/gen-case-table.py").string() +
                              "' '" + data + "' '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(test::ReadFileText(out),
            test::ReadFileText(test::SourcePath("platform/case_table.inc")))
      << "run scripts/gen-case-table.py and commit platform/case_table.inc";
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
}  // namespace morvane::platform
