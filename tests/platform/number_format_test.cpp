#include "platform/number_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace morvane::platform {
namespace {

// The digits of a formatted number, with the separators and sign form taken out.
std::string DigitsOf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      out += c;
    }
  }
  return out;
}

// The user's grouping differs between machines; whatever it is, it must keep every digit in
// order, add no decimals, leave numbers below 1000 alone and show negative numbers as such.
TEST(NumberFormat, KeepsEveryDigitWithoutDecimals) {
  const std::int64_t values[] = {0,
                                 7,
                                 999,
                                 1000,
                                 262144,
                                 1234567,
                                 -1,
                                 -1234567,
                                 std::numeric_limits<std::int64_t>::max(),
                                 std::numeric_limits<std::int64_t>::min()};
  for (const std::int64_t v : values) {
    const std::string formatted = FormatGroupedInteger(v);
    std::string expected = std::to_string(v);
    if (v < 0) {
      expected.erase(0, 1);
    }
    EXPECT_EQ(DigitsOf(formatted), expected) << formatted;
    if (v < 0) {
      EXPECT_TRUE(formatted.find('-') != std::string::npos ||
                  formatted.find('(') != std::string::npos)
          << formatted;
    }
    if (v >= 0 && v < 1000) {
      EXPECT_EQ(formatted, std::to_string(v));
    }
  }
}

TEST(NumberFormat, GroupsWithTheUsersSeparator) {
  const std::string formatted = FormatGroupedInteger(1234567);
  if (formatted == "1234567") {
    GTEST_SKIP() << "the user's locale groups no digits here";
  }
  // Every common grouping puts a separator right before the last three digits.
  ASSERT_GT(formatted.size(), 7U);
  EXPECT_EQ(formatted.substr(formatted.size() - 3), "567");
  const char before = formatted[formatted.size() - 4];
  EXPECT_FALSE(before >= '0' && before <= '9') << formatted;
}

}  // namespace
}  // namespace morvane::platform
