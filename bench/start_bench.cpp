// What a player waits for at every start: `morvane-cli flow` from Checking to Ready with an
// up-to-date client (self-update look-up, one update run, the held files, the local integrity
// check, the anti-bot questions), and `morvane-cli check` alone, each limited to 1, 2 and 4
// cores with taskset. The reference is one thread hashing the same page-cached files with
// OpenSSL's SHA-256 through one 1 MiB buffer, run as a process of its own on one core as the
// others are (this program again, with --reference), in the same rounds; the best of several
// rounds counts. Peak memory is the program's own VmHWM (taskset execs it), read while it
// runs. Ratios only, no verdict.
//
//   build/native/bench/start_bench [--dir DIR] [big] [40k] [80k]   (default: /tmp, all three)
//   build/native/bench/start_bench --reference LIST   (hashes the files named in LIST, one a line)
//
// The hashing goes one file at a time on a drive that reports a seek penalty; a virtual disk
// often reports one whatever is behind it, so the drive's answer is printed, and --dir
// /dev/shm (no block device: no answer, so files are hashed side by side) shows the rest.
// A flow that ends Blocked only by the anti-bot scan (another program on a shared machine)
// did all the same work and counts.
//
// Clients: "big" is 1 GiB in 64 files; "40k" and "80k" are that many small files (0.5 to
// 16.5 KiB, 200 to a folder), so the per-file costs show and the two sizes show the scaling.
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/update_bench_support.h"
#include "platform/storage.h"

