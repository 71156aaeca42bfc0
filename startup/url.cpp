/*
 * Splits an absolute URL into its parts and refuses a malformed one instead of repairing it.
 * ParseAbsoluteUrl cuts the text at its delimiters and passes host and port to helpers, whose
 * failure fails the whole parse. An IPv6 literal is turned into eight numbers and back into one
 * canonical text, which lets IsLoopbackHost compare plain strings. Port 0 stands for "none given"
 * throughout.
 */
#include "startup/url.h"

#include <array>

#include "platform/decimal.h"

namespace morvane::startup {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns -1 for anything but a hex digit; ParseIpv6 tests for that before it uses the value.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  c = ToLowerAscii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsHostChar(char c) {
  return IsAsciiLetter(c) || IsDigit(c) || c == '-' || c == '.' || c == '_';
}

// A name of dot-separated non-empty labels; one trailing dot (a fully qualified name) is fine.
bool IsValidRegName(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  std::string_view body = host;
  if (body.back() == '.') body.remove_suffix(1);
  if (body.empty()) return false;
  // Starting as if after a dot makes one test catch both a leading dot and a doubled one.
  char prev = '.';
  for (char c : body) {
    if (!IsHostChar(c)) return false;
    if (c == '.' && prev == '.') return false;
    prev = c;
  }
  // Only one trailing dot was removed above, so "a.." still ends in a dot here and is refused.
  return prev != '.';
}

// Dotted-quad IPv4 inside an IPv6 literal: four decimal parts 0..255 without leading zeros.
bool ParseIpv4Tail(std::string_view s, std::array<std::uint16_t, 8>& groups, size_t at) {
  std::array<unsigned, 4> parts{};
  size_t part = 0;
  size_t i = 0;
  while (part < 4) {
    // i moves past a character only after that character was checked, so it never exceeds s.size()
    // and substr cannot throw.
    std::string_view digits = s.substr(i, 3);
    const size_t available = digits.size();
    const auto value = platform::TakeDigits(digits, 255);
    if (!value) return false;
    // TakeDigits shortens the view by what it consumed, so the difference is the number of digits.
    // "0" is accepted, "01" is not.
    const size_t length = available - digits.size();
    if (length > 1 && s[i] == '0') return false;
    i += length;
    parts[part++] = static_cast<unsigned>(*value);
    if (part < 4) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
  }
  if (i != s.size()) return false;
  groups[at] = static_cast<std::uint16_t>((parts[0] << 8) | parts[1]);
  groups[at + 1] = static_cast<std::uint16_t>((parts[2] << 8) | parts[3]);
  return true;
}

std::optional<std::array<std::uint16_t, 8>> ParseIpv6(std::string_view s) {
  std::array<std::uint16_t, 8> groups{};
  size_t count = 0;
  std::optional<size_t> gap;  // where "::" stands, in groups
  size_t i = 0;
  if (s.substr(0, 2) == "::") {
    gap = 0;
    i = 2;
    if (i == s.size()) return groups;  // "::"
  } else if (!s.empty() && s[0] == ':') {
    return std::nullopt;
  }
  while (i < s.size()) {
    if (count == 8) return std::nullopt;
    const size_t start = i;
    unsigned value = 0;
    // Stops after four digits; a fifth then fails the test for ":" below.
    while (i < s.size() && i - start < 4 && HexValue(s[i]) >= 0) {
      value = value * 16 + static_cast<unsigned>(HexValue(s[i]));
      ++i;
    }
    // The digits just read as hex are discarded and the part is read again from start as decimal.
    if (i < s.size() && s[i] == '.') {
      // An IPv4 tail takes the last two groups.
      if (count > 6 || !ParseIpv4Tail(s.substr(start), groups, count)) return std::nullopt;
      count += 2;
      break;
    }
    if (i == start) return std::nullopt;
    groups[count++] = static_cast<std::uint16_t>(value);
    if (i == s.size()) break;
    if (s[i] != ':') return std::nullopt;
    ++i;
    if (i < s.size() && s[i] == ':') {
      if (gap) return std::nullopt;  // a second "::"
      gap = count;
      ++i;
      if (i == s.size()) break;
    } else if (i == s.size()) {
      return std::nullopt;  // a single trailing ":"
    }
  }
  if (gap) {
    if (count == 8) return std::nullopt;  // "::" must stand for at least one group
    // Groups behind the gap move to the end, last one first so that none is overwritten before it
    // is copied. "1::2:3" has count 3, gap 1 and tail 2: 3 goes to index 7, 2 to index 6, and
    // indexes 1 to 5 become zero.
    const size_t tail = count - *gap;
    for (size_t k = 0; k < tail; ++k) {
      groups[7 - k] = groups[*gap + tail - 1 - k];
    }
    for (size_t k = *gap; k < 8 - tail; ++k) {
      groups[k] = 0;
    }
  } else if (count != 8) {
    return std::nullopt;
  }
  return groups;
}

// Canonical text of RFC 5952: lower-case hex without leading zeros, the first longest run of
// two or more zero groups written as "::".
std::string FormatIpv6(const std::array<std::uint16_t, 8>& g) {
  size_t bestStart = 8, bestLen = 0;
  for (size_t i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && g[j] == 0) ++j;
    // The strict comparison keeps the first of several equally long runs.
    if (j - i > bestLen) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  // An index of 8 is never reached by the loop below, so a single zero group is written as "0".
  if (bestLen < 2) bestStart = 8;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    // No separator is added right after "::", which already ends in a colon.
    if (!out.empty() && out.back() != ':') out += ':';
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (g[i] >> shift) & 0xFu;
      // Leading zeros are skipped, but the last digit is always written, so a zero group still
      // yields "0".
      if (nibble != 0 || started || shift == 0) {
        out += kHex[nibble];
        started = true;
      }
    }
  }
  return out;
}

