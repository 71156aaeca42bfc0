/*
 * Pins down how version text is parsed, printed and ordered, and what the constructor accepts.
 * Parsing and ordering run over tables, so a new case is one more row. Parse hands back an
 * optional: the parsing tests check it first, while the ordering tests dereference it at once and
 * so need rows that parse.
 */
#include "startup/version.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/test_support.h"

namespace morvane::startup {
namespace {

// A component missing from the text reads as -1, so "2.1" stays distinct from "2.1.0", whose build
// is 0. 2147483647 is the largest int32 and must still be accepted.
TEST(Version, ParsesTwoToFourComponents) {
  struct Case {
    const char* text;
    int count;
    std::int32_t major, minor, build, revision;
    const char* printed;
  } cases[] = {
      {"2.1", 2, 2, 1, -1, -1, "2.1"},
      {"2.1.3", 3, 2, 1, 3, -1, "2.1.3"},
      {"2.1.2.0", 4, 2, 1, 2, 0, "2.1.2.0"},
      {"0.0", 2, 0, 0, -1, -1, "0.0"},
      {"02.001.0", 3, 2, 1, 0, -1, "2.1.0"},  // leading zeros are digits like any other
      {"2147483647.2147483647.0.1", 4, 2147483647, 2147483647, 0, 1, "2147483647.2147483647.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = Version::Parse(c.text);
    // Ends the whole test at the first row that fails, since the lines below dereference v.
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->ComponentCount(), c.count);
    EXPECT_EQ(v->Major(), c.major);
    EXPECT_EQ(v->Minor(), c.minor);
    EXPECT_EQ(v->Build(), c.build);
    EXPECT_EQ(v->Revision(), c.revision);
    EXPECT_EQ(v->ToString(), c.printed);
  }
}

// The NUL check passes a length of 4, because a plain C string would end after "2.1" and parse.
TEST(Version, RejectsAnythingElse) {
  const char* cases[] = {
      "",
      "2",
      ".",
      "2.",
      ".1",
      "2..1",
      "2.1.",
      "2.1.2.0.0",
      "1.2.3.4.5",
      "+2.1",
      "-2.1",
      "2.-1",
      "2.+1",  // signs
      " 2.1",
      "2.1 ",
      "2 .1",
      "2. 1",
      "2.1\n",
      "\t2.1",  // white space
      "2147483648.0",
      "0.2147483648",
      "99999999999999999999.1",  // beyond int32
      "2.1a",
      "a.b",
      "2,1",
      "0x1.2",
      "2.1.2.0-beta",
      "1e3.1",
      "\xD9\xA2.\xD9\xA1",  // Arabic-Indic digits are not ASCII digits
  };
  for (const char* text : cases) {
    EXPECT_FALSE(Version::Parse(text).has_value()) << '"' << text << '"';
  }
  // A NUL inside is not a digit either.
  EXPECT_FALSE(Version::Parse(std::string_view("2.1\0", 4)).has_value());
}

TEST(Version, ComparesComponentsWithMissingOnesLowest) {
  struct Case {
    const char* lower;
    const char* higher;
  } cases[] = {
      {"2.1", "2.1.0"},     {"2.1.0", "2.1.0.0"},   {"2.1", "2.1.0.0"},      {"2.1.2", "2.1.2.0"},
      {"2.1.2.0", "2.1.3"}, {"2.1.2.0", "2.1.3.0"}, {"2.9", "2.10"},         {"2.99.99.99", "3.0"},
      {"0.0", "0.0.0"},     {"2.1.2.9", "2.1.3.0"}, {"1.2147483647", "2.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lower) + " < " + c.higher);
    const auto a = *Version::Parse(c.lower);
    const auto b = *Version::Parse(c.higher);
    EXPECT_LT(a, b);
    EXPECT_GT(b, a);
    EXPECT_NE(a, b);
    EXPECT_FALSE(a >= b);
  }
  EXPECT_EQ(*Version::Parse("2.1.2.0"), Version(2, 1, 2, 0));
  EXPECT_EQ(*Version::Parse("02.1"), Version(2, 1));
  EXPECT_GE(Version(2, 1, 2, 0), *Version::Parse("2.1.2.0"));
}

TEST(Version, ConstructsWithTheComponentsGiven) {
  EXPECT_EQ(Version(2, 1).ToString(), "2.1");
  EXPECT_EQ(Version(2, 1, 3).ToString(), "2.1.3");
  EXPECT_EQ(Version(2, 1, 2, 0).ToString(), "2.1.2.0");
  // -1 is what an absent component reads as, yet it is refused as an argument.
  EXPECT_THROW(Version(-1, 0), std::invalid_argument);
  EXPECT_THROW(Version(1, 0, 0, -1), std::invalid_argument);
}

TEST(Version, CurrentVersionIsTheBuildsOwn) {
  const Version current = startup::CurrentVersion();
  if constexpr (test::kWindows) {
    // The test program carries no version resource: unreadable counts as 0.0. The launcher
    // executable's own stamp is checked by the launcher tests.
    EXPECT_EQ(current, Version(0, 0));
    EXPECT_EQ(current.ToString(), "0.0");
  } else {
    // This literal has to follow the version of the build.
    EXPECT_EQ(current, Version(2, 1, 2, 0));
  }
}

}  // namespace
}  // namespace morvane::startup
