/*
 * Answers HTTP requests on loopback with blocking sockets, one reply per connection. An accept
 * thread starts a thread for each connection; that thread reads one request head, records it,
 * picks the behaviour for this attempt, sends the reply and closes the socket. Routes, request
 * logs, byte counts and the connection list are shared with the test's own thread and guarded by
 * one mutex, which is not held while bytes are sent. Shutdown depends on order: set the stop flag,
 * wake the pauses, join the accept thread, shut the open sockets, then join the connection
 * threads.
 */
#include "tests/support/test_server.h"

// The socket shim: Winsock on Windows, BSD sockets elsewhere. winsock2.h must come before any
// header that pulls in windows.h.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace morvane::test {

namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
constexpr int kSendFlags = 0;
constexpr int kShutBoth = SD_BOTH;
constexpr int kShutSend = SD_SEND;
void CloseSocket(Socket s) { closesocket(s); }
int SelectWidth(Socket) { return 0; }  // ignored by Winsock

void StartSockets() {
  // A static local is initialised once, even with several threads arriving here, and keeps the
  // result, so after a failed start each later server throws too.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) {
    throw std::runtime_error("test server: WSAStartup failed");
  }
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
constexpr int kSendFlags = MSG_NOSIGNAL;  // a client that went away must not kill the test
constexpr int kShutBoth = SHUT_RDWR;
constexpr int kShutSend = SHUT_WR;
void CloseSocket(Socket s) { close(s); }
// select() on BSD sockets wants the highest descriptor plus one; with a single socket in the set
// that is s + 1.
int SelectWidth(Socket s) { return s + 1; }
void StartSockets() {}
#endif

// True when the socket has something to read (or was closed) within the time given.
bool Readable(Socket s, std::chrono::milliseconds wait) {
  // select() overwrites both the set and, on some systems, the timeout, so they are built afresh
  // for each call. A wait of 1500 ms becomes 1 s and 500000 us; 20 ms becomes 0 s and 20000 us. An
  // error from select() gives a negative result and counts as not readable.
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv{};
  tv.tv_sec = static_cast<long>(wait.count() / 1000);
  tv.tv_usec = static_cast<long>((wait.count() % 1000) * 1000);
  return select(SelectWidth(s), &set, nullptr, nullptr, &tv) > 0;
}

// Changes ASCII letters only and does not depend on the locale, which is enough for comparing
// header names.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The result points into the caller's text, so it must not outlive it.
std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 429:
      return "Too Many Requests";
    case 503:
      return "Service Unavailable";
    // A code without an entry still needs some text, so that the status line keeps its three
    // parts.
    default:
      return "Status";
  }
}

// Takes plain digits only: no sign, no spaces, not empty. The limit of 18 digits keeps the value
// below the 64-bit maximum, which has 19, so the multiplication cannot overflow. On failure `out`
// keeps its old value.
bool ParseNumber(std::string_view s, std::int64_t& out) {
  if (s.empty() || s.size() > 18) return false;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// What a "Range" header asks of a body of `size` bytes.
struct RangeAsk {
  // When false, the reply treats the request as if it had no Range header, and the other fields
  // mean nothing.
  bool asked = false;  // a single well-formed byte range was given
  bool satisfiable = false;
  std::int64_t first = 0;
  // Inclusive, as in the header: first 0 and last 9 are ten bytes.
  std::int64_t last = 0;
};

// Three outcomes: not asked (header missing, malformed, or a list of ranges), asked but not
// satisfiable, and asked with usable bounds. For 100 bytes, "bytes=10-19" gives 10 to 19,
// "bytes=90-200" gives 90 to 99, "bytes=100-" is asked but not satisfiable, and "bytes=5-2" counts
// as not asked.
RangeAsk ParseRange(const std::optional<std::string>& header, std::int64_t size) {
  RangeAsk r;
  if (!header) return r;
  std::string_view v = TrimSpaces(*header);
  if (v.substr(0, 6) != "bytes=" || v.find(',') != std::string_view::npos) return r;
  v.remove_prefix(6);
  const auto dash = v.find('-');
  if (dash == std::string_view::npos) return r;
  const auto a = TrimSpaces(v.substr(0, dash));
  const auto b = TrimSpaces(v.substr(dash + 1));
  std::int64_t x = 0;
  std::int64_t y = 0;
  if (a.empty()) {  // suffix: the last y bytes
    if (!ParseNumber(b, y)) return r;
    r.asked = true;
    r.satisfiable = y > 0 && size > 0;
    // For 100 bytes, "bytes=-30" gives 70 to 99. A suffix longer than the body, such as
    // "bytes=-500", is held at 0 and so covers the whole body.
    r.first = std::max<std::int64_t>(0, size - y);
    r.last = size - 1;
    return r;
  }
  if (!ParseNumber(a, x)) return r;
  if (b.empty()) {
    // An open end is not compared with x, so "bytes=200-" on 100 bytes stays a well-formed range
    // that starts past the end and leads to a 416, not to a 200.
    y = size - 1;
  } else if (!ParseNumber(b, y) || y < x) {
    return r;
  }
  r.asked = true;
  r.satisfiable = x < size;
  r.first = x;
  r.last = std::min(y, size - 1);
  return r;
}

}  // namespace

