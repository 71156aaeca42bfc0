// A patch inside a large archive, from one static nginx on loopback, with zsync beside it.
//
// Release 1 is a 256 MiB archive of incompressible bytes, a 32 MiB file and a small text file.
// Release 2 overwrites 16 regions of 64 KiB of the archive, inserts 4 regions of 32 KiB
// (everything after them shifts) and appends 512 KiB: 1.625 MiB of new bytes. It also renames the
// 32 MiB file. Both releases are published with `morvane-publish client` into one folder; release
// 1 is installed with `morvane-cli update`, then each round updates a copy of that installation
// to release 2.
//
// Bytes are nginx's $bytes_sent from its access log: bodies and response headers. The references,
// in the same run and from the same nginx, are zsync fetching the new archive with the old one as
// its seed (its control file made by zsyncmake beforehand, not timed), and curl fetching the new
// archive whole. Both run over plain http on 127.0.0.1, which the launcher accepts for this
// machine, so one server and one log serve all three.
//
// Targets: bytes at most 1.5 x the new bytes and fewer than zsync's (goal 1.1 x); the renamed
// file under 1 MiB; the update's work no slower than zsync; peak memory under 32 MiB; a release
// published again without change costs no more requests than an up-to-date start.
// With --log it also prints what the first update wrote to its update log, and its requests.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/update_bench_support.h"
#include "tests/support/nginx.h"

namespace {

using namespace morvane::bench;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * 1024;
constexpr std::uint64_t kArchiveSize = 256 * kMiB;
constexpr std::uint64_t kMovieSize = 32 * kMiB;
constexpr int kOverwrites = 16;
constexpr std::uint64_t kOverwriteBytes = 64 * kKiB;
constexpr int kInserts = 4;
constexpr std::uint64_t kInsertBytes = 32 * kKiB;
constexpr std::uint64_t kAppendBytes = 512 * kKiB;
constexpr std::uint64_t kNewBytes =
    kOverwrites * kOverwriteBytes + kInserts * kInsertBytes + kAppendBytes;
static_assert(kNewBytes * 8 == 13 * kMiB, "1.625 MiB of new bytes");
constexpr int kRounds = 3;
// The wait of every update run that moved a file into place (the antivirus settling pause).
constexpr double kSettlePause = 1.5;

constexpr const char* kArchive = "packs/archive.pak";
constexpr const char* kMovie = "movies/intro.bik";
constexpr const char* kMovieRenamed = "movies/opening.bik";
constexpr const char* kReadme = "readme.txt";
constexpr const char* kLogFormat = "$status $bytes_sent \"$request\" \"$http_range\"";

// Bytes no file system compresses, from a seed (xorshift, as MakeFile).
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : x_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  void Write(std::ofstream& out, std::uint64_t size) {
    std::vector<std::uint64_t> block(8 * 1024);
    for (std::uint64_t written = 0; written < size;) {
      for (auto& w : block) {
        x_ ^= x_ << 13;
        x_ ^= x_ >> 7;
        x_ ^= x_ << 17;
        w = x_;
      }
      const std::uint64_t n = std::min<std::uint64_t>(size - written, block.size() * 8);
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
      written += n;
    }
  }

 private:
  std::uint64_t x_;
};

void CopyBytes(std::ifstream& in, std::ofstream& out, std::uint64_t size) {
  std::vector<char> buffer(kMiB);
  while (size > 0) {
    const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(size, buffer.size()));
    if (!in.read(buffer.data(), n)) throw std::runtime_error("short read of release 1's archive");
    out.write(buffer.data(), n);
    size -= static_cast<std::uint64_t>(n);
  }
}

