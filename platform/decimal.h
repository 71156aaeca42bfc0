// Reading decimal numbers as the launcher's files, manifests, URLs and protocols write them:
// ASCII digits only (never the locale's), with the range checked digit by digit, so that no text
// can overflow or be read as another number.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace morvane::platform {

// What a number past the caller's largest value becomes.
enum class Overflow {
  Refuse,  // no number
  Clamp,   // the largest value: for a setting that is clamped into its range anyway
};

// The ASCII digits at the front of `text`, as a number no larger than `max`, taken off `text`.
// Nothing, and `text` unchanged, when it starts with no digit or the number passes `max`.
std::optional<std::uint64_t> TakeDigits(std::string_view& text, std::uint64_t max);

// `text` when it is ASCII digits only, at least one, as a number no larger than `max`.
std::optional<std::uint64_t> ParseDigits(std::string_view text, std::uint64_t max,
                                         Overflow overflow = Overflow::Refuse);

// A signed 64-bit decimal as the usual integer parsing reads it: white space (space, tab, line
// feed, vertical tab, form feed, carriage return) around it, one leading sign, digits only.
std::optional<std::int64_t> ParseInt64(std::string_view text);

}  // namespace morvane::platform