// --- Behavior ---------------------------------------------------------------------------------

Behavior Behavior::IgnoreRange() {
  Behavior b;
  b.range = RangeMode::kIgnore;
  return b;
}
Behavior Behavior::RangeElsewhere(std::int64_t start) {
  Behavior b;
  b.range = RangeMode::kElsewhere;
  b.elsewhereStart = start;
  return b;
}
Behavior Behavior::RangeShifted(std::int64_t shift) {
  Behavior b;
  b.range = RangeMode::kShifted;
  b.shift = shift;
  return b;
}
Behavior Behavior::NotSatisfiable() {
  Behavior b;
  b.range = RangeMode::kNotSatisfiable;
  return b;
}
// The code must not be 0, since Answer() reads 0 as "no status set" and goes on to the file.
Behavior Behavior::Status(int code) {
  Behavior b;
  b.status = code;
  return b;
}
Behavior Behavior::Redirect(int code, std::string to) {
  Behavior b;
  b.status = code;
  b.location = std::move(to);
  return b;
}
Behavior Behavior::Busy(int code, std::string retryAfter) {
  Behavior b;
  b.status = code;
  b.retryAfter = std::move(retryAfter);
  return b;
}
Behavior Behavior::Cut(std::size_t afterBytes) {
  Behavior b;
  b.cutAfter = afterBytes;
  return b;
}
// A duration of 0 holds the connection until the server stops, because Pause() takes 0 as "no time
// limit". With afterBytes 0 the client gets the headers and then nothing.
Behavior Behavior::Stall(std::size_t afterBytes, std::chrono::milliseconds duration) {
  Behavior b;
  b.stallAfter = afterBytes;
  b.stallFor = duration;
  return b;
}
Behavior Behavior::Slow(std::size_t chunkBytes, std::chrono::milliseconds delay) {
  Behavior b;
  // At least one byte per chunk: with 0 the send loop in Answer() would never advance.
  b.chunkSize = std::max<std::size_t>(chunkBytes, 1);
  b.chunkDelay = delay;
  return b;
}
// Here a delay of 0 means no wait at all, unlike the duration of a stall.
Behavior Behavior::DelayHeaders(std::chrono::milliseconds delay) {
  Behavior b;
  b.headerDelay = delay;
  return b;
}
// Takes precedence over a status or a range mode, because Answer() tests `endless` before it looks
// at either.
Behavior Behavior::Endless(std::optional<std::int64_t> declaredLength) {
  Behavior b;
  b.endless = true;
  b.declaredLength = declaredLength;
  return b;
}

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  // Both names are lowered, so "range" finds "Range". With duplicate headers the first one
  // received wins.
  const std::string want = Lower(name);
  for (const auto& [key, value] : headers) {
    if (Lower(key) == want) return value;
  }
  return std::nullopt;
}

