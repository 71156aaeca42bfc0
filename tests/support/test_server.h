// An HTTP/1.1 server inside the test program, on 127.0.0.1 and a port of the system's choice,
// that serves files from a table and misbehaves on request: it can ignore a Range, answer 206
// from the wrong offset or 416, cut or stall a body, answer with an error status, send slowly
// or wait before the headers. Each path has a list of behaviours, one per attempt, so that a
// test can make the first download break and the second succeed. It counts and records every
// request and the body bytes it sent. One thread per connection; every answer closes its
// connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane::test {

// How the server answers one request for a path. The default is a correct server: 200 with the
// whole body, and for "Range: bytes=N-" (or N-M, or -S) a 206 with its Content-Range, or a 416
// with "bytes */<size>" when N lies past the end.
struct Behavior {
  enum class RangeMode {
    kHonour,          // as above
    kIgnore,          // 200 with the whole body, whatever was asked
    kElsewhere,       // asked for a range: 206 starting at `elsewhereStart` instead
    kShifted,         // asked for a range: 206 with the range moved by `shift` bytes, its
                      // Content-Range and body both of the moved range
    kNotSatisfiable,  // 416 to every request
  };
  RangeMode range = RangeMode::kHonour;
  std::int64_t elsewhereStart = 0;
  std::int64_t shift = 0;

  int status = 0;          // not 0: answer this status with a short text body, not the file
  std::string location;    // sent as the Location header when not empty (with a 3xx status)
  std::string retryAfter;  // sent as the Retry-After header when not empty (with a status)

  std::chrono::milliseconds headerDelay{0};  // wait before sending anything
  std::optional<std::size_t> cutAfter;       // close the connection after this many body bytes
  std::optional<std::size_t> stallAfter;     // stop sending after this many body bytes ...
  std::chrono::milliseconds stallFor{0};     // ... for this long (0: until the server stops)
  std::size_t chunkSize = 64 * 1024;         // bytes per send
  std::chrono::milliseconds chunkDelay{0};   // pause after each chunk: a slow body
  // A body that never ends: the path's body sent again and again until the client goes away.
  // With `declaredLength` it is announced by that Content-Length, otherwise sent chunked.
  bool endless = false;
  std::optional<std::int64_t> declaredLength;

  static Behavior Normal() { return {}; }
  static Behavior IgnoreRange();
  static Behavior RangeElsewhere(std::int64_t start);
  static Behavior RangeShifted(std::int64_t shift);
  static Behavior NotSatisfiable();
  static Behavior Status(int code);
  static Behavior Redirect(int code, std::string location);
  static Behavior Busy(int code, std::string retryAfter);
  static Behavior Cut(std::size_t afterBytes);
  static Behavior Stall(std::size_t afterBytes,
                        std::chrono::milliseconds duration = std::chrono::milliseconds(0));
  static Behavior Slow(std::size_t chunkBytes, std::chrono::milliseconds delay);
  static Behavior DelayHeaders(std::chrono::milliseconds delay);
  static Behavior Endless(std::optional<std::int64_t> declaredLength = std::nullopt);
};

struct RecordedRequest {
  std::string method;
  std::string target;                                        // as in the request line
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as received
  // The value of the first header of that name (compared ignoring case).
  std::optional<std::string> Header(std::string_view name) const;
};

class TestServer {
 public:
  TestServer();   // listening when constructed; throws std::runtime_error when it cannot
  ~TestServer();  // stops at once, also with connections that stall or wait
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Serves `body` at `path` (the request target, compared exactly). Attempt i (counting from
  // 0) follows behaviours[i], the last one repeating; an empty list serves normally. Replaces
  // an earlier entry and its count. Unknown paths answer 404.
  void Serve(std::string path, std::string body, std::vector<Behavior> behaviours = {});

  int Port() const;
  std::string Url(std::string_view path) const;  // "http://127.0.0.1:<port>" + path

  int RequestCount(std::string_view path) const;
  // Body bytes sent for a path, and for every path together: what a patch cost the server.
  std::int64_t BodyBytesSent(std::string_view path) const;
  std::int64_t BodyBytesSent() const;
  std::vector<RecordedRequest> Requests(std::string_view path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Deterministic, non-repeating-looking bytes for bodies (the same for the same size and seed).
std::string MakeBody(std::size_t size, unsigned seed = 1);

}  // namespace morvane::test
