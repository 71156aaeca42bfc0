/*
 * Pins down the decimal parsers with tables of texts and expected results. ParseDigits takes a
 * whole text of plain digits and an upper limit, TakeDigits takes a number off the front of a
 * view, and ParseInt64 reads a signed number with white space around it. All three report failure
 * as an empty optional, so zero stays a valid result.
 */
#include "platform/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace morvane::platform {
namespace {

constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

TEST(Decimal, DigitsStopAtTheLargestValue) {
  struct Case {
    std::string_view text;
    std::uint64_t max;
    std::optional<std::uint64_t> refused;  // Overflow::Refuse
    std::optional<std::uint64_t> clamped;  // Overflow::Clamp
  } cases[] = {
      {"0", 9, 0, 0},
      {"007", 9, 7, 7},
      {"65535", 65535, 65535, 65535},
      {"65536", 65535, std::nullopt, 65535},
      {"99999999999999999999999", 255, std::nullopt, 255},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max(),
       std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::numeric_limits<std::uint64_t>::max(), std::nullopt,
       std::numeric_limits<std::uint64_t>::max()},
      {"", 9, std::nullopt, std::nullopt},
      {"+1", 9, std::nullopt, std::nullopt},
      {" 1", 9, std::nullopt, std::nullopt},
      {"1 ", 9, std::nullopt, std::nullopt},
      {"99x", 9, std::nullopt, std::nullopt},       // not a number, however large its digits
      {"\xD9\xA1", 9, std::nullopt, std::nullopt},  // an Arabic-Indic digit one
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseDigits(c.text, c.max), c.refused) << c.text;
    // Clamping rescues only a number that is too large: 65536 with a limit of 65535 gives 65535,
    // while 99x stays refused, so the text has to be checked to its end even after the limit is
    // passed.
    EXPECT_EQ(ParseDigits(c.text, c.max, Overflow::Clamp), c.clamped) << c.text;
  }
}

TEST(Decimal, TakeDigitsTakesTheNumberAtTheFrontOnly) {
  struct Case {
    std::string_view text;
    std::uint64_t max;
    std::optional<std::uint64_t> want;
    std::string_view left;
  } cases[] = {
      {"200 OK", 999, 200, " OK"},   {"12-34", 99, 12, "-34"},
      {"255.1", 255, 255, ".1"},     {"256.1", 255, std::nullopt, "256.1"},
      {"-1", 9, std::nullopt, "-1"}, {"", 9, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // A copy, since TakeDigits moves the front of the view it is given. On refusal the view stays
    // whole: 256.1 with a limit of 255 is not cut after 25.
    std::string_view text = c.text;
    EXPECT_EQ(TakeDigits(text, c.max), c.want) << c.text;
    EXPECT_EQ(text, c.left) << c.text;
  }
}

TEST(Decimal, Int64ReadsAsTheUsualIntegerParsing) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"42", 42},
      {" \t42\r\n", 42},
      {"+42", 42},
      {"-42", -42},
      {"-0", 0},
      {"9223372036854775807", kMax64},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", kMin64},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"4 2", std::nullopt},
      {"0x10", std::nullopt},
  };
  // The negative range reaches one further than the positive, so 9223372036854775808 is accepted
  // only with a minus sign.
  for (const Case& c : cases) {
    EXPECT_EQ(ParseInt64(c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace morvane::platform
