// Downloads over a far link and at loopback speed.
//
// Small files over a 40 ms round trip: 600 files of 1 to 16 KiB published with morvane-publish,
// served by nginx behind the project's own delaying proxy (20 ms each way, bench/latency_proxy.h).
// The reference is aria2c with 8 connections fetching the same files through the same proxy in
// the same run. Target: the update run's transfers at most 1.5 x aria2c (goal 1.0 x); the run
// with one transfer at a time is shown beside it.
//
// Large files at loopback speed: two files of 256 MiB from nginx without the proxy, the run with
// its default transfers against the same run with one transfer at a time (target: no slower),
// and the peak memory of morvane-cli fetching eight files of 64 MiB at once (goal < 32 MiB).
//
// In-process runs leave out the 1.5 s settling pause; the morvane-cli figures include it.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/latency_proxy.h"
#include "bench/update_bench_support.h"
#include "platform/base64.h"
#include "updater/update_run.h"

namespace {

using namespace morvane::bench;

constexpr int kRounds = 3;
constexpr int kSmallFiles = 600;

struct Served {
  std::string key;
  std::vector<std::string> paths;
};

// `files` (path, size) made under `release`, published into `server` with the files beside the
// manifest.
Served Publish(ScratchFolder& scratch,
               const std::vector<std::pair<std::string, std::uint64_t>>& files,
               const std::string& name) {
  const fs::path release = scratch / (name + "-release");
  const fs::path server = scratch / (name + "-server");
  Served served;
  std::uint64_t seed = 1;
  for (const auto& [path, size] : files) {
    MakeFile(release / path, size, seed++);
    served.paths.push_back(path);
  }
  fs::create_directories(server);
  served.key = PublishManifest(release, server, scratch / (name + "-keys"));
  for (const auto& path : served.paths) {
    fs::create_directories((server / path).parent_path());
    fs::create_hard_link(release / path, server / path);
  }
  return served;
}

// One update run in this process into a fresh data folder, which is removed afterwards.
double RunOnce(const std::string& base, const Served& served, const fs::path& data, int transfers) {
  morvane::updater::RunOptions options;
  options.publicKey = *morvane::platform::Base64Decode(served.key);
  options.settlePause = std::chrono::milliseconds(0);
  options.transfers = transfers;
  fs::create_directories(data / "client");
  const auto t0 = Clock::now();
  const auto result = morvane::updater::Run(base, data, data / "client", {}, options);
  const double seconds = Seconds(t0, Clock::now());
  if (!result.Updated) throw std::runtime_error("run failed: " + result.Message);
  fs::remove_all(data);
  return seconds;
}

ChildResult CliRun(const std::string& base, const Served& served, const fs::path& data) {
  const std::string cli = ToolPath("tools/cli/morvane-cli").string();
  const ChildResult child =
      RunChild({cli, "update", "--public-key", served.key, base, data.string()});
  if (child.exitCode != 0) throw std::runtime_error("morvane-cli update failed");
  return child;
}

void SmallFiles(ScratchFolder& scratch) {
  std::vector<std::pair<std::string, std::uint64_t>> files;
  for (int i = 0; i < kSmallFiles; ++i) {
    files.push_back({"pack" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".dat",
                     1024 + (static_cast<std::uint64_t>(i) * 7919) % (15 * 1024)});
  }
  const Served served = Publish(scratch, files, "small");
  Nginx nginx(scratch / "small-server", scratch / "small-nginx");
  LatencyProxy proxy(nginx.Port(), std::chrono::milliseconds(20));
  const std::string base = proxy.Url("/");

  const fs::path list = scratch / "aria2.list";
  {
    std::ofstream out(list);
    for (const auto& path : served.paths)
      out << proxy.Url("/" + path) << "\n  out=" << path << "\n";
  }
  double aria = 1e9, pool = 1e9, cli = 1e9;
  long peakKiB = 0;
  int poolConnections = 0;
  for (int round = 0; round < kRounds; ++round) {
    const fs::path out = scratch / "aria2-out";
    const ChildResult a = RunChild({"/usr/bin/aria2c", "-i", list.string(), "-j", "8",
                                    "--max-connection-per-server=1", "-d", out.string(), "-q",
                                    "--allow-overwrite=true", "--auto-file-renaming=false",
                                    "--file-allocation=none"});
    if (a.exitCode != 0) throw std::runtime_error("aria2c failed");
    fs::remove_all(out);
    const int before = proxy.Connections();
    const double p = RunOnce(base, served, scratch / "data", 0);
    poolConnections = proxy.Connections() - before;
    const ChildResult c = CliRun(base, served, scratch / "data");
    fs::remove_all(scratch / "data");
    std::printf("  round %d: aria2c -j 8 %.3f s, run (8 transfers) %.3f s, morvane-cli %.3f s\n",
                round + 1, a.seconds, p, c.seconds);
    aria = std::min(aria, a.seconds);
    pool = std::min(pool, p);
    cli = std::min(cli, c.seconds);
    peakKiB = std::max(peakKiB, c.peakKiB);
  }
  const double sequential = RunOnce(base, served, scratch / "data", 1);

  // An up-to-date start: exactly the manifest and its signature.
  CliRun(base, served, scratch / "data");
  const int logged = nginx.RequestCount();
  CliRun(base, served, scratch / "data");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int upToDateRequests = nginx.RequestCount() - logged;
  fs::remove_all(scratch / "data");

  std::printf(
      "%d files of 1 to 16 KiB over a 40 ms round trip (nginx behind the delaying proxy), "
      "best of %d\n",
      kSmallFiles, kRounds);
  std::printf("  reference aria2c -j 8: %.3f s\n", aria);
  std::printf(
      "  Updater.Run, 8 transfers (%d connections): %.3f s  ratio %.3f (target <= 1.5, "
      "goal <= 1.0)\n",
      poolConnections, pool, pool / aria);
  std::printf("  Updater.Run, one transfer at a time: %.3f s  (%.1f x the 8 transfers)\n",
              sequential, sequential / pool);
  std::printf(
      "  morvane-cli update, whole run: %.3f s = work %.3f s (ratio %.3f) + settling "
      "pause 1.5 s; peak memory %.1f MiB\n",
      cli, cli - 1.5, (cli - 1.5) / aria, peakKiB / 1024.0);
  std::printf("  an up-to-date start sends %d requests (expected 2)\n", upToDateRequests);
}

void LargeFiles(ScratchFolder& scratch) {
  constexpr std::uint64_t kLarge = std::uint64_t{256} << 20;
  const Served two = Publish(scratch, {{"big/a.bin", kLarge}, {"big/b.bin", kLarge}}, "large");
  Nginx nginx(scratch / "large-server", scratch / "large-nginx");
  double sequential = 1e9, pool = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    const double s = RunOnce(nginx.Url("/"), two, scratch / "data", 1);
    const double p = RunOnce(nginx.Url("/"), two, scratch / "data", 0);
    std::printf("  round %d: one transfer at a time %.3f s, default transfers %.3f s\n", round + 1,
                s, p);
    sequential = std::min(sequential, s);
    pool = std::min(pool, p);
  }
  const ChildResult cliTwo = CliRun(nginx.Url("/"), two, scratch / "data");
  fs::remove_all(scratch / "data");
  std::printf("two files of 256 MiB from nginx on loopback, best of %d\n", kRounds);
  std::printf("  one transfer at a time: %.3f s (%.2f GiB/s)\n", sequential, 0.5 / sequential);
  std::printf("  default transfers: %.3f s (%.2f GiB/s)  ratio %.3f (target <= 1.0)\n", pool,
              0.5 / pool, pool / sequential);
  std::printf("  morvane-cli update: %.3f s, peak memory %.1f MiB\n", cliTwo.seconds,
              cliTwo.peakKiB / 1024.0);
  fs::remove_all(scratch / "large-server");
  fs::remove_all(scratch / "large-release");

