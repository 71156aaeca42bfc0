// A fresh install of one 1 GiB file from nginx on loopback. The reference is what an installer
// that receives and then checks does: `curl -s -o` of the same file, then a one-thread OpenSSL
// SHA-256 of it with 1 MiB reads. The run hashes while it receives, so its work is about the
// longer of the two. Target: the work at most 0.45 x the reference, and a peak memory of the
// process running it below 32 MiB (the run in a child morvane-cli; its peak resident set from
// wait4). The whole run waits its 1.5 s settling pause after the move by design; that pause is
// reported apart, and the in-process figure leaves it out, so that the ratios compare the work.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "bench/update_bench_support.h"
#include "integrity/integrity_check.h"
#include "platform/base64.h"
#include "updater/update_run.h"

int main() {
  using namespace morvane::bench;
  constexpr std::uint64_t kSize = std::uint64_t{1} << 30;
  constexpr int kRounds = 3;
  if (FreeBytes("/tmp") < 4 * kSize) {
    std::printf("skipped: /tmp needs 4 GiB free\n");
    return 0;
  }
  ScratchFolder scratch;
  const fs::path release = scratch / "release";
  const fs::path server = scratch / "server";
  MakeFile(release / "big.bin", kSize, 7);
  fs::create_directories(server);
  fs::create_hard_link(release / "big.bin", server / "big.bin");
  const std::string key = PublishManifest(release, server, scratch / "keys");
  Nginx nginx(server, scratch / "nginx");
  const std::string cli = ToolPath("tools/cli/morvane-cli").string();
  const std::string expected = OpensslSha256(release / "big.bin");

  morvane::updater::RunOptions options;
  options.publicKey = *morvane::platform::Base64Decode(key);
  options.settlePause = std::chrono::milliseconds(0);

  double reference = 1e9, curlOnly = 1e9, run = 1e9, whole = 1e9;
  long peakKiB = 0;
  for (int round = 0; round < kRounds; ++round) {
    const fs::path out = scratch / "curl.out";
    auto t0 = Clock::now();
    const ChildResult curl =
        RunChild({"/usr/bin/curl", "-s", "-o", out.string(), nginx.Url("/big.bin")});
    auto t1 = Clock::now();
    const std::string digest = OpensslSha256(out);
    auto t2 = Clock::now();
    if (curl.exitCode != 0 || digest != expected) {
      std::printf("curl failed\n");
      return 1;
    }
    fs::remove(out);
    const double roundReference = Seconds(t0, t2);
    curlOnly = std::min(curlOnly, Seconds(t0, t1));
    reference = std::min(reference, roundReference);

    const fs::path data = scratch / "data";
    fs::create_directories(data / "client");
    t0 = Clock::now();
    const auto result = morvane::updater::Run(nginx.Url("/"), data, data / "client", {}, options);
    t1 = Clock::now();
    if (!result.Updated) {
      std::printf("run failed: %s\n", result.Message.c_str());
      return 1;
    }
    fs::remove_all(data);
    const double roundRun = Seconds(t0, t1);
    run = std::min(run, roundRun);

    const ChildResult child =
        RunChild({cli, "update", "--public-key", key, nginx.Url("/"), data.string()});
    if (child.exitCode != 0) {
      std::printf("morvane-cli update failed (%d)\n", child.exitCode);
      return 1;
    }
    fs::remove_all(data);
    whole = std::min(whole, child.seconds);
    std::printf("  round %d: reference %.3f s, run %.3f s, whole run %.3f s\n", round + 1,
                roundReference, roundRun, child.seconds);
    peakKiB = std::max(peakKiB, child.peakKiB);
  }

  // What a second read of the received file for its digest would cost.
  double rehash = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    const auto t0 = Clock::now();
    if (morvane::integrity::HashFile(release / "big.bin") != expected) return 1;
    rehash = std::min(rehash, Seconds(t0, Clock::now()));
  }
  const double gib = static_cast<double>(kSize) / (1 << 30);
  std::printf("fresh install of 1 GiB from nginx on loopback, best of %d\n", kRounds);
  std::printf("  reference curl -s -o + OpenSSL SHA-256: %.3f s (curl alone %.3f s, %.2f GiB/s)\n",
              reference, curlOnly, gib / curlOnly);
  std::printf("  Updater.Run in process, no settling pause: %.3f s  ratio %.3f (target <= 0.45)\n",
              run, run / reference);
  std::printf("  a second read of the received file for its digest (HashFile, 1 GiB): %.3f s\n",
              rehash);
  const double pause = 1.5;
  std::printf(
      "  morvane-cli update, whole run: %.3f s = work %.3f s (ratio %.3f) + settling pause "
      "%.1f s\n",
      whole, whole - pause, (whole - pause) / reference, pause);
  std::printf("  peak memory of morvane-cli update: %.1f MiB (goal < 32 MiB)\n", peakKiB / 1024.0);
  return 0;
}