bool ParseHost(std::string_view text, Url& url) {
  if (!text.empty() && text.front() == '[') {
    if (text.size() < 2 || text.back() != ']') return false;
    const auto groups = ParseIpv6(text.substr(1, text.size() - 2));
    if (!groups) return false;
    url.host = FormatIpv6(*groups);
    url.hostIsIpv6 = true;
    return true;
  }
  if (!IsValidRegName(text)) return false;
  url.host.clear();
  for (char c : text) url.host += ToLowerAscii(c);
  return true;
}

bool ParsePort(std::string_view text, std::uint16_t& port) {
  const auto value = platform::ParseDigits(text, 65535);
  // Zero is refused because EffectivePort would take it for a missing port.
  if (!value || *value == 0) return false;
  port = static_cast<std::uint16_t>(*value);
  return true;
}

}  // namespace

std::uint16_t Url::EffectivePort() const {
  if (port != 0) return port;
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return 0;
}

std::string Url::HostForUrl() const { return hostIsIpv6 ? "[" + host + "]" : host; }

// The fragment is left out, as it is not part of an HTTP request. An empty query loses its "?".
std::string Url::PathAndQuery() const { return query.empty() ? path : path + "?" + query; }

bool IsLoopbackHost(const Url& url) {
  return url.hostIsIpv6 ? url.host == "::1" : url.host == "localhost" || url.host == "127.0.0.1";
}

std::optional<Url> ParseAbsoluteUrl(std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Some URL readers treat a backslash as "/", which would end the host at a different place.
    if (b <= 0x20 || b == 0x7F || c == '\\') return std::nullopt;
  }
  Url url;
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !IsAsciiLetter(text[0])) {
    return std::nullopt;
  }
  for (char c : text.substr(0, colon)) {
    if (!IsAsciiLetter(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    url.scheme += ToLowerAscii(c);
  }
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);

  const size_t authorityEnd = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authorityEnd);
  rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  // The port separator is the last ":" outside an IPv6 literal's brackets.
  std::string_view hostText = authority;
  const size_t bracket = authority.rfind(']');
  const size_t portColon = authority.rfind(':');
  // In "[::1]:8080" the last colon is at 5, behind the bracket at 4, so a port follows. In "[::1]"
  // it is at 2 and belongs to the address.
  if (portColon != std::string_view::npos &&
      (bracket == std::string_view::npos || portColon > bracket)) {
    if (!ParsePort(authority.substr(portColon + 1), url.port)) return std::nullopt;
    hostText = authority.substr(0, portColon);
  }
  // The bracket must end the host text, so "[::1]x" is refused.
  if (bracket != std::string_view::npos && bracket + 1 != hostText.size()) return std::nullopt;
  if (!ParseHost(hostText, url)) return std::nullopt;

  // The fragment is cut off first because a "?" behind "#" belongs to it: "/a#b?c" has no query.
  const size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  const size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  url.path = rest.empty() ? std::string("/") : std::string(rest);
  return url;
}

}  // namespace morvane::startup
