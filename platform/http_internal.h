// What both HTTP back ends share: the time limits of one request, the texts of its errors and
// the parsing of the header values they report. Not for callers of platform/http.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.h"

namespace morvane::platform::http_internal {

// The back ends wait in slices of at most this long, so that Cancel() is seen promptly.
inline constexpr std::chrono::milliseconds kPollSlice{50};

// Tracks the time limits of one request: the cancellation, the wait for the headers, and the
// idle limit of the body. Check() raises the error of the first limit that has passed, with the
// back end's own code for a time-out or a cancellation, so that logs read alike.
class RequestWatch {
 public:
  RequestWatch(const HttpRequest& request, std::int64_t timeoutCode, std::int64_t cancelCode);
  void HeadersArrived();
  void BodyArrived();  // any body bytes: restarts the idle limit
  bool HeadersIn() const { return headersIn_; }
  void Check() const;
  // How long the back end may wait before calling Check() again (at most kPollSlice).
  std::chrono::milliseconds NextWait() const;

 private:
  using Clock = std::chrono::steady_clock;
  const HttpRequest& request_;
  std::int64_t timeoutCode_;
  std::int64_t cancelCode_;
  Clock::time_point start_;
  Clock::time_point lastActivity_;
  bool headersIn_ = false;
};

// "GET <url>: <what>" with the back end's code, as NetworkError.
[[noreturn]] void ThrowTransport(const std::string& url, std::string_view what, std::int64_t code);
// The body ended before Content-Length bytes had arrived.
[[noreturn]] void ThrowShortBody(const std::string& url, std::int64_t received,
                                 std::int64_t expected, std::int64_t code);
[[noreturn]] void ThrowInvalidUrl(const std::string& url, std::int64_t code);

// Where a redirect of a request may lead. An https request follows only to https, which the
// back ends' own policies see to. A plain-http request (the launcher allows one only for this
// machine) follows only to this machine, by http or https: `scheme` and `host` of the target as
// the back end parsed them (an IPv6 host with or without its brackets, any letter case).
bool PlainHttpRedirectAllowed(std::string_view scheme, std::string_view host);
// The error of a redirect that PlainHttpRedirectAllowed refused.
[[noreturn]] void ThrowRedirectRefused(const std::string& url, const std::string& target,
                                       std::int64_t code);

// The value of the Range header the request asks for ("123-" or "123-456"), empty when it asks
// for none. Throws std::invalid_argument for a negative start, an end before the start, or an
// end without a start: a range no server could answer as asked.
std::string RangeValue(const HttpRequest& request);

// A non-negative decimal number with optional surrounding blanks (Content-Length).
std::optional<std::int64_t> ParseContentLength(std::string_view text);

// Fills contentRangeText, contentRange and contentLength from the raw header values.
void SetRangeAndLength(HttpResponse& response, std::string_view contentRange,
                       std::optional<std::string_view> contentLength);

}  // namespace morvane::platform::http_internal
