// The one parser for absolute URLs that every part of the launcher uses (endpoint rules,
// HTTP requests, links opened in the browser), so all of them agree on what a URL names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::startup {

struct Url {
  std::string scheme;  // lower case, without ":"
  // Lower case. An IPv6 literal is kept without its brackets, in its canonical text
  // ("[0:0::1]" gives "::1"), so a comparison with a known address is a plain string compare.
  std::string host;
  bool hostIsIpv6 = false;
  std::uint16_t port = 0;  // 0 when the URL names no port
  std::string path;        // as written, starting with "/"; "/" when the URL has none
  std::string query;       // after "?", without it; empty when there is none
  std::string fragment;    // after "#", without it; empty when there is none

  // `port`, or the scheme's usual port (443 for https, 80 for http), or 0.
  std::uint16_t EffectivePort() const;
  // The host as it is written inside a URL: brackets around an IPv6 literal.
  std::string HostForUrl() const;
  // The path and the query as an HTTP request names them.
  std::string PathAndQuery() const;
};

// Parses "scheme://host[:port][/path][?query][#fragment]". It refuses, rather than repairs:
// text with spaces, control characters or backslashes anywhere (browsers read "\" as "/",
// other parsers do not); a missing "//" or host; user information ("user@host", which can
// hide the real host behind a trusted-looking name); host characters beyond letters,
// digits, "-", "." and "_" (no percent escapes, no raw Unicode: international names must be
// written in their ASCII form); empty host labels; an invalid IPv6 literal or one with a
// zone; a port that is empty, not decimal, 0 or above 65535.
std::optional<Url> ParseAbsoluteUrl(std::string_view text);

// "localhost", "127.0.0.1" or "::1", as the parser writes them.
bool IsLoopbackHost(const Url& url);

}  // namespace morvane::startup