// --- TestServer -------------------------------------------------------------------------------

struct TestServer::Impl {
  struct Route {
    std::string body;
    // Indexed by attempt; empty means the default Behavior for each request.
    std::vector<Behavior> behaviours;
  };
  struct Connection {
    Socket socket = kNoSocket;  // kNoSocket once its thread has closed it
    std::thread thread;
  };

  // The listener and the port are set before the accept thread starts and not changed afterwards,
  // so they are read without the mutex.
  Socket listener = kNoSocket;
  int port = 0;
  std::thread acceptThread;

  // Guards the maps, the connection list and each connection's `socket` once its thread runs.
  // `stopping` is atomic so that loops can poll it without the lock, but it is set under the lock
  // for the sake of Pause() and AcceptLoop().
  mutable std::mutex mutex;
  std::condition_variable stopSignal;
  std::atomic<bool> stopping{false};
  // std::less<> lets the lookups take a string_view without building a string.
  std::map<std::string, Route, std::less<>> routes;
  // Keyed by request target, including targets that have no route. The length of a list is also
  // the attempt counter that Answer() uses.
  std::map<std::string, std::vector<RecordedRequest>, std::less<>> requests;
  std::map<std::string, std::int64_t, std::less<>> bodyBytes;
  // A list, because each connection thread keeps a pointer to its element, and adding to a list
  // does not move the others. Elements stay until the destructor joins their threads.
  std::list<Connection> connections;

