/*
 * Parses the range and length headers of HTTP answers, collects a bounded body in memory, and
 * supplies the time-limit, redirect and error helpers in http_internal. Parsing works on string
 * views that are shortened from the front, so a header is accepted only when nothing is left over.
 * MemorySink applies its limit to the announced length and again to each chunk. RequestWatch must
 * be told when headers and body data arrive, because Check and NextWait measure their limits from
 * those marks.
 */
#include "platform/http.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "platform/decimal.h"
#include "platform/http_internal.h"
#include "platform/text.h"

namespace morvane::platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Reads the digits at the front of s into value; false when there are none or on overflow.
bool TakeNumber(std::string_view& s, std::int64_t& value) {
  const auto v =
      TakeDigits(s, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  if (!v) {
    return false;
  }
  value = static_cast<std::int64_t>(*v);
  return true;
}

// Consumes c only on a match. On false s is untouched, so ParseContentRange can probe for '*' and
// then read digits from the same place.
bool TakeChar(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) {
    return false;
  }
  s.remove_prefix(1);
  return true;
}

}  // namespace

MemorySink::MemorySink(std::size_t limit, RefusedStatus refused, TooLarge tooLarge)
    : limit_(limit), refused_(std::move(refused)), tooLarge_(std::move(tooLarge)) {}

bool MemorySink::OnResponse(const HttpResponse& response) {
  if (response.status < 200 || response.status > 299) {
    if (refused_) {
      refused_(response.status);
    }
    throw NetworkError("HTTP status " + std::to_string(response.status));
  }
  if (response.contentLength) {
    // Tested before the reserve below, so an announced length cannot reserve more than limit_ asks
    // for. A negative length is caught before the cast would turn it into a huge unsigned value.
    if (*response.contentLength < 0 ||
        static_cast<std::uint64_t>(*response.contentLength) > limit_) {
      FailTooLarge();
    }
    data_.reserve(static_cast<std::size_t>(*response.contentLength));
  }
  return true;
}

void MemorySink::OnBody(ByteView chunk) {
  // data_ never grows past limit_, so this subtraction cannot wrap. The test also covers answers
  // whose length was absent or understated.
  if (chunk.size() > limit_ - data_.size()) {
    FailTooLarge();
  }
  const std::size_t needed = data_.size() + chunk.size();
  if (needed > data_.capacity()) {
    // Grows as a vector would, but never past the limit.
    data_.reserve(std::min(std::max(needed, 2 * data_.capacity()), limit_));
  }
  data_.insert(data_.end(), chunk.begin(), chunk.end());
}

void MemorySink::FailTooLarge() const {
  if (tooLarge_) {
    tooLarge_();
  }
  throw NetworkError("answer longer than " + std::to_string(limit_) + " bytes");
}

std::optional<ContentRange> ParseContentRange(std::string_view text) {
  std::string_view s = TrimBlanks(text);
  constexpr std::string_view kUnit = "bytes";
  // The size test keeps the index s[kUnit.size()] in bounds. A blank must follow the unit: "bytes
  // 0-99/200" passes, "bytes=0-99/200" does not.
  if (s.size() <= kUnit.size() || !EqualsIgnoreCase(s.substr(0, kUnit.size()), kUnit) ||
      !IsBlank(s[kUnit.size()])) {
    return std::nullopt;
  }
  s = TrimBlanks(s.substr(kUnit.size()));

  ContentRange range;
  if (!TakeChar(s, '*')) {
    std::int64_t start = 0;
    std::int64_t end = 0;
    if (!TakeNumber(s, start) || !TakeChar(s, '-') || !TakeNumber(s, end) || end < start) {
      return std::nullopt;
    }
    range.start = start;
    range.end = end;
  }
  if (!TakeChar(s, '/')) {
    return std::nullopt;
  }
  if (!TakeChar(s, '*')) {
    std::int64_t total = 0;
    if (!TakeNumber(s, total)) {
      return std::nullopt;
    }
    range.total = total;
  }
  if (!s.empty()) {
    return std::nullopt;
  }
  // "*/*" says nothing at all; a range must lie inside the total it names.
  if (!range.start && !range.total) {
    return std::nullopt;
  }
  // The end is inclusive, so with a total of 200 the last valid end is 199 and "bytes 0-200/200"
  // is rejected.
  if (range.end && range.total && *range.end >= *range.total) {
    return std::nullopt;
  }
  return range;
}