  std::vector<std::pair<std::string, std::uint64_t>> eight;
  for (int i = 0; i < 8; ++i) eight.push_back({"big/f" + std::to_string(i) + ".bin", kLarge / 4});
  const Served served = Publish(scratch, eight, "eight");
  Nginx eightNginx(scratch / "eight-server", scratch / "eight-nginx");
  long peakKiB = 0;
  double seconds = 0;
  for (int round = 0; round < kRounds; ++round) {
    const ChildResult c = CliRun(eightNginx.Url("/"), served, scratch / "data");
    fs::remove_all(scratch / "data");
    peakKiB = std::max(peakKiB, c.peakKiB);
    seconds = c.seconds;
  }
  std::printf(
      "eight files of 64 MiB at once, morvane-cli update: %.3f s, peak memory %.1f MiB "
      "(goal < 32 MiB)\n",
      seconds, peakKiB / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (access("/usr/bin/aria2c", X_OK) != 0) {
    std::printf("skipped: aria2c is missing (Debian package aria2)\n");
    return 0;
  }
  if (FreeBytes("/tmp") < (std::uint64_t{3} << 30)) {
    std::printf("skipped: /tmp needs 3 GiB free\n");
    return 0;
  }
  const std::string only = argc > 1 ? argv[1] : "";
  try {
    ScratchFolder scratch;
    if (only.empty() || only == "small") SmallFiles(scratch);
    if (only.empty() || only == "large") LargeFiles(scratch);
  } catch (const std::exception& e) {
    std::printf("failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