  // Waits for the time given or until the server stops; true when it stops.
  bool Pause(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex);
    // Callers for which 0 means "no delay" must test for that before calling; only the stalls pass
    // 0 on purpose.
    if (wait.count() == 0) {
      stopSignal.wait(lock, [&] { return stopping.load(); });
      return true;
    }
    return stopSignal.wait_for(lock, wait, [&] { return stopping.load(); });
  }

  void AcceptLoop() {
    while (!stopping) {
      // The short wait lets the loop look at `stopping` about every 20 ms instead of blocking in
      // accept() when no client comes.
      if (!Readable(listener, std::chrono::milliseconds(20))) continue;
      const Socket s = accept(listener, nullptr, nullptr);
      if (s == kNoSocket) continue;
      std::lock_guard<std::mutex> lock(mutex);
      // Checked again under the lock that the destructor holds while setting the flag. A socket
      // accepted during shutdown is closed here, and no thread is started for it.
      if (stopping) {
        CloseSocket(s);
        break;
      }
      connections.emplace_back();
      Connection* c = &connections.back();
      // The socket must be stored before the thread starts, as Handle() reads it without the lock.
      c->socket = s;
      c->thread = std::thread([this, c] { Handle(c); });
    }
  }

  void CountSent(const std::string& target, std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex);
    bodyBytes[target] += static_cast<std::int64_t>(n);
  }

  bool SendAll(Socket s, const char* data, std::size_t size) {
    while (size > 0) {
      // send() takes an int on Winsock, so a piece is held to 1 MiB. It may also accept fewer
      // bytes than offered, hence the loop.
      const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
      const auto sent = send(s, data, chunk, kSendFlags);
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<std::size_t>(sent);
    }
    return true;
  }

  // Reads one request head; nothing when the client closed, sent garbage or the server stops.
  std::optional<RecordedRequest> ReadRequest(Socket s) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      // Polling in 20 ms steps lets a connection whose client sends nothing end when the server
      // stops. The size limit ends a head that never reaches its blank line.
      if (stopping || head.size() > 64 * 1024) return std::nullopt;
      if (!Readable(s, std::chrono::milliseconds(20))) continue;
      char buf[4096];
      const auto got = recv(s, buf, sizeof(buf), 0);
      if (got <= 0) return std::nullopt;
      head.append(buf, static_cast<std::size_t>(got));
    }
    // Drops the blank line and whatever came after it, so a request body is not kept.
    head.resize(head.find("\r\n\r\n"));
    RecordedRequest r;
    std::size_t pos = 0;
    bool first = true;
    while (pos <= head.size()) {
      auto end = head.find("\r\n", pos);
      // The last header line lost its CRLF with the cut above, so it runs to the end of the text;
      // `pos` then lands past the end and the loop stops.
      if (end == std::string::npos) end = head.size();
      const std::string_view line(head.data() + pos, end - pos);
      pos = end + 2;
      if (first) {
        first = false;
        // For "GET /a HTTP/1.1" a is 3 and b is 6, so the target is the 2 characters from 4, "/a".
        // With no space at all, a + 1 wraps to 0 and the second search finds nothing either; both
        // are tested before use.
        const auto a = line.find(' ');
        const auto b = line.find(' ', a + 1);
        if (a == std::string_view::npos || b == std::string_view::npos) return std::nullopt;
        r.method = std::string(line.substr(0, a));
        r.target = std::string(line.substr(a + 1, b - a - 1));
        continue;
      }
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      r.headers.emplace_back(std::string(line.substr(0, colon)),
                             std::string(TrimSpaces(line.substr(colon + 1))));
    }
    return r;
  }

  // Picks one reply in this order: endless body, fixed status, 416, honoured range, shifted range,
  // range from elsewhere, and otherwise 200 with the whole body. An early return leaves the
  // closing of the socket to Handle().
  void Answer(Socket s, const RecordedRequest& req) {
    Behavior b;
    std::string body;
    bool known = false;
    {
      // The body and the behaviour are copied out under the lock, so a slow or stalled reply does
      // not block other connections, and Serve() may replace the route meanwhile.
      std::lock_guard<std::mutex> lock(mutex);
      auto& seen = requests[req.target];
      seen.push_back(req);
      const auto it = routes.find(req.target);
      if (it != routes.end()) {
        known = true;
        body = it->second.body;
        const auto& list = it->second.behaviours;
        if (!list.empty()) {
          // This request is already in `seen`, so its attempt number from 0 is size - 1. With two
          // behaviours the third request gets min(2, 1) = 1, the last one again.
          b = list[std::min(seen.size() - 1, list.size() - 1)];
        }
      }
    }
    if (!known) b = Behavior::Status(404);

    if (b.headerDelay.count() > 0 && Pause(b.headerDelay)) return;
    if (b.endless) {
      // SendEndless() needs at least one byte to repeat, so an empty body is replaced by a single
      // "x".
      SendEndless(s, b, body.empty() ? std::string(1, 'x') : body);
      return;
    }

    const auto size = static_cast<std::int64_t>(body.size());
    int status = 200;
    std::string extra;
    std::string payload;
    const RangeAsk ask = ParseRange(req.Header("Range"), size);
    if (b.status != 0) {
      status = b.status;
      payload = std::to_string(status) + " " + Reason(status) + "\n";
      if (!b.location.empty()) extra += "Location: " + b.location + "\r\n";
      if (!b.retryAfter.empty()) extra += "Retry-After: " + b.retryAfter + "\r\n";
    } else if (b.range == Behavior::RangeMode::kNotSatisfiable ||
               (b.range == Behavior::RangeMode::kHonour && ask.asked && !ask.satisfiable)) {
      status = 416;
      extra += "Content-Range: bytes */" + std::to_string(size) + "\r\n";
      payload = "416 Range Not Satisfiable\n";
    } else if (ask.asked && b.range == Behavior::RangeMode::kHonour) {
      status = 206;
      extra += "Content-Range: bytes " + std::to_string(ask.first) + "-" +
               std::to_string(ask.last) + "/" + std::to_string(size) + "\r\n";
      // Both ends are inclusive, hence the + 1: 90 to 99 is 10 bytes.
      payload = body.substr(static_cast<std::size_t>(ask.first),
                            static_cast<std::size_t>(ask.last - ask.first + 1));
    } else if (ask.asked && ask.satisfiable && b.range == Behavior::RangeMode::kShifted) {
      status = 206;
      // The moved range is held inside the body and keeps at least one byte. For 100 bytes and
      // "bytes=10-19", a shift of 5 sends 15 to 24, and a shift of -20 sends only byte 0. An
      // unsatisfiable range does not get here and is answered with the whole body.
      const auto from = std::clamp<std::int64_t>(ask.first + b.shift, 0, size - 1);
      const auto to = std::clamp<std::int64_t>(ask.last + b.shift, from, size - 1);
      extra += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
               std::to_string(size) + "\r\n";
      payload =
          body.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from + 1));
    } else if (ask.asked && b.range == Behavior::RangeMode::kElsewhere && size > 0) {
      status = 206;
      // The end the client asked for is ignored; the reply runs to the end of the body. An empty
      // body has no valid start, so the condition above keeps it out.
      const auto from = std::clamp<std::int64_t>(b.elsewhereStart, 0, size - 1);
      extra += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(size - 1) +
               "/" + std::to_string(size) + "\r\n";
      payload = body.substr(static_cast<std::size_t>(from));
    } else {
      payload = body;
    }

    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
    head += "Content-Type: application/octet-stream\r\n";
    // Announces the full payload even when the behaviour cuts it, which is how the client can tell
    // that the body came up short.
    head += "Content-Length: " + std::to_string(payload.size()) + "\r\n";
    head += "Accept-Ranges: bytes\r\n";
    head += extra;
    head += "Connection: close\r\n\r\n";
    if (!SendAll(s, head.data(), head.size())) return;

    std::size_t limit = payload.size();
    if (b.cutAfter) limit = std::min(limit, *b.cutAfter);
    std::size_t sent = 0;
    bool stalled = false;
    while (sent < limit) {
      // Each round sends up to one chunk but ends exactly on the stall point. With 64-byte chunks
      // and a stall after 100, the sends are 64 and 36, then the pause, then 64 again. `stalled`
      // makes the pause happen once, and `continue` works out n anew.
      std::size_t n = std::min(b.chunkSize, limit - sent);
      if (b.stallAfter && !stalled) {
        if (sent == *b.stallAfter) {
          stalled = true;
          if (Pause(b.stallFor)) return;
          continue;
        }
        if (sent < *b.stallAfter) n = std::min(n, *b.stallAfter - sent);
      }
      if (!SendAll(s, payload.data() + sent, n)) return;
      sent += n;
      CountSent(req.target, n);
      // No pause follows the last chunk, so the connection closes without a further delay.
      if (b.chunkDelay.count() > 0 && sent < limit && Pause(b.chunkDelay)) return;
    }
    if (b.stallAfter && !stalled && sent == *b.stallAfter && sent < payload.size()) {
      // The stall point coincides with a cut: stall, then close.
      Pause(b.stallFor);
    }
  }

  // Headers, then the body over and over, until the client stops reading or the server stops.
  void SendEndless(Socket s, const Behavior& b, const std::string& body) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    head += b.declaredLength ? "Content-Length: " + std::to_string(*b.declaredLength) + "\r\n"
                             : std::string("Transfer-Encoding: chunked\r\n");
    head += "Connection: close\r\n\r\n";
    if (!SendAll(s, head.data(), head.size())) return;
    // Repeats the body up to the chunk size and trims it: "abc" with a chunk size of 10 gives
    // "abcabcabca". The same piece is sent each time, so the pattern starts over at each piece.
    std::string piece;
    while (piece.size() < b.chunkSize) piece += body;
    piece.resize(b.chunkSize);
    if (!b.declaredLength) {
      char size[32];
      // Chunked framing: the size in hexadecimal, CRLF, the data, CRLF. A piece of 65536 bytes
      // starts with "10000". No zero-length chunk follows, so the client sees no regular end.
      std::snprintf(size, sizeof(size), "%zx\r\n", piece.size());
      piece = size + piece + "\r\n";
    }
    while (!stopping) {
      if (!SendAll(s, piece.data(), piece.size())) return;
      if (b.chunkDelay.count() > 0 && Pause(b.chunkDelay)) return;
    }
  }

  void Handle(Connection* c) {
    const Socket s = c->socket;
    if (auto req = ReadRequest(s)) {
      Answer(s, *req);
    }
    // Closing and clearing the socket happen under one lock, so the destructor cannot call
    // shutdown() on a descriptor that is already closed and perhaps given to another socket.
    std::lock_guard<std::mutex> lock(mutex);
    if (c->socket != kNoSocket) {
      shutdown(s, kShutSend);
      CloseSocket(s);
      c->socket = kNoSocket;
    }
  }
};

