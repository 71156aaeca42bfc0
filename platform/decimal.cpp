/*
 * Parses decimal text through one digit loop, Read, which reports the digit count separately from
 * the value. TakeDigits uses that count to cut a number off the front, while ParseDigits demands
 * that it cover the whole text. ParseInt64 strips white space and a sign, then leaves the
 * magnitude to ParseDigits.
 */
#include "platform/decimal.h"

#include <limits>

namespace morvane::platform {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsNumberWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads the digits at the front of `text` up to `max`. `length` is how many digits there are,
// all of them, also past an overflow; `value` is nothing once the number passes `max`.
struct Reading {
  std::size_t length = 0;
  std::optional<std::uint64_t> value;
};

Reading Read(std::string_view text, std::uint64_t max) {
  Reading r;
  std::uint64_t value = 0;
  bool over = false;
  for (; r.length < text.size() && IsDigit(text[r.length]); ++r.length) {
    const auto digit = static_cast<std::uint64_t>(text[r.length] - '0');
    // Tests before multiplying, so the sum cannot pass `max`. With max 255 and value 25, digit 5
    // passes because (255 - 5) / 10 is 25, but digit 6 gives 24 and is refused.
    if (!over && value > (max - digit) / 10) {
      over = true;
    }
    if (!over) {
      value = value * 10 + digit;
    }
  }
  if (!over) {
    r.value = value;
  }
  return r;
}

}  // namespace

std::optional<std::uint64_t> TakeDigits(std::string_view& text, std::uint64_t max) {
  const Reading r = Read(text, max);
  if (r.length == 0 || !r.value) {
    return std::nullopt;
  }
  text.remove_prefix(r.length);
  return r.value;
}

std::optional<std::uint64_t> ParseDigits(std::string_view text, std::uint64_t max,
                                         Overflow overflow) {
  const Reading r = Read(text, max);
  if (r.length == 0 || r.length != text.size()) {
    return std::nullopt;
  }
  // Only an all-digit text gets here, so clamping never hides stray characters.
  if (!r.value && overflow == Overflow::Clamp) {
    return max;
  }
  return r.value;
}

std::optional<std::int64_t> ParseInt64(std::string_view text) {
  while (!text.empty() && IsNumberWhiteSpace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsNumberWhiteSpace(text.back())) {
    text.remove_suffix(1);
  }
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The negative range reaches one further than the positive. A second sign, as in "+-5", fails
  // here as a non-digit.
  const std::optional<std::uint64_t> magnitude = ParseDigits(text, negative ? kMax + 1 : kMax);
  if (!magnitude) {
    return std::nullopt;
  }
  if (!negative) {
    return static_cast<std::int64_t>(*magnitude);
  }
  // This magnitude does not fit a positive int64_t, so it cannot be converted and negated like the
  // others.
  if (*magnitude == kMax + 1) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return -static_cast<std::int64_t>(*magnitude);
}

}  // namespace morvane::platform
