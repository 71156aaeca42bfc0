// The launcher's version value: two to four non-negative integer components (major.minor,
// optionally .build and .revision), and the version the running launcher carries. The
// self-update compares it with release manifests and the asset cache keys on it.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::startup {

class Version {
 public:
  // Components must not be negative (std::invalid_argument otherwise).
  Version(std::int32_t major, std::int32_t minor);
  Version(std::int32_t major, std::int32_t minor, std::int32_t build);
  Version(std::int32_t major, std::int32_t minor, std::int32_t build, std::int32_t revision);

  // Two to four dot-separated decimal integers of ASCII digits, each at most 2147483647.
  // Signs, white space, empty components and anything else make it nullopt.
  static std::optional<Version> Parse(std::string_view text);

  std::int32_t Major() const { return parts_[0]; }
  std::int32_t Minor() const { return parts_[1]; }
  // -1 when the version has no such component.
  std::int32_t Build() const { return parts_[2]; }
  std::int32_t Revision() const { return parts_[3]; }
  int ComponentCount() const;

  // The components it has, joined with ".": "2.1", "2.1.3", "2.1.2.0".
  std::string ToString() const;

  // Component by component, major first; a missing component is lower than any present one,
  // so 2.1 < 2.1.0 < 2.1.0.0.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b) = default;
  friend bool operator==(const Version& a, const Version& b) = default;

 private:
  std::array<std::int32_t, 4> parts_;
};

// The version stamped into the running launcher (read once, then remembered); 0.0 when it
// cannot be read. Never fails.
Version CurrentVersion();

}  // namespace morvane::startup