TestServer::TestServer() : impl_(std::make_unique<Impl>()) {
  StartSockets();
  Socket s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == kNoSocket) throw std::runtime_error("test server: socket() failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free one; getsockname() then writes the chosen port back into
  // `addr`. As listen() is done before the constructor returns, a client can connect before the
  // accept thread first runs.
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(s, 64) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    CloseSocket(s);
    throw std::runtime_error("test server: cannot listen on 127.0.0.1");
  }
  impl_->listener = s;
  impl_->port = ntohs(addr.sin_port);
  impl_->acceptThread = std::thread([this] { impl_->AcceptLoop(); });
}

TestServer::~TestServer() {
  {
    // Set under the mutex so that a thread in Pause() cannot test the flag, miss the notification
    // and then sleep on.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopSignal.notify_all();
  // Must come before the loops over the connections: once this thread has ended, the list no
  // longer grows. The listener is closed after it, as the thread still uses it in select() and
  // accept().
  impl_->acceptThread.join();
  CloseSocket(impl_->listener);
  {
    // Wakes threads blocked in send() to a client that does not read.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (auto& c : impl_->connections) {
      if (c.socket != kNoSocket) shutdown(c.socket, kShutBoth);
    }
  }
  // Without the lock, because each connection thread takes it at the end of Handle(), and joining
  // while holding it would deadlock.
  for (auto& c : impl_->connections) {
    c.thread.join();
  }
}

