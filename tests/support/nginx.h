// A real nginx for native tests, the benchmarks and the end-to-end walk: started on 127.0.0.1
// with a configuration generated in a folder of its own (its own pid file and logs, not a
// daemon), serving a given folder, and stopped when the object goes away. With https, a second
// server uses a certificate signed by a test certificate authority made at that moment with the
// openssl command line (nothing is committed). Not available in the Windows build: check
// Available() and skip.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::test {

class NginxServer {
 public:
  struct Options {
    std::filesystem::path root;  // the folder served at "/"
    bool https = false;          // also start the HTTPS server
    // Not 0: a kept connection is closed by nginx after this many requests.
    int keepaliveRequests = 0;
    // Files under a path prefix ("/update/packs/") sent at a limited rate ("2m" bytes a second,
    // nginx's limit_rate), so a download can be watched.
    struct RateLimit {
      std::string location;
      std::string rate;
    };
    std::vector<RateLimit> rateLimits{};
    // nginx's sendfile, for figures at loopback speed.
    bool sendfile = false;
    // Where the configuration, the logs and the certificates go; kept afterwards. Empty: a
    // temporary folder, removed with the server.
    std::filesystem::path dir{};
  };

  // True when nginx can run here: a Linux build with /usr/sbin/nginx (and, for https, openssl).
  static bool Available(bool https = false);

  // Running when constructed; throws std::runtime_error (with nginx's error log) when not.
  explicit NginxServer(Options options);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // "http://127.0.0.1:<port>" + path. Also "/to-https/<p>": a 302 to the HTTPS server's "/<p>".
  std::string HttpUrl(std::string_view path) const;
  // "https://127.0.0.1:<port>" + path. Also "/to-http/<p>": a 302 to the plain server's "/<p>".
  std::string HttpsUrl(std::string_view path) const;
  // The test CA's certificate (PEM), for HttpClientOptions::caFile.
  std::filesystem::path CaFile() const;
  int HttpPort() const;
  int HttpsPort() const;  // 0 without https
  // One line per request, written by nginx when the request ends.
  std::filesystem::path AccessLog() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvane::test