// Release 2's archive: release 1's with the edits at fixed offsets of the old archive, spread
// over the whole file and never touching one another, then the appended tail.
void WriteArchive2(const fs::path& from, const fs::path& to) {
  struct Edit {
    std::uint64_t offset;
    std::uint64_t length;
    bool insert;
  };
  std::vector<Edit> edits;
  for (std::uint64_t k = 0; k < kOverwrites; ++k) {
    edits.push_back({k * 16 * kMiB + 3 * kMiB + k * 4099, kOverwriteBytes, false});
  }
  for (std::uint64_t k = 0; k < kInserts; ++k) {
    edits.push_back({k * 64 * kMiB + 41 * kMiB + 777 + k * 13, kInsertBytes, true});
  }
  std::sort(edits.begin(), edits.end(),
            [](const Edit& a, const Edit& b) { return a.offset < b.offset; });
  std::ifstream in(from, std::ios::binary);
  fs::create_directories(to.parent_path());
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  Noise noise(1001);
  std::uint64_t at = 0;
  for (const Edit& e : edits) {
    CopyBytes(in, out, e.offset - at);
    noise.Write(out, e.length);
    at = e.offset;
    if (!e.insert) {
      in.seekg(static_cast<std::streamoff>(e.length), std::ios::cur);
      at += e.length;
    }
  }
  CopyBytes(in, out, kArchiveSize - at);
  noise.Write(out, kAppendBytes);
  if (!out) throw std::runtime_error("cannot write " + to.string());
}

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Every regular file below `root`, "/"-separated, with its SHA-256.
std::map<std::string, std::string> Digests(const fs::path& root) {
  std::map<std::string, std::string> digests;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      digests[entry.path().lexically_relative(root).generic_string()] = OpensslSha256(entry.path());
    }
  }
  return digests;
}

// One request of nginx's access log.
struct Request {
  int status = 0;
  std::uint64_t bytes = 0;
  std::string path;
  std::string range;  // "-" when none was asked
};

// The log's lines from byte `from` on; `from` moves past them.
std::vector<Request> RequestsSince(const fs::path& log, std::uint64_t& from) {
  // nginx writes an entry as its request ends, a moment after the client has its last byte.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string text = ReadText(log);
  std::vector<Request> requests;
  std::istringstream lines(text.substr(std::min<std::size_t>(from, text.size())));
  from = text.size();
  std::string line;
  while (std::getline(lines, line)) {
    Request r;
    std::istringstream fields(line);
    fields >> r.status >> r.bytes;
    const std::size_t q1 = line.find('"');
    const std::size_t q2 = line.find('"', q1 + 1);
    const std::size_t q3 = line.find('"', q2 + 1);
    const std::size_t q4 = line.find('"', q3 + 1);
    if (!fields || q4 == std::string::npos) throw std::runtime_error("odd log line: " + line);
    std::istringstream request(line.substr(q1 + 1, q2 - q1 - 1));
    std::string method;
    request >> method >> r.path;
    r.range = line.substr(q3 + 1, q4 - q3 - 1);
    requests.push_back(std::move(r));
  }
  return requests;
}

std::uint64_t Bytes(const std::vector<Request>& requests) {
  std::uint64_t sum = 0;
  for (const Request& r : requests) sum += r.bytes;
  return sum;
}

double MiB(std::uint64_t bytes) { return static_cast<double>(bytes) / static_cast<double>(kMiB); }

// What one file of a release cost: its own requests, or those of anything named by its content's
// digest beside the manifest (an index of its content, whatever the launcher calls it).
struct FileCost {
  int requests = 0;
  std::uint64_t bytes = 0;
  std::map<int, int> statuses;  // answers by HTTP status: 206 for ranges, 200 for whole files

  FileCost& operator+=(const FileCost& other) {
    requests += other.requests;
    bytes += other.bytes;
    for (const auto& [status, count] : other.statuses) statuses[status] += count;
    return *this;
  }
};

constexpr const char* kIndexSuffix = " (named by its digest)";

// The requests by what they fetched: a file of release 2 by its path, anything named by the
// digest of a file of release 2 or of release 1 as that file with kIndexSuffix, and the rest by
// their own path.
std::map<std::string, FileCost> CostByFile(const std::vector<Request>& requests,
                                           const std::map<std::string, std::string>& release2,
                                           const std::map<std::string, std::string>& release1) {
  std::map<std::string, FileCost> cost;
  for (const Request& r : requests) {
    std::string owner = r.path.substr(r.path.empty() ? 0 : 1);
    const auto named = [&r, &owner](const std::map<std::string, std::string>& release,
                                    const std::string& prefix) {
      for (const auto& [path, digest] : release) {
        if (r.path == "/" + path) {
          owner = path;
          return true;
        }
        if (r.path.find(digest) != std::string::npos) {
          owner = prefix + path + kIndexSuffix;
          return true;
        }
      }
      return false;
    };
    if (!named(release2, "")) named(release1, "release 1's ");
    FileCost& c = cost[owner];
    c.requests += 1;
    c.bytes += r.bytes;
    c.statuses[r.status] += 1;
  }
  return cost;
}

