/*
 * Turns version numbers and dotted text into a comparable value, and that value back into text.
 * Parsing splits at the dots, collects up to four parts and hands them to the constructor for that
 * count. Unused slots hold -1, which both the component count and the defaulted comparison rely
 * on.
 */
#include "startup/version.h"

#include <limits>
#include <stdexcept>

#include "platform/decimal.h"
#include "platform/version_info.h"

namespace morvane::startup {
namespace {

// Lower than any component Checked lets through, so 2.1, stored as {2, 1, -1, -1}, sorts before
// 2.1.0, stored as {2, 1, 0, -1}.
constexpr std::int32_t kMissing = -1;

std::int32_t Checked(std::int32_t component) {
  if (component < 0) {
    throw std::invalid_argument("a version component must not be negative");
  }
  return component;
}

// One component: ASCII digits only, at least one, no larger than int32 allows.
std::optional<std::int32_t> ParseComponent(std::string_view text) {
  const auto value = platform::ParseDigits(
      text, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()));
  if (!value) {
    return std::nullopt;
  }
  // The bound given to ParseDigits keeps this narrowing cast lossless.
  return static_cast<std::int32_t>(*value);
}

}  // namespace

Version::Version(std::int32_t major, std::int32_t minor)
    : parts_{Checked(major), Checked(minor), kMissing, kMissing} {}

Version::Version(std::int32_t major, std::int32_t minor, std::int32_t build)
    : parts_{Checked(major), Checked(minor), Checked(build), kMissing} {}

Version::Version(std::int32_t major, std::int32_t minor, std::int32_t build, std::int32_t revision)
    : parts_{Checked(major), Checked(minor), Checked(build), Checked(revision)} {}

std::optional<Version> Version::Parse(std::string_view text) {
  std::array<std::int32_t, 4> parts{kMissing, kMissing, kMissing, kMissing};
  size_t count = 0;
  size_t start = 0;
  // Runs once per piece, and an empty piece counts: "2.1." yields "2", "1" and "", and the last
  // one is refused.
  while (true) {
    const size_t dot = text.find('.', start);
    const auto piece =
        text.substr(start, dot == std::string_view::npos ? text.size() - start : dot - start);
    // Stops a fifth piece, as in "1.2.3.4.5", before it could be written past the array.
    if (count == parts.size()) {
      return std::nullopt;
    }
    const auto value = ParseComponent(piece);
    if (!value) {
      return std::nullopt;
    }
    parts[count++] = *value;
    if (dot == std::string_view::npos) {
      break;
    }
    start = dot + 1;
  }
  switch (count) {
    case 2:
      return Version(parts[0], parts[1]);
    case 3:
      return Version(parts[0], parts[1], parts[2]);
    case 4:
      return Version(parts[0], parts[1], parts[2], parts[3]);
    // Reached with one part, as for "7".
    default:
      return std::nullopt;
  }
}

int Version::ComponentCount() const {
  int n = 0;
  while (n < static_cast<int>(parts_.size()) && parts_[static_cast<size_t>(n)] != kMissing) {
    ++n;
  }
  return n;
}

std::string Version::ToString() const {
  std::string out = std::to_string(parts_[0]);
  for (int i = 1; i < ComponentCount(); ++i) {
    out += '.';
    out += std::to_string(parts_[static_cast<size_t>(i)]);
  }
  return out;
}

Version CurrentVersion() {
  // The loaded image's stamp cannot change while the process runs, so one read is enough.
  static const Version current = [] {
    // Also catches what Checked throws for a negative number in the stamp.
    try {
      if (const auto numbers = platform::CurrentExecutableVersionNumbers()) {
        return Version((*numbers)[0], (*numbers)[1], (*numbers)[2], (*numbers)[3]);
      }
    } catch (...) {
      // Unreadable counts as no version.
    }
    return Version(0, 0);
  }();
  return current;
}

}  // namespace morvane::startup