namespace http_internal {

RequestWatch::RequestWatch(const HttpRequest& request, std::int64_t timeoutCode,
                           std::int64_t cancelCode)
    : request_(request),
      timeoutCode_(timeoutCode),
      cancelCode_(cancelCode),
      start_(Clock::now()),
      lastActivity_(start_) {}

void RequestWatch::HeadersArrived() {
  headersIn_ = true;
  lastActivity_ = Clock::now();
}

void RequestWatch::BodyArrived() { lastActivity_ = Clock::now(); }

// Cancellation is tested first, so it wins when a time limit has passed as well. Late headers
// raise HttpCancelled but a stalled body raises plain NetworkError, which keeps the two apart for
// callers that retry.
void RequestWatch::Check() const {
  if (request_.cancel != nullptr) {
    if (request_.cancel->CancelRequested()) {
      throw HttpCancelled("GET " + request_.url + ": request cancelled", cancelCode_);
    }
    if (request_.cancel->DeadlinePassed()) {
      throw HttpCancelled("GET " + request_.url + ": cancelled, its time limit has passed",
                          cancelCode_);
    }
  }
  const auto now = Clock::now();
  if (!headersIn_) {
    if (now - start_ >= request_.headersLimit) {
      throw HttpCancelled("GET " + request_.url + ": no response headers within " +
                              std::to_string(request_.headersLimit.count()) + " ms",
                          timeoutCode_);
    }
  } else if (now - lastActivity_ >= request_.idleLimit) {
    throw NetworkError("GET " + request_.url + ": download stalled, no data for " +
                           std::to_string(request_.idleLimit.count()) + " ms",
                       timeoutCode_);
  }
}

std::chrono::milliseconds RequestWatch::NextWait() const {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const auto now = Clock::now();
  // Until the headers are in, the limit runs from the start of the request; after that, each
  // arrival of data restarts it.
  auto until = headersIn_ ? lastActivity_ + request_.idleLimit : start_ + request_.headersLimit;
  if (request_.cancel != nullptr && request_.cancel->Deadline()) {
    until = std::min(until, *request_.cancel->Deadline());
  }
  // Round up so that a wait never wakes just short of a limit and spins.
  auto left = duration_cast<milliseconds>(until - now) + milliseconds(1);
  // With 10.4 ms to go the cast gives 10 and left becomes 11. A limit already passed gives 1 ms.
  // The cap at kPollSlice matters because Cancel() only sets a flag, which the time computed here
  // does not reflect.
  return std::clamp(left, milliseconds(1), kPollSlice);
}

void ThrowTransport(const std::string& url, std::string_view what, std::int64_t code) {
  throw NetworkError("GET " + url + ": " + std::string(what), code);
}

void ThrowShortBody(const std::string& url, std::int64_t received, std::int64_t expected,
                    std::int64_t code) {
  throw NetworkError("GET " + url + ": connection closed after " + std::to_string(received) +
                         " of " + std::to_string(expected) + " bytes",
                     code);
}

void ThrowInvalidUrl(const std::string& url, std::int64_t code) {
  throw NetworkError("GET " + url + ": not an absolute http or https URL", code);
}

bool PlainHttpRedirectAllowed(std::string_view scheme, std::string_view host) {
  if (!EqualsIgnoreCase(scheme, "http") && !EqualsIgnoreCase(scheme, "https")) {
    return false;
  }
  return EqualsIgnoreCase(host, "localhost") || host == "127.0.0.1" || host == "::1" ||
         host == "[::1]";
}

void ThrowRedirectRefused(const std::string& url, const std::string& target, std::int64_t code) {
  throw NetworkError("GET " + url + ": redirect to " + target +
                         " refused (a plain-http request stays on this machine)",
                     code);
}

// An empty result means no range was asked for. A start of 500 gives "500-", and with an end of
// 999 "500-999". Inconsistent bounds are the caller's mistake, so they raise
// std::invalid_argument, not NetworkError.
std::string RangeValue(const HttpRequest& request) {
  if (!request.rangeFrom) {
    if (request.rangeTo) {
      throw std::invalid_argument("range end without a start");
    }
    return {};
  }
  if (*request.rangeFrom < 0) {
    throw std::invalid_argument("negative range start");
  }
  std::string value = std::to_string(*request.rangeFrom) + "-";
  if (request.rangeTo) {
    if (*request.rangeTo < *request.rangeFrom) {
      throw std::invalid_argument("range end before its start");
    }
    value += std::to_string(*request.rangeTo);
  }
  return value;
}

std::optional<std::int64_t> ParseContentLength(std::string_view text) {
  std::string_view s = TrimBlanks(text);
  std::int64_t value = 0;
  // The digits must fill the whole text, so "12, 12" or "12x" gives nothing, not 12.
  if (!TakeNumber(s, value) || !s.empty()) {
    return std::nullopt;
  }
  return value;
}

void SetRangeAndLength(HttpResponse& response, std::string_view contentRange,
                       std::optional<std::string_view> contentLength) {
  response.contentRangeText = std::string(TrimBlanks(contentRange));
  // A malformed header leaves contentRange empty but keeps its text, so a caller can tell it from
  // an absent one.
  response.contentRange = response.contentRangeText.empty()
                              ? std::nullopt
                              : ParseContentRange(response.contentRangeText);
  // An unreadable length ends up the same as a missing one.
  response.contentLength =
      contentLength ? ParseContentLength(*contentLength) : std::optional<std::int64_t>();
}

}  // namespace http_internal

}  // namespace morvane::platform
