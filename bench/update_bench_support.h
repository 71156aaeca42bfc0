// bench/: benchmarks as ratios against a reference run beside them; native programs (Linux).
//
// What the update benchmarks share: a scratch folder under /tmp, the tests' nginx on loopback
// with an access log of its own, the project's command-line tools started as child processes
// with their peak memory, and the reference digest (OpenSSL SHA-256, one thread, 1 MiB reads).
// Linux only, like every benchmark.
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/nginx.h"

extern char** environ;

namespace morvane::bench {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

inline double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

inline std::uint64_t FreeBytes(const fs::path& folder) {
  struct statvfs st {};
  if (statvfs(folder.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

// A fresh folder under `root`, removed with everything in it when the object goes away.
class ScratchFolder {
 public:
  explicit ScratchFolder(const fs::path& root = "/tmp") {
    std::string pattern = (root / "morvane-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& Path() const { return path_; }
  fs::path operator/(const fs::path& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

// `size` bytes that no file system compresses or leaves sparse (xorshift output).
inline void MakeFile(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::uint64_t written = 0; written < size;) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    const std::uint64_t n = std::min<std::uint64_t>(size - written, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    written += n;
  }
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The reference: OpenSSL's SHA-256, one thread, through one 1 MiB buffer that starts on a page
// boundary and is kept for every file, the least any hashing of page-cached files must cost.
// (A buffer made anew for each file pays for fresh pages; one a few bytes past a page
// boundary makes the system's copy into it run unaligned.)
class ReferenceHasher {
 public:
  static constexpr std::size_t kBytes = std::size_t{1} << 20;
  ReferenceHasher()
      : buffer_(static_cast<unsigned char*>(::operator new (kBytes, std::align_val_t{4096}))),
        ctx_(EVP_MD_CTX_new()) {}
  ~ReferenceHasher() {
    EVP_MD_CTX_free(ctx_);
    ::operator delete (buffer_, std::align_val_t{4096});
  }
  ReferenceHasher(const ReferenceHasher&) = delete;
  ReferenceHasher& operator=(const ReferenceHasher&) = delete;

  std::string Hash(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path.string());
    EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr);
    for (;;) {
      const ssize_t n = read(fd, buffer_, kBytes);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      EVP_DigestUpdate(ctx_, buffer_, static_cast<std::size_t>(n));
    }
    close(fd);
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, digest, &len);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < len; ++i) {
      hex += kHex[digest[i] >> 4];
      hex += kHex[digest[i] & 15];
    }
    return hex;
  }

 private:
  unsigned char* buffer_;
  EVP_MD_CTX* ctx_;
};

inline std::string OpensslSha256(const fs::path& path) {
  static thread_local ReferenceHasher hasher;
  return hasher.Hash(path);
}

struct ChildResult {
  int exitCode = -1;
  double seconds = 0;
  long peakKiB = 0;  // the child's own peak resident set (VmHWM of the program it runs)
};

// VmHWM of a running process, 0 when it cannot be read (it has ended).
inline long ReadPeakKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Runs a program with its output sent to `output` (or discarded) and waits for it.
//
// The peak is read from /proc while the child runs, every millisecond or so, and the last
// reading counts: ru_maxrss cannot serve, since Linux carries a process's high-water mark
// across exec, and a child spawned from this process starts with this process's own peak (the
// file lists of a large client) as its floor. Growth in the last moment before the exit can be
// missed; the programs measured here reach their peak well before they end.
inline ChildResult RunChild(const std::vector<std::string>& args, const fs::path& output = {}) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.empty() ? "/dev/null" : output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const auto start = Clock::now();
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  ChildResult result;
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR) break;
    if (const long peak = ReadPeakKiB(pid); peak > 0) result.peakKiB = peak;
    std::this_thread::sleep_for(std::chrono::microseconds(1000));
  }
  result.seconds = Seconds(start, Clock::now());
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// A tool of this build tree: bench/<name> lives beside tools/.
inline fs::path ToolPath(const std::string& relative) {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / relative;
}

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// nginx serving `root` on 127.0.0.1 over plain HTTP with sendfile, its configuration and
// access log kept in `dir`: the tests' own nginx.
class Nginx {
 public:
  Nginx(const fs::path& root, const fs::path& dir) : server_(ServerOptions(root, dir)) {}

  std::string Url(const std::string& path) const { return server_.HttpUrl(path); }
  fs::path AccessLog() const { return server_.AccessLog(); }
  int Port() const { return server_.HttpPort(); }
  // Requests logged so far (nginx writes each entry when its request ends).
  int RequestCount() const {
    const std::string log = ReadText(AccessLog());
    int lines = 0;
    for (const char c : log) lines += c == '\n' ? 1 : 0;
    return lines;
  }

 private:
  static test::NginxServer::Options ServerOptions(const fs::path& root, const fs::path& dir) {
    test::NginxServer::Options options;
    options.root = root;
    options.dir = dir;
    options.sendfile = true;
    return options;
  }
  test::NginxServer server_;
};

// A key pair and a signed manifest of `clientDir` in `serverDir`, made with morvane-publish.
// Returns the public key's Base64 text.
inline std::string PublishManifest(const fs::path& clientDir, const fs::path& serverDir,
                                   const fs::path& keyDir) {
  const std::string publish = ToolPath("tools/publish/morvane-publish").string();
  fs::create_directories(keyDir.parent_path());
  const fs::path keyOut = keyDir.parent_path() / "keygen.out";
  if (RunChild({publish, "keygen", keyDir.string()}, keyOut).exitCode != 0 ||
      RunChild({publish, "manifest", clientDir.string(), (serverDir / "manifest.bin").string()})
              .exitCode != 0 ||
      RunChild({publish, "sign", (keyDir / "private.pem").string(),
                (serverDir / "manifest.bin").string(), (serverDir / "manifest.sig").string()})
              .exitCode != 0) {
    throw std::runtime_error("morvane-publish failed (build it: --target morvane-publish)");
  }
  std::string key = ReadText(keyDir / "public.txt");
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  return key;
}

}  // namespace morvane::bench