struct Tools {
  std::string publish = ToolPath("tools/publish/morvane-publish").string();
  std::string cli = ToolPath("tools/cli/morvane-cli").string();
};

void Publish(const Tools& tools, const fs::path& release, const fs::path& server,
             const fs::path& keys, const fs::path& output) {
  const ChildResult r = RunChild(
      {tools.publish, "client", release.string(), server.string(), (keys / "private.pem").string()},
      output);
  if (r.exitCode != 0)
    throw std::runtime_error("morvane-publish client failed: " + ReadText(output));
}

ChildResult Update(const Tools& tools, const std::string& key, const std::string& base,
                   const fs::path& data, const fs::path& output) {
  const ChildResult r =
      RunChild({tools.cli, "update", "--public-key", key, base, data.string()}, output);
  if (r.exitCode != 0) throw std::runtime_error("morvane-cli update failed: " + ReadText(output));
  return r;
}

struct Round {
  ChildResult child;
  std::vector<Request> requests;
};

void PrintCost(const std::string& what, const FileCost& c) {
  std::string statuses;
  for (const auto& [status, count] : c.statuses) {
    statuses += " " + std::to_string(count) + " x " + std::to_string(status);
  }
  std::printf("    %-40s %4d requests %10.3f MiB  (%s)\n", what.c_str(), c.requests, MiB(c.bytes),
              statuses.c_str() + (statuses.empty() ? 0 : 1));
}