void TestServer::Serve(std::string path, std::string body, std::vector<Behavior> behaviours) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // The request list is the attempt counter, so erasing it makes the next request follow the first
  // behaviour again. Both erasures come before `path` is moved from.
  impl_->requests.erase(path);
  impl_->bodyBytes.erase(path);
  impl_->routes[std::move(path)] = Impl::Route{std::move(body), std::move(behaviours)};
}

int TestServer::Port() const { return impl_->port; }

std::string TestServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

// A request is recorded before its reply is sent, so a client that has an answer is already
// counted. Paths without a route count too.
int TestServer::RequestCount(std::string_view path) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const auto it = impl_->requests.find(path);
  return it == impl_->requests.end() ? 0 : static_cast<int>(it->second.size());
}

std::int64_t TestServer::BodyBytesSent(std::string_view path) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const auto it = impl_->bodyBytes.find(path);
  return it == impl_->bodyBytes.end() ? 0 : it->second;
}

std::int64_t TestServer::BodyBytesSent() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::int64_t sum = 0;
  for (const auto& [path, bytes] : impl_->bodyBytes) {
    sum += bytes;
  }
  return sum;
}

std::vector<RecordedRequest> TestServer::Requests(std::string_view path) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const auto it = impl_->requests.find(path);
  return it == impl_->requests.end() ? std::vector<RecordedRequest>() : it->second;
}

std::string MakeBody(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  // The multiplication wraps, as unsigned arithmetic allows, and spreads neighbouring seeds apart.
  // The size plays no part in the state, so a longer body begins with the bytes of a shorter one
  // of the same seed.
  std::uint32_t x = 2463534242u ^ (seed * 0x9E3779B9u);
  for (auto& c : out) {
    // xorshift32: cheap, and no short period that would hide an offset mistake.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return out;
}

}  // namespace morvane::test
