// Freshness of signed manifests: a signature proves who made a release, not that it is the
// latest. A release number that only grows and an expiry time, both inside the signed text, let
// the launcher refuse a mirror or cache that serves an older release (a rollback) or keeps
// serving the same one forever (a freeze).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::integrity {

// The client manifest's two optional lines, each "<keyword> <value>" after the magic line. They
// carry no "|", so a launcher that knows only entry lines skips them as malformed lines.
inline constexpr std::string_view kSerialKeyword = "@serial";
inline constexpr std::string_view kExpiresKeyword = "@expires";

// Seconds since 1970-01-01T00:00:00Z.
using UtcSeconds = std::int64_t;
// The clock a freshness decision reads; the product passes SystemUtcNow.
using UtcClock = std::function<UtcSeconds()>;

UtcSeconds SystemUtcNow();

struct ManifestFreshness {
  std::optional<std::int64_t> serial;  // 1 to 2^63 - 1
  std::optional<UtcSeconds> expires;
  // A line that names one of the keywords but whose value is not valid, or a keyword given
  // twice. The map is still read (the local integrity check does not judge freshness); an
  // update run refuses such a manifest as invalid.
  bool malformed = false;
};

// "YYYY-MM-DDTHH:MM:SSZ", exactly, a real calendar date and time of day (no leap second).
std::optional<UtcSeconds> ParseUtcTime(std::string_view text);
std::string FormatUtcTime(UtcSeconds time);  // "YYYY-MM-DDTHH:MM:SSZ"
std::string FormatUtcDate(UtcSeconds time);  // "YYYY-MM-DD"

// Decimal digits only, no sign or white space, 1 to 2^63 - 1.
std::optional<std::int64_t> ParseSerial(std::string_view text);

// True for a line (trimmed, without "|") that starts with "@" and then "serial" or "expires" in
// any letter case, whatever follows: a freshness line, which must then be exactly of its form.
// Other "@" words stay free for later formats.
bool IsFreshnessLine(std::string_view line);

// Reads one manifest line (trimmed) into `freshness` when IsFreshnessLine: a line that is not
// exactly "@serial <number>" or "@expires <time>" marks the freshness malformed. False when
// the line is something else, which the manifest ignores.
bool ReadFreshnessLine(std::string_view line, ManifestFreshness& freshness);

// A manifest is valid up to, not including, the second its expiry names.
inline bool HasExpired(UtcSeconds expires, UtcSeconds now) { return expires <= now; }

enum class FreshnessVerdict {
  Accepted,
  Older,    // the installed manifest has a serial, the remote one none or a lower one
  Expired,  // the remote manifest's expiry time is not after `now`
};

// An equal serial is the same release: accepted, so that the run repairs the client.
FreshnessVerdict JudgeFreshness(const ManifestFreshness& remote,
                                std::optional<std::int64_t> installedSerial, UtcSeconds now);

}  // namespace morvane::integrity
