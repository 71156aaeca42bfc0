#include "integrity/freshness.h"

#include <chrono>
#include <limits>

#include "platform/decimal.h"
#include "platform/text.h"

namespace morvane::integrity {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool IsLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// The digits at [at, at + count) as a number, or -1 when one is not a digit.
int Digits(std::string_view s, std::size_t at, std::size_t count) {
  const auto value = platform::ParseDigits(s.substr(at, count), 9999);
  return value ? static_cast<int>(*value) : -1;
}

void PutPadded(std::string& out, std::int64_t value, int width) {
  const std::string digits = std::to_string(value);
  for (auto n = static_cast<int>(digits.size()); n < width; ++n) {
    out += '0';
  }
  out += digits;
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

bool IsInnerSpace(char c) { return c == ' ' || c == '\t'; }

}  // namespace

UtcSeconds SystemUtcNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<UtcSeconds> ParseUtcTime(std::string_view s) {
  if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':' || s[19] != 'Z') {
    return std::nullopt;
  }
  const int year = Digits(s, 0, 4);
  const int month = Digits(s, 5, 2);
  const int day = Digits(s, 8, 2);
  const int hour = Digits(s, 11, 2);
  const int minute = Digits(s, 14, 2);
  const int second = Digits(s, 17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  if (static_cast<unsigned>(day) > DaysInMonth(year, static_cast<unsigned>(month))) {
    return std::nullopt;
  }
  return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
             kSecondsPerDay +
         std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
}

std::string FormatUtcDate(UtcSeconds time) {
  const Civil date = CivilFromDays(FloorDiv(time, kSecondsPerDay));
  std::string out;
  PutPadded(out, date.year, 4);
  out += '-';
  PutPadded(out, date.month, 2);
  out += '-';
  PutPadded(out, date.day, 2);
  return out;
}

std::string FormatUtcTime(UtcSeconds time) {
  const std::int64_t inDay = time - FloorDiv(time, kSecondsPerDay) * kSecondsPerDay;
  std::string out = FormatUtcDate(time);
  out += 'T';
  PutPadded(out, inDay / 3600, 2);
  out += ':';
  PutPadded(out, inDay / 60 % 60, 2);
  out += ':';
  PutPadded(out, inDay % 60, 2);
  out += 'Z';
  return out;
}

std::optional<std::int64_t> ParseSerial(std::string_view text) {
  const auto value = platform::ParseDigits(
      text, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  if (!value || *value < 1) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(*value);
}

bool IsFreshnessLine(std::string_view line) {
  if (line.empty() || line.front() != '@') {
    return false;
  }
  const std::string_view word = line.substr(1);
  return platform::StartsWithIgnoreCase(word, kSerialKeyword.substr(1)) ||
         platform::StartsWithIgnoreCase(word, kExpiresKeyword.substr(1));
}

bool ReadFreshnessLine(std::string_view line, ManifestFreshness& freshness) {
  if (!IsFreshnessLine(line)) {
    return false;
  }
  std::size_t wordEnd = 0;
  while (wordEnd < line.size() && !IsInnerSpace(line[wordEnd])) {
    ++wordEnd;
  }
  const std::string_view keyword = line.substr(0, wordEnd);
  std::string_view value = line.substr(wordEnd);
  while (!value.empty() && IsInnerSpace(value.front())) {
    value.remove_prefix(1);
  }
  // "@Serial 11", "@serials", "@serial=11" or a no-break space before the number: meant as a
  // freshness line, and one that cannot be read is never taken as "no serial".
  if (keyword == kSerialKeyword) {
    const std::optional<std::int64_t> serial = ParseSerial(value);
    freshness.malformed = freshness.malformed || !serial || freshness.serial.has_value();
    freshness.serial = serial;
  } else if (keyword == kExpiresKeyword) {
    const std::optional<UtcSeconds> expires = ParseUtcTime(value);
    freshness.malformed = freshness.malformed || !expires || freshness.expires.has_value();
    freshness.expires = expires;
  } else {
    freshness.malformed = true;
  }
  return true;
}

FreshnessVerdict JudgeFreshness(const ManifestFreshness& remote,
                                std::optional<std::int64_t> installedSerial, UtcSeconds now) {
  if (installedSerial && (!remote.serial || *remote.serial < *installedSerial)) {
    return FreshnessVerdict::Older;
  }
  if (remote.expires && HasExpired(*remote.expires, now)) {
    return FreshnessVerdict::Expired;
  }
  return FreshnessVerdict::Accepted;
}

}  // namespace morvane::integrity
