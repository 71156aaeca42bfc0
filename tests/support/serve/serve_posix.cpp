// morvane-test-serve: the test nginx of tests/support/nginx.h as a program, for the end-to-end
// walk and anyone trying the launcher by hand against a local update server.
//
//   morvane-test-serve --root DIR --dir DIR [--https] [--rate LOCATION=RATE]...
//
// Serves DIR over http (and https with a test certificate authority made now) on 127.0.0.1,
// keeping its configuration, logs and certificates in --dir, and prints once it answers:
//   http_port=N
//   https_port=N          (0 without --https)
//   ca_file=PATH          (empty without --https)
//   ready
// It stops nginx and exits 0 when its standard input ends (the caller closed it or is gone) or
// on SIGTERM, SIGINT or SIGHUP; exit 1 when nginx does not start, 2 for a wrong command line.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "tests/support/nginx.h"

namespace {

constexpr const char* kUsage =
    "usage: morvane-test-serve --root DIR --dir DIR [--https] [--rate LOCATION=RATE]...\n";

bool Parse(int argc, char** argv, morvane::test::NginxServer::Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--https") {
      options.https = true;
    } else if (arg == "--root" && hasValue) {
      options.root = argv[++i];
    } else if (arg == "--dir" && hasValue) {
      options.dir = argv[++i];
    } else if (arg == "--rate" && hasValue) {
      const std::string value = argv[++i];
      const auto eq = value.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == value.size()) return false;
      options.rateLimits.push_back({value.substr(0, eq), value.substr(eq + 1)});
    } else {
      return false;
    }
  }
  return !options.root.empty() && !options.dir.empty();
}

}  // namespace

int main(int argc, char** argv) {
  morvane::test::NginxServer::Options options;
  if (!Parse(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Blocked before any thread exists, so every thread leaves them to sigwait below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  try {
    morvane::test::NginxServer server(options);
    std::printf("http_port=%d\nhttps_port=%d\nca_file=%s\nready\n", server.HttpPort(),
                server.HttpsPort(), options.https ? server.CaFile().c_str() : "");
    std::fflush(stdout);
    // The end of standard input counts as a stop request.
    std::thread([] {
      char buffer[256];
      while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
      }
      kill(getpid(), SIGTERM);
    }).detach();
    int signal = 0;
    sigwait(&stop, &signal);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
