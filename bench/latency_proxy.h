// A TCP forwarder on loopback that delays each direction by a fixed time, so that a client on
// this machine sees the round trip of a far server: every piece of data read on one side is
// written to the other side once its delay has passed, without limiting the bandwidth. Each
// connection it accepts gets a connection of its own to the server behind it. Linux only, like
// every benchmark.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace morvane::bench {

class LatencyProxy {
 public:
  // Listens on 127.0.0.1 (a port of the system's choice) and forwards to 127.0.0.1:`target`,
  // each direction `oneWay` late.
  LatencyProxy(int target, std::chrono::milliseconds oneWay) : target_(target), oneWay_(oneWay) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(listener_, 128) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("the latency proxy cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~LatencyProxy() {
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    acceptor_.join();
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& t : pumps_) t.join();
  }
  LatencyProxy(const LatencyProxy&) = delete;
  LatencyProxy& operator=(const LatencyProxy&) = delete;

  int Port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int Connections() const { return connections_.load(); }

 private:
  using Clock = std::chrono::steady_clock;

  struct Piece {
    Clock::time_point due;
    std::vector<char> data;  // empty: the other side closed
  };

  // One direction: a reader that stamps what it reads, and a writer that sends it when due.
  struct Direction {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Piece> pieces;
  };

  static bool WaitReadable(int fd, const std::atomic<bool>& stop) {
    pollfd p{fd, POLLIN, 0};
    while (!stop) {
      const int r = poll(&p, 1, 200);
      if (r > 0) return true;
      if (r < 0) return false;
    }
    return false;
  }

  void Pump(int from, int to) {
    auto d = std::make_shared<Direction>();
    std::thread writer([d, to] {
      for (;;) {
        Piece piece;
        {
          std::unique_lock<std::mutex> hold(d->lock);
          d->ready.wait(hold, [&] { return !d->pieces.empty(); });
          piece = std::move(d->pieces.front());
          d->pieces.pop_front();
        }
        std::this_thread::sleep_until(piece.due);
        if (piece.data.empty()) {
          shutdown(to, SHUT_WR);
          return;
        }
        for (std::size_t sent = 0; sent < piece.data.size();) {
          const ssize_t n =
              send(to, piece.data.data() + sent, piece.data.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) return;
          sent += static_cast<std::size_t>(n);
        }
      }
    });
    std::vector<char> buffer(256 * 1024);
    for (;;) {
      const ssize_t n = WaitReadable(from, stop_) ? recv(from, buffer.data(), buffer.size(), 0) : 0;
      Piece piece{Clock::now() + oneWay_, {}};
      if (n > 0) piece.data.assign(buffer.begin(), buffer.begin() + n);
      {
        std::lock_guard<std::mutex> hold(d->lock);
        d->pieces.push_back(std::move(piece));
      }
      d->ready.notify_one();
      if (n <= 0) break;
    }
    writer.join();
    shutdown(from, SHUT_RD);
  }

  void Accept() {
    while (!stop_) {
      if (!WaitReadable(listener_, stop_)) break;
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      const int server = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<std::uint16_t>(target_));
      if (connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(client);
        close(server);
        continue;
      }
      const int one = 1;
      setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      ++connections_;
      // The connection's two directions; the later of the two to end closes both sockets.
      auto ends = std::make_shared<std::atomic<int>>(2);
      auto finish = [client, server, ends] {
        if (--*ends == 0) {
          close(client);
          close(server);
        }
      };
      std::lock_guard<std::mutex> hold(lock_);
      pumps_.emplace_back([this, client, server, finish] {
        Pump(client, server);
        finish();
      });
      pumps_.emplace_back([this, client, server, finish] {
        Pump(server, client);
        finish();
      });
    }
  }

  int target_;
  std::chrono::milliseconds oneWay_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::mutex lock_;
  std::vector<std::thread> pumps_;
};

}  // namespace morvane::bench
