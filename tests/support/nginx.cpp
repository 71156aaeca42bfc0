/*
 * Runs a private nginx as a child process on loopback for as long as an NginxServer lives. The
 * constructor fills Impl from the options, makes certificates when https is wanted, and then calls
 * Start up to three times. Each Start picks ports, writes a configuration naming them, spawns
 * nginx and polls until it accepts connections. The destructor stops the child before Impl, and
 * with it any temporary folder, goes away. On Windows the same interface is only stubs, and
 * constructing a server throws.
 */
#include "tests/support/nginx.h"

#include <stdexcept>

#include "tests/support/test_support.h"

#ifdef _WIN32

namespace morvane::test {

// Empty, but it must be a complete type where the destructor below destroys the unique_ptr.
struct NginxServer::Impl {};

bool NginxServer::Available(bool) { return false; }
NginxServer::NginxServer(Options) { throw std::runtime_error("nginx is for native tests only"); }
NginxServer::~NginxServer() = default;
std::string NginxServer::HttpUrl(std::string_view) const { return {}; }
std::string NginxServer::HttpsUrl(std::string_view) const { return {}; }
std::filesystem::path NginxServer::CaFile() const { return {}; }
int NginxServer::HttpPort() const { return 0; }
int NginxServer::HttpsPort() const { return 0; }
std::filesystem::path NginxServer::AccessLog() const { return {}; }

}  // namespace morvane::test

#else

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

// Passed to posix_spawn, so children inherit this process's environment.
extern char** environ;

namespace morvane::test {

namespace {

// Full paths, because posix_spawn does not search PATH.
constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kOpenssl = "/usr/bin/openssl";

bool IsExecutable(const char* path) { return access(path, X_OK) == 0; }

// A port that was free a moment ago (nginx binds it itself; a clash is retried).
int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) throw std::runtime_error("socket() failed");
  // The port stays 0 from the zero initialisation, which asks the system to choose one;
  // getsockname then tells which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  const bool ok = bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
                  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  // Closed before the number is returned, because nginx could not bind the port while this socket
  // holds it.
  close(s);
  if (!ok) throw std::runtime_error("no free port on 127.0.0.1");
  return ntohs(addr.sin_port);
}

// Probes with a bare connect and sends no request. Failing to create a socket counts as "not yet",
// so Start just polls again.
bool Accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(s);
  return ok;
}

// Starts a program with its output going to `log`; returns its process id.
pid_t Spawn(const std::vector<std::string>& args, const std::filesystem::path& log) {
  // These pointers lead into the strings of args, which must stay unchanged until posix_spawn
  // returns.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Appending matters: the three openssl runs share one log, and so do repeated starts of nginx.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // The actions run in the order added, so descriptor 1 is already the log when 2 is made a copy
  // of it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // A clean signal state whatever the caller blocked (the serving program blocks the signals it
  // waits for): nginx must still end on the SIGTERM of Stop.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // Without these flags the mask and the default set above would be ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // The error comes back as the return value, not in errno.
  const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

// Waits for the program to end and throws with the log's text unless it exited with 0. The message
// uses args[1], so a call needs at least one argument after the program.
void Run(const std::vector<std::string>& args, const std::filesystem::path& log) {
  const pid_t pid = Spawn(args, log);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal counts as failure too; the exit status has a meaning only after a normal
  // exit.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string logText;
    try {
      logText = ReadFileText(log);
    } catch (const std::exception&) {
    }
    throw std::runtime_error(args[0] + " " + args[1] + " failed:\n" + logText);
  }
}

// Keeps a path with spaces one parameter in the nginx configuration. Nothing is escaped, so the
// path must not contain a quote itself.
std::string Quoted(const std::filesystem::path& p) { return "\"" + p.string() + "\""; }

}  // namespace

struct NginxServer::Impl {
  // Set only when the caller named no folder; a named folder is left in place.
  std::optional<TempDir> temp;
  std::filesystem::path dir;
  std::filesystem::path root;
  bool https = false;
  int keepaliveRequests = 0;
  std::vector<Options::RateLimit> rateLimits;
  bool sendfile = false;
  int port = 0;
  int httpsPort = 0;
  // -1 while there is no child to signal or wait for.
  pid_t pid = -1;