// `showLog`: also print what the first update wrote to its update log (the launcher's own account
// of what it fetched and why) and each of its requests with the range it asked for.
int Run(bool showLog) {
  for (const char* program : {"/usr/bin/zsync", "/usr/bin/zsyncmake"}) {
    if (access(program, X_OK) != 0) {
      std::printf("skipped: %s is missing (Debian package zsync)\n", program);
      return 0;
    }
  }
  if (!morvane::test::NginxServer::Available() || access("/usr/bin/curl", X_OK) != 0) {
    std::printf("skipped: nginx or curl is missing\n");
    return 0;
  }
  if (FreeBytes("/tmp") < (std::uint64_t{3} << 30)) {
    std::printf("skipped: /tmp needs 3 GiB free\n");
    return 0;
  }
  const Tools tools;
  ScratchFolder scratch;
  const fs::path release1 = scratch / "release1";
  const fs::path release2 = scratch / "release2";
  const fs::path server = scratch / "server";
  const fs::path keys = scratch / "keys";
  const fs::path data = scratch / "data";
  const fs::path installed1 = scratch / "installed1";
  const fs::path out = scratch / "out";
  fs::create_directories(server);
  fs::create_directories(out);

  const std::string readme = "Morvane Online\nThe game client. Start it from the launcher.\n";
  MakeFile(release1 / kArchive, kArchiveSize, 1);
  MakeFile(release1 / kMovie, kMovieSize, 2);
  WriteText(release1 / kReadme, readme);
  WriteArchive2(release1 / kArchive, release2 / kArchive);
  fs::create_directories((release2 / kMovieRenamed).parent_path());
  fs::create_hard_link(release1 / kMovie, release2 / kMovieRenamed);
  WriteText(release2 / kReadme, readme);
  const std::map<std::string, std::string> digests1 = Digests(release1);
  const std::map<std::string, std::string> digests2 = Digests(release2);

  if (RunChild({tools.publish, "keygen", keys.string()}, out / "keygen.out").exitCode != 0) {
    throw std::runtime_error("morvane-publish keygen failed (build it: --target morvane-publish)");
  }
  std::string key = ReadText(keys / "public.txt");
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();

  morvane::test::NginxServer nginx(
      {.root = server, .accessLogFormat = kLogFormat, .sendfile = true});
  const std::string base = nginx.HttpUrl("/");
  std::uint64_t logAt = 0;

  Publish(tools, release1, server, keys, out / "publish1.out");
  const ChildResult install = Update(tools, key, base, data, out / "install.out");
  const std::vector<Request> installRequests = RequestsSince(nginx.AccessLog(), logAt);
  fs::copy(data, installed1, fs::copy_options::recursive);

  Publish(tools, release2, server, keys, out / "publish2.out");
  const fs::path control = server / "zsync" / "archive.pak.zsync";
  fs::create_directories(control.parent_path());
  const auto makeStart = Clock::now();
  if (RunChild({"/usr/bin/zsyncmake", "-u", nginx.HttpUrl(std::string("/") + kArchive), "-o",
                control.string(), (server / kArchive).string()},
               out / "zsyncmake.out")
          .exitCode != 0) {
    throw std::runtime_error("zsyncmake failed: " + ReadText(out / "zsyncmake.out"));
  }
  const double makeSeconds = Seconds(makeStart, Clock::now());
  RequestsSince(nginx.AccessLog(), logAt);

  std::vector<Round> updates, zsyncs, curls;
  bool clientMatches = true;
  for (int round = 0; round < kRounds; ++round) {
    fs::remove_all(data);
    fs::copy(installed1, data, fs::copy_options::recursive);
    const std::size_t logBefore = ReadText(data / "updater.log").size();
    Round update;
    update.child = Update(tools, key, base, data, out / "update.out");
    if (showLog && round == 0) {
      const std::string log = ReadText(data / "updater.log");
      std::printf("the update log of round 1:\n%s",
                  log.substr(std::min(logBefore, log.size())).c_str());
    }
    update.requests = RequestsSince(nginx.AccessLog(), logAt);
    if (showLog && round == 0) {
      std::printf("the requests of round 1's update, as nginx logged them:\n");
      for (const Request& r : update.requests) {
        std::printf("  %d %10llu %s %s\n", r.status, static_cast<unsigned long long>(r.bytes),
                    r.path.c_str(), r.range.c_str());
      }
    }
    const bool matches = Digests(data / "client") == digests2;
    clientMatches = clientMatches && matches;

    const fs::path zsyncOut = out / "zsync" / "archive.pak";
    fs::remove_all(zsyncOut.parent_path());
    fs::create_directories(zsyncOut.parent_path());
    Round zsync;
    zsync.child =
        RunChild({"/usr/bin/zsync", "-q", "-i", (installed1 / "client" / kArchive).string(), "-o",
                  zsyncOut.string(), nginx.HttpUrl("/zsync/archive.pak.zsync")},
                 out / "zsync.out");
    zsync.requests = RequestsSince(nginx.AccessLog(), logAt);
    if (zsync.child.exitCode != 0 || OpensslSha256(zsyncOut) != digests2.at(kArchive)) {
      throw std::runtime_error("zsync failed: " + ReadText(out / "zsync.out"));
    }
    fs::remove_all(zsyncOut.parent_path());

    const fs::path curlOut = out / "curl.out";
    Round curl;
    curl.child = RunChild({"/usr/bin/curl", "-s", "-o", curlOut.string(),
                           nginx.HttpUrl(std::string("/") + kArchive)});
    curl.requests = RequestsSince(nginx.AccessLog(), logAt);
    if (curl.child.exitCode != 0 || OpensslSha256(curlOut) != digests2.at(kArchive)) {
      throw std::runtime_error("curl failed");
    }
    fs::remove(curlOut);

    std::printf(
        "  round %d: morvane-cli update %.3f s, %.3f MiB in %zu requests, client %s; zsync "
        "%.3f s, %.3f MiB in %zu requests; curl %.3f s\n",
        round + 1, update.child.seconds, MiB(Bytes(update.requests)), update.requests.size(),
        matches ? "equals release 2" : "DIFFERS from release 2", zsync.child.seconds,
        MiB(Bytes(zsync.requests)), zsync.requests.size(), curl.child.seconds);
    updates.push_back(std::move(update));
    zsyncs.push_back(std::move(zsync));
    curls.push_back(std::move(curl));
  }

  // No change: an up-to-date start, then the same release published again (a new serial).
  const ChildResult current = Update(tools, key, base, data, out / "current.out");
  const std::size_t upToDateRequests = RequestsSince(nginx.AccessLog(), logAt).size();
  Publish(tools, release2, server, keys, out / "publish3.out");
  RequestsSince(nginx.AccessLog(), logAt);
  Update(tools, key, base, data, out / "unchanged.out");
  const std::vector<Request> unchanged = RequestsSince(nginx.AccessLog(), logAt);
  clientMatches = clientMatches && Digests(data / "client") == digests2;

  const auto fastest = [](const std::vector<Round>& rounds) {
    double best = 1e9;
    for (const Round& r : rounds) best = std::min(best, r.child.seconds);
    return best;
  };
  long peakKiB = 0, zsyncPeakKiB = 0;
  for (const Round& r : updates) peakKiB = std::max(peakKiB, r.child.peakKiB);
  for (const Round& r : zsyncs) zsyncPeakKiB = std::max(zsyncPeakKiB, r.child.peakKiB);
  const std::vector<Request>& first = updates.front().requests;
  const std::uint64_t sent = Bytes(first);
  const std::uint64_t zsyncSent = Bytes(zsyncs.front().requests);
  std::uint64_t zsyncControl = 0;
  for (const Request& r : zsyncs.front().requests) {
    if (r.path.find(".zsync") != std::string::npos) zsyncControl += r.bytes;
  }
  const std::map<std::string, FileCost> cost = CostByFile(first, digests2, digests1);
  // A file of release 2 with what was fetched by its digest.
  const auto costOf = [&cost](const std::string& path) {
    FileCost sum;
    for (const std::string& name : {path, path + kIndexSuffix}) {
      if (const auto it = cost.find(name); it != cost.end()) sum += it->second;
    }
    return sum;
  };
  const double update = fastest(updates);
  const double work = update - kSettlePause;
  const double zsyncSeconds = fastest(zsyncs);
  const double curlSeconds = fastest(curls);

  std::printf(
      "release 1 to 2: an archive of 256 MiB with 16 x 64 KiB overwritten, 4 x 32 KiB inserted "
      "and 512 KiB appended (%.3f MiB new), a 32 MiB file renamed; nginx on 127.0.0.1, plain "
      "http; bytes are nginx's $bytes_sent (bodies and response headers); times best of %d\n",
      MiB(kNewBytes), kRounds);
  std::printf("  release 1 installed: %.3f MiB in %zu requests, %.3f s\n",
              MiB(Bytes(installRequests)), installRequests.size(), install.seconds);
  std::printf(
      "  morvane-cli update: %.3f MiB in %zu requests, %.1f x the new bytes (target <= 1.5, goal "
      "<= 1.1)\n",
      MiB(sent), first.size(), static_cast<double>(sent) / static_cast<double>(kNewBytes));
  for (const auto& [path, c] : cost) PrintCost(path, c);
  std::printf("    the renamed %s: %.3f MiB (target < 1 MiB)\n", kMovieRenamed,
              MiB(costOf(kMovieRenamed).bytes));
  std::printf(
      "  zsync, old archive as seed: %.3f MiB in %zu requests (control file %.3f MiB, made by "
      "zsyncmake in %.3f s), %.2f x the new bytes\n",
      MiB(zsyncSent), zsyncs.front().requests.size(), MiB(zsyncControl), makeSeconds,
      static_cast<double>(zsyncSent) / static_cast<double>(kNewBytes));
  std::printf(
      "  morvane-cli against zsync: all its bytes %.2f x zsync's, those of the archive %.2f x "
      "(target < 1.0)\n",
      static_cast<double>(sent) / static_cast<double>(zsyncSent),
      static_cast<double>(costOf(kArchive).bytes) / static_cast<double>(zsyncSent));
  std::printf(
      "  time: morvane-cli update %.3f s = work %.3f s + settling pause %.1f s; zsync %.3f s; "
      "curl of the whole new archive %.3f s\n",
      update, work, kSettlePause, zsyncSeconds, curlSeconds);
  std::printf("    work against zsync %.2f (target <= 1.0); against the whole download %.2f\n",
              work / zsyncSeconds, work / curlSeconds);
  // What every run pays before it fetches anything: the signed manifest and a digest of each
  // installed file. It has no settling pause, since it moves nothing.
  std::printf("    an up-to-date start of release 2 (the same checks, nothing to fetch): %.3f s\n",
              current.seconds);
  std::printf("  peak memory: morvane-cli update %.1f MiB (target < 32 MiB); zsync %.1f MiB\n",
              static_cast<double>(peakKiB) / 1024.0, static_cast<double>(zsyncPeakKiB) / 1024.0);
  std::printf(
      "  release 2 published again without change: %zu requests, %.3f MiB; an up-to-date start: "
      "%zu requests (target: no more than the up-to-date start)\n",
      unchanged.size(), MiB(Bytes(unchanged)), upToDateRequests);
  std::printf("  the client equals release 2 after every update: %s\n",
              clientMatches ? "yes" : "NO");
  return clientMatches ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool showLog = argc > 1 && std::string(argv[1]) == "--log";
  try {
    return Run(showLog);
  } catch (const std::exception& e) {
    std::printf("failed: %s\n", e.what());
    return 1;
  }
}
