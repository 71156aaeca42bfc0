// An up-to-date client of 2 GiB in 2,000 files: a whole Updater.Run (manifest, signature, every
// listed file hashed, the clean-up scan, the manifest copies stored) against the least work any
// check must do, a one-thread OpenSSL SHA-256 over the same files with 1 MiB reads. Goal: a ratio
// of at most 1.15, with exactly two requests (counted in nginx's access log).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/update_bench_support.h"
#include "platform/base64.h"
#include "updater/update_run.h"

// Builds a client folder, publishes a manifest made from that same folder and serves it, so the
// client is up to date from the start. Each round then times three things over the same files: the
// plain hash, the updater in this process, and the command-line tool as a child process. The best
// time of each is kept, while a single flag records whether both kinds of run kept to two requests
// in every round. That flag alone decides the final exit status; the ratios are only printed.
int main() {
  using namespace morvane::bench;
  constexpr std::uint64_t kTotal = std::uint64_t{2} << 30;
  constexpr int kFiles = 2000;
  constexpr int kRounds = 3;
  if (FreeBytes("/tmp") < kTotal + (std::uint64_t{512} << 20)) {
    std::printf("skipped: /tmp needs 2.5 GiB free\n");
    return 0;
  }
  ScratchFolder scratch;
  const fs::path data = scratch / "data";
  const fs::path client = data / "client";
  const fs::path server = scratch / "server";
  std::vector<fs::path> files;
  for (int i = 0; i < kFiles; ++i) {
    // The last file takes the division's remainder so the sizes add up to kTotal: 2147483648 /
    // 2000 gives 1073741 bytes each, and the last gets 1648 more, 1075389.
    const std::uint64_t size = kTotal / kFiles + (i == kFiles - 1 ? kTotal % kFiles : 0);
    files.push_back(client / ("pack" + std::to_string(i / 100)) /
                    ("file" + std::to_string(i) + ".bin"));
    MakeFile(files.back(), size, static_cast<std::uint64_t>(i) + 1);
  }
  fs::create_directories(server);
  const std::string key = PublishManifest(client, server, scratch / "keys");
  Nginx nginx(server, scratch / "nginx");
  const std::string cli = ToolPath("tools/cli/morvane-cli").string();

  morvane::updater::RunOptions options;
  options.publicKey = *morvane::platform::Base64Decode(key);

  double reference = 1e9, run = 1e9, whole = 1e9;
  long peakKiB = 0;
  int requestsPerRun = -1;
  bool twoEach = true;
  for (int round = 0; round < kRounds; ++round) {
    auto t0 = Clock::now();
    std::size_t digestChars = 0;
    for (const fs::path& f : files) digestChars += OpensslSha256(f).size();
    auto t1 = Clock::now();
    // A SHA-256 digest in hex is 64 characters, so 2000 files must give 128000; any other sum
    // means a hash failed and the reference time is worthless.
    if (digestChars != files.size() * 64) return 1;
    reference = std::min(reference, Seconds(t0, t1));

    int before = nginx.RequestCount();
    t0 = Clock::now();
    const auto result = morvane::updater::Run(nginx.Url("/"), data, client, {}, options);
    t1 = Clock::now();
    // Updated must be false too: a run that changed the client would have timed more than the
    // check.
    if (!result.Ok || result.Updated) {
      std::printf("run did not find the client up to date: %s\n", result.Message.c_str());
      return 1;
    }
    run = std::min(run, Seconds(t0, t1));
    requestsPerRun = nginx.RequestCount() - before;
    // One wrong count keeps this false for the later rounds, whereas requestsPerRun holds only the
    // latest in-process run.
    twoEach = twoEach && requestsPerRun == 2;

    before = nginx.RequestCount();
    const ChildResult child =
        RunChild({cli, "update", "--public-key", key, nginx.Url("/"), data.string()});
    if (child.exitCode != 0) {
      std::printf("morvane-cli update failed (%d)\n", child.exitCode);
      return 1;
    }
    twoEach = twoEach && nginx.RequestCount() - before == 2;
    whole = std::min(whole, child.seconds);
    peakKiB = std::max(peakKiB, child.peakKiB);
  }

  std::printf("up-to-date client, 2 GiB in %d files, best of %d\n", kFiles, kRounds);
  // The 2.0 is kTotal in GiB written by hand, so it must change together with kTotal.
  std::printf("  reference OpenSSL SHA-256, one thread: %.3f s (%.2f GiB/s)\n", reference,
              2.0 / reference);
  std::printf("  Updater.Run in process: %.3f s  ratio %.3f (goal <= 1.15)\n", run,
              run / reference);
  std::printf("  morvane-cli update: %.3f s  ratio %.3f, peak memory %.1f MiB\n", whole,
              whole / reference, peakKiB / 1024.0);
  std::printf("  requests per run: %d%s\n", requestsPerRun,
              twoEach ? " (every run exactly 2)" : " (NOT always 2)");
  return twoEach ? 0 : 1;
}