  // A test certificate authority and a server certificate for 127.0.0.1 signed by it.
  void MakeCertificates() {
    const auto log = dir / "openssl.log";
    const std::string d = dir.string();
    Run({kOpenssl,
         "req",
         "-x509",
         "-newkey",
         "ec",
         "-pkeyopt",
         "ec_paramgen_curve:prime256v1",
         "-nodes",
         "-keyout",
         d + "/ca.key",
         "-out",
         d + "/ca.pem",
         "-days",
         "2",
         "-subj",
         "/CN=Morvane TEST-ONLY certificate authority",
         "-addext",
         "basicConstraints=critical,CA:TRUE",
         "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"},
        log);
    // The key has no passphrase, since nobody could answer a prompt when nginx loads it.
    Run({kOpenssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=127.0.0.1"},
        log);
    // The address is also a DNS name: Wine's check of the server name compares DNS names only.
    WriteFileText(dir / "server.ext",
                  "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost\n"
                  "basicConstraints=critical,CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n");
    Run({kOpenssl, "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey",
         d + "/ca.key", "-CAcreateserial", "-out", d + "/server.pem", "-days", "2", "-extfile",
         d + "/server.ext"},
        log);
  }

  // For "/update/packs/" at "2m" this gives "location /update/packs/ { limit_rate 2m; }". Both
  // servers include the result, so the limits hold over http and https alike.
  std::string Locations() const {
    std::string conf;
    for (const Options::RateLimit& limit : rateLimits) {
      conf += "    location " + limit.location + " { limit_rate " + limit.rate + "; }\n";
    }
    return conf;
  }

  void WriteConfig() {
    const auto tmp = dir / "tmp";
    std::filesystem::create_directories(tmp);
    const std::string plain = "http://127.0.0.1:" + std::to_string(port);
    const std::string secure = "https://127.0.0.1:" + std::to_string(httpsPort);
    std::string conf;
    // In the foreground and without a master, the spawned process is the server itself, so waitpid
    // and the signals in Stop reach the right one.
    conf += "daemon off;\nmaster_process off;\nworker_processes 1;\n";
    conf += "pid " + Quoted(dir / "nginx.pid") + ";\n";
    conf += "error_log " + Quoted(dir / "error.log") + " warn;\n";
    conf += "events { worker_connections 64; }\n";
    conf += "http {\n";
    conf += "  access_log " + Quoted(dir / "access.log") + ";\n";
    // The built-in folders may lie where the user running the tests cannot write.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf += std::string("  ") + kind + "_temp_path " + Quoted(tmp / kind) + ";\n";
    }
    conf += "  default_type application/octet-stream;\n";
    conf += "  types { application/json json; }\n";
    if (sendfile) conf += "  sendfile on;\n";
    // 0 leaves nginx's own default in force.
    if (keepaliveRequests > 0) {
      conf += "  keepalive_requests " + std::to_string(keepaliveRequests) + ";\n";
    }
    conf += "  server {\n";
    conf += "    listen 127.0.0.1:" + std::to_string(port) + ";\n";
    conf += "    root " + Quoted(root) + ";\n";
    conf += Locations();
    if (https) {
      // The capture drops the prefix: "/to-https/a.bin" leads to "/a.bin" on the secure port.
      // Written only with https, as there is no such port otherwise.
      conf += "    location /to-https/ { rewrite ^/to-https/(.*)$ " + secure + "/$1 redirect; }\n";
    }
    conf += "  }\n";
    if (https) {
      conf += "  server {\n";
      conf += "    listen 127.0.0.1:" + std::to_string(httpsPort) + " ssl;\n";
      conf += "    ssl_certificate " + Quoted(dir / "server.pem") + ";\n";
      conf += "    ssl_certificate_key " + Quoted(dir / "server.key") + ";\n";
      conf += "    root " + Quoted(root) + ";\n";
      conf += Locations();
      conf += "    location /to-http/ { rewrite ^/to-http/(.*)$ " + plain + "/$1 redirect; }\n";
      conf += "  }\n";
    }
    conf += "}\n";
    WriteFileText(dir / "nginx.conf", conf);
  }

  // True once nginx answers on its ports; false when it ended (a port clash, usually).
  bool Start() {
    // New ports on each attempt, so a retry does not run into the same clash; the configuration is
    // rewritten to match.
    port = FreePort();
    httpsPort = https ? FreePort() : 0;
    WriteConfig();
    pid = Spawn({kNginx, "-p", dir.string(), "-c", (dir / "nginx.conf").string(), "-e",
                 (dir / "error.log").string()},
                dir / "nginx.out");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      // The child has ended and is now reaped. Its id may be reused by the system, so it is
      // forgotten before Stop could signal it.
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      if (Accepts(port) && (!https || Accepts(httpsPort))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still running but silent after 10 seconds: it must end before a further attempt overwrites
    // pid.
    Stop();
    return false;
  }

  // Safe to call repeatedly, as pid is -1 afterwards. It asks with SIGTERM, polls for up to 5
  // seconds, then kills.
  void Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);  // fast shutdown
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= until) {
        kill(pid, SIGKILL);
        // Blocks until the killed child is reaped, so no zombie remains.
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid = -1;
  }

  // A file that cannot be read is skipped, so that the report of a failed start still gets out.
  std::string Log() const {
    std::string text;
    for (const char* name : {"error.log", "nginx.out"}) {
      try {
        text += ReadFileText(dir / name);
      } catch (const std::exception&) {
      }
    }
    return text;
  }
};

bool NginxServer::Available(bool https) {
  return IsExecutable(kNginx) && (!https || IsExecutable(kOpenssl));
}

NginxServer::NginxServer(Options options) : impl_(std::make_unique<Impl>()) {
  if (options.dir.empty()) {
    impl_->temp.emplace();
    impl_->dir = impl_->temp->Path();
  } else {
    // Made absolute because nginx resolves relative paths against its own prefix, not the caller's
    // working folder.
    impl_->dir = std::filesystem::absolute(options.dir);
    std::filesystem::create_directories(impl_->dir);
  }
  impl_->root = std::filesystem::absolute(options.root);
  impl_->https = options.https;
  impl_->keepaliveRequests = options.keepaliveRequests;
  impl_->rateLimits = std::move(options.rateLimits);
  impl_->sendfile = options.sendfile;
  // Done once, before the attempts: the certificate names the address but no port.
  if (impl_->https) impl_->MakeCertificates();
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (impl_->Start()) return;
  }
  // The destructor does not run when the constructor throws. No child is left even so, because a
  // Start that returns false has reaped or stopped its own.
  throw std::runtime_error("nginx did not start:\n" + impl_->Log());
}

NginxServer::~NginxServer() { impl_->Stop(); }

// The path follows the port directly, so it has to begin with "/".
std::string NginxServer::HttpUrl(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

std::string NginxServer::HttpsUrl(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(impl_->httpsPort) + std::string(path);
}

std::filesystem::path NginxServer::CaFile() const { return impl_->dir / "ca.pem"; }
int NginxServer::HttpPort() const { return impl_->port; }
int NginxServer::HttpsPort() const { return impl_->httpsPort; }
std::filesystem::path NginxServer::AccessLog() const { return impl_->dir / "access.log"; }

}  // namespace morvane::test

#endif