namespace {

using namespace morvane::bench;

struct Shape {
  std::string name;
  int files;
  std::uint64_t Size(int i) const {
    if (name == "big") {
      return std::uint64_t{16} << 20;
    }
    return 512 + (static_cast<std::uint64_t>(i) * 7919u) % 16384u;
  }
  fs::path Relative(int i) const {
    if (name == "big") {
      return fs::path("packs") / ("pack" + std::to_string(i) + ".bin");
    }
    return fs::path("data" + std::to_string(i / 200)) / ("tile" + std::to_string(i) + ".bin");
  }
};

struct Figures {
  double seconds = 1e9;
  long peakKiB = 0;
  void Take(const ChildResult& r) {
    seconds = std::min(seconds, r.seconds);
    peakKiB = std::max(peakKiB, r.peakKiB);
  }
};

struct ShapeFigures {
  double reference = 1e9;
  std::map<int, Figures> flow;
  std::map<int, Figures> check;
};

constexpr int kRounds = 3;
const int kCores[] = {1, 2, 4};

std::vector<std::string> Pinned(int cores, std::vector<std::string> args) {
  std::vector<std::string> out = {"/usr/bin/taskset", "-c", "0-" + std::to_string(cores - 1)};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

fs::path g_root = "/tmp";

// The pass ended after a verified client: Ready, or Blocked by the scan alone.
bool EndedVerified(const std::string& output) {
  const auto last = output.rfind('\n', output.size() - 2);
  const std::string line = output.substr(last == std::string::npos ? 0 : last + 1);
  return line.rfind("Ready\t", 0) == 0 ||
         line.rfind("Blocked\tDisallowed software detected (anti-bot).", 0) == 0;
}

bool RunShape(const Shape& shape, ShapeFigures& figures) {
  ScratchFolder scratch(g_root);
  const fs::path data = scratch / "data";
  const fs::path client = data / "client";
  const fs::path server = scratch / "server";
  const fs::path launcher = scratch / "launcher";
  std::uint64_t total = 0;
  std::vector<fs::path> files;
  for (int i = 0; i < shape.files; ++i) {
    files.push_back(client / shape.Relative(i));
    MakeFile(files.back(), shape.Size(i), static_cast<std::uint64_t>(i) + 1);
    total += shape.Size(i);
  }
  fs::create_directories(server);
  fs::create_directories(launcher);
  const std::string key = PublishManifest(client, server, scratch / "keys");
  Nginx nginx(server, scratch / "nginx");
  std::ofstream(launcher / "update.url") << nginx.Url("/") << "\n";
  const std::string cli = ToolPath("tools/cli/morvane-cli").string();

  // The first run stores the manifest copies; every later start finds the client current.
  if (RunChild({cli, "update", "--public-key", key, nginx.Url("/"), data.string()}).exitCode != 0) {
    std::printf("morvane-cli update failed\n");
    return false;
  }
  for (const fs::path& f : files) OpensslSha256(f);  // into the page cache
  const fs::path list = scratch / "files.txt";
  {
    std::ofstream names(list);
    for (const fs::path& f : files) names << f.string() << "\n";
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  const fs::path out = scratch / "child.out";
  for (int round = 0; round < kRounds; ++round) {
    const ChildResult reference = RunChild(Pinned(1, {self, "--reference", list.string()}), out);
    if (reference.exitCode != 0 || ReadText(out) != std::to_string(files.size()) + "\n") {
      std::printf("the reference did not hash every file:\n%s\n", ReadText(out).c_str());
      return false;
    }
    figures.reference = std::min(figures.reference, reference.seconds);

    for (const int cores : kCores) {
      const ChildResult flow = RunChild(Pinned(cores, {cli, "flow", "--public-key", key, "--lang",
                                                       "en", launcher.string(), data.string()}),
                                        out);
      if (flow.exitCode != 0 && !EndedVerified(ReadText(out))) {
        std::printf("morvane-cli flow did not end Ready (%d):\n%s\n", flow.exitCode,
                    ReadText(out).c_str());
        return false;
      }
      figures.flow[cores].Take(flow);
      const ChildResult check = RunChild(
          Pinned(cores, {cli, "check", "--public-key", key, client.string(),
                         (data / "manifest.bin").string(), (data / "manifest.sig").string()}),
          out);
      if (check.exitCode != 0) {
        std::printf("morvane-cli check failed (%d):\n%s\n", check.exitCode, ReadText(out).c_str());
        return false;
      }
      figures.check[cores].Take(check);
    }
  }

  const std::optional<bool> seek = morvane::platform::HasSeekPenalty(client);
  std::printf(
      "client \"%s\": %d files, %.1f MiB in %s (seek penalty: %s), page-cached, best of %d\n",
      shape.name.c_str(), shape.files, static_cast<double>(total) / (1 << 20), g_root.c_str(),
      seek ? (*seek ? "yes" : "no") : "unknown", kRounds);
  std::printf("  reference OpenSSL SHA-256, 1 core, one 1 MiB buffer: %.3f s\n", figures.reference);
  for (const int cores : kCores) {
    const Figures& f = figures.flow[cores];
    const Figures& c = figures.check[cores];
    std::printf(
        "  %d core%s  flow to Ready %.3f s  ratio %.3f  peak %.1f MiB | check %.3f s  ratio "
        "%.3f  peak %.1f MiB\n",
        cores, cores == 1 ? " " : "s", f.seconds, f.seconds / figures.reference, f.peakKiB / 1024.0,
        c.seconds, c.seconds / figures.reference, c.peakKiB / 1024.0);
  }
  return true;
}

// The reference run: every file named in `list` through one buffer; prints how many it hashed.
int HashListed(const char* list) {
  std::ifstream names(list);
  std::string name;
  std::size_t hashed = 0;
  while (std::getline(names, name)) {
    if (OpensslSha256(name).size() == 64) ++hashed;
  }
  std::printf("%zu\n", hashed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--reference") return HashListed(argv[2]);
  std::vector<Shape> shapes;
  const std::vector<Shape> all = {{"big", 64}, {"40k", 40000}, {"80k", 80000}};
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--dir" && i + 1 < argc) {
      g_root = argv[++i];
      continue;
    }
    for (const Shape& s : all) {
      if (s.name == argv[i]) shapes.push_back(s);
    }
  }
  if (shapes.empty()) shapes = all;
  if (FreeBytes(g_root) < (std::uint64_t{3} << 30)) {
    std::printf("skipped: %s needs 3 GiB free\n", g_root.c_str());
    return 0;
  }
  std::printf(
      "targets on 4 cores: flow <= 0.5 x reference (goal 0.35), check <= 0.4 x (goal "
      "0.3); on 1 core no worse than before; peak < 32 MiB; 80k <= 2.1 x 40k\n");
  std::map<std::string, ShapeFigures> results;
  for (const Shape& shape : shapes) {
    if (!RunShape(shape, results[shape.name])) return 1;
  }
  if (results.count("40k") != 0 && results.count("80k") != 0) {
    const ShapeFigures& a = results["40k"];
    const ShapeFigures& b = results["80k"];
    std::printf("scaling 80k / 40k: reference %.2f", b.reference / a.reference);
    for (const int cores : kCores) {
      std::printf(" | %d core%s flow %.2f check %.2f", cores, cores == 1 ? "" : "s",
                  b.flow.at(cores).seconds / a.flow.at(cores).seconds,
                  b.check.at(cores).seconds / a.check.at(cores).seconds);
    }
    std::printf("\n");
  }
  return 0;
}
