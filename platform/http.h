// HTTP client service: plain GET requests over http and https, as the update server, the news
// feed and the status endpoint need them. The response headers come first, then the body is
// pushed in chunks of at most 256 KiB into a sink, so that large files go straight to disk.
// Back ends: WinHTTP on Windows (system proxy settings, system certificate store) and libcurl
// on Linux (proxy from the usual environment variables, the system's CA bundle).
//
// Certificate checks are always on. Redirects are followed, but never from https to plain http
// (libcurl then fails the request; WinHTTP does not follow and returns the 3xx answer itself),
// and from plain http (which the launcher allows only for this machine) only to this machine:
// any other target fails the request before it is asked.
// Every request carries "User-Agent: MorvaneLauncher" and, when asked, one byte range (open, or
// bounded by a last byte; never several ranges in one request, which CDNs do not all serve).
//
// Errors are transport failures only, raised as NetworkError with the back end's code
// (WinHTTP error or CURLcode): no connection, TLS failure, a body cut short or stalled, a time
// limit, a cancellation. An HTTP status, 4xx and 5xx included, is an answer, not an error: the
// caller decides what it means.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/bytes.h"
#include "platform/errors.h"

namespace morvane::platform {

inline constexpr std::string_view kHttpUserAgent = "MorvaneLauncher";
// The largest chunk a sink receives at a time.
inline constexpr std::size_t kHttpMaxChunk = 262144;

// Cancels the requests that carry it: at once when Cancel() is called (from any thread), and,
// when made with a time limit, once that limit has passed since its creation. One object may
// serve several requests in turn, so that they share one limit ("both files within 40 s").
class Cancellation {
 public:
  Cancellation() = default;  // ends only by Cancel()
  explicit Cancellation(std::chrono::milliseconds limit)
      : deadline_(std::chrono::steady_clock::now() + limit) {}
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  void Cancel() noexcept { cancelled_.store(true); }
  bool CancelRequested() const noexcept { return cancelled_.load(); }
  bool DeadlinePassed() const noexcept {
    return deadline_ && std::chrono::steady_clock::now() >= *deadline_;
  }
  bool IsCancelled() const noexcept { return CancelRequested() || DeadlinePassed(); }
  const std::optional<std::chrono::steady_clock::time_point>& Deadline() const noexcept {
    return deadline_;
  }

 private:
  std::atomic<bool> cancelled_{false};
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// The request was given up on purpose: Cancel(), the cancellation's time limit, or the time
// limit for the response headers. Callers that retry broken transfers must not retry these.
// Its TypeName() stays "NetworkError": it is a kind of transport failure, not a new name.
class HttpCancelled : public NetworkError {
 public:
  using NetworkError::NetworkError;
};

// "bytes <start>-<end>/<total>"; "bytes */<total>" (in a 416 answer) has no start or end, and
// "/*" no total. Positions are byte offsets, end inclusive.
struct ContentRange {
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
  std::optional<std::int64_t> total;
  bool operator==(const ContentRange&) const = default;
};
// Nothing when the text does not have that form (or names an empty or inverted range).
std::optional<ContentRange> ParseContentRange(std::string_view text);

struct HttpResponse {
  int status = 0;
  std::string contentRangeText;  // the Content-Range header as received, empty when absent
  std::optional<ContentRange> contentRange;  // parsed, when the header is well formed
  std::optional<std::int64_t> contentLength;
  std::string retryAfterText;  // the Retry-After header as received, empty when absent
};

// Receives one response. OnResponse is called once, when the final response headers have
// arrived and before any body byte; returning false skips the body (the request ends there and
// Get returns normally). OnBody receives the body in order, at most kHttpMaxChunk bytes at a
// time (libcurl hands over each read in pieces of 16 KiB). OnReadEnd follows whenever every
// byte read from the connection so far has gone through OnBody: a sink that gathers the pieces
// passes them on there, so that nothing it holds waits for data yet to arrive. An exception
// thrown by any of them stops the transfer and leaves Get unchanged.
class HttpSink {
 public:
  virtual ~HttpSink() = default;
  virtual bool OnResponse(const HttpResponse& response) = 0;
  virtual void OnBody(ByteView chunk) = 0;
  virtual void OnReadEnd() {}
};

// Collects a whole answer in memory, never more than `limit` bytes: a longer answer stops the
// transfer at once (before any body byte when its Content-Length says so). Only a status of 200
// to 299 is read. What a refused answer raises is the caller's to name: `refused(status)` for
// another status and `tooLarge()` for an answer over the limit are expected to throw; one that
// returns leaves a NetworkError to be raised instead.
class MemorySink final : public HttpSink {
 public:
  using RefusedStatus = std::function<void(int status)>;
  using TooLarge = std::function<void()>;
  MemorySink(std::size_t limit, RefusedStatus refused, TooLarge tooLarge);
  bool OnResponse(const HttpResponse& response) override;
  void OnBody(ByteView chunk) override;
  Bytes Take() { return std::move(data_); }

 private:
  [[noreturn]] void FailTooLarge() const;

  std::size_t limit_;
  RefusedStatus refused_;
  TooLarge tooLarge_;
  Bytes data_;
};

struct HttpRequest {
  std::string url;  // absolute http:// or https:// URL
  // Asks for the bytes from this offset to the end ("Range: bytes=N-").
  std::optional<std::int64_t> rangeFrom;
  // With rangeFrom, asks only up to this byte, inclusive ("Range: bytes=N-M"); M >= N.
  std::optional<std::int64_t> rangeTo;
  // From the start of the request until the response headers have arrived (connection and TLS
  // included). Passing it raises HttpCancelled.
  std::chrono::milliseconds headersLimit{std::chrono::seconds(60)};
  // Once the headers are in, a body that delivers nothing for this long fails the request with
  // NetworkError ("... stalled ..."), so that no transfer can hang for ever.
  std::chrono::milliseconds idleLimit{std::chrono::seconds(60)};
  const Cancellation* cancel = nullptr;  // optional; may be shared by several requests
};

struct HttpClientOptions {
  // A PEM file of certificate authorities to trust for https, for tests with a CA of their own
  // (libcurl: CURLOPT_CAINFO, set only when the path is not empty; it replaces the default
  // bundle file, while a CA folder built into libcurl stays in use). The WinHTTP back end always
  // uses the Windows certificate store and ignores it: a test run under Wine that needs a test
  // CA adds it to the Linux system store, which Wine's crypt32 trusts.
  std::filesystem::path caFile;
};

// One client serves one request at a time; give each thread its own.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});  // NetworkError if the service fails
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends a GET and streams the answer into the sink. Returns the response once the body has
  // been received in full (or skipped by OnResponse). Raises HttpCancelled, NetworkError, or
  // whatever the sink threw.
  HttpResponse Get(const HttpRequest& request, HttpSink& sink);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvane::platform
