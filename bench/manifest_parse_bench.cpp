// Times the client manifest parser on generated manifests of 100,000 and 200,000 entries.
// Linear cost shows as t(200k)/t(100k) close to 2.0. The reference is the least work any parser
// must do with the same text: split it at LF into one stored string per line. The two sizes are
// timed in alternating rounds and the best round counts, so a busy machine skews both alike;
// results are freed outside the timed part.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "integrity/manifest.h"
#include "platform/bytes.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 11;

// Lines as the publishing tool writes them, CR LF ends; every 50th entry is followed by a line
// repeating an earlier path in other letter case, so replacement is part of the work.
std::string MakeManifest(int entries) {
  static const char kHex[] = "0123456789abcdef";
  std::string text = "MORVANE-MANIFEST-1\r\n";
  text.reserve(static_cast<std::size_t>(entries) * 112);
  unsigned state = 12345;
  const auto path = [](int i) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "Data/Zone%03d/Tiles_%06d.bin", i % 997, i);
    return std::string(buf);
  };
  const auto line = [&](const std::string& p, int size) {
    text += p;
    text += '|';
    text += std::to_string(size);
    text += '|';
    for (int k = 0; k < 64; ++k) {
      state = state * 1103515245u + 12345u;
      text += kHex[(state >> 16) & 15];
    }
    text += "\r\n";
  };
  for (int i = 0; i < entries; ++i) {
    line(path(i), (i * 7919) % 5000000);
    if (i % 50 == 49) {
      std::string again = path(i - 25);
      std::transform(again.begin(), again.end(), again.begin(),
                     [](char c) { return static_cast<char>(std::toupper(c)); });
      line(again, 1);
    }
  }
  return text;
}

std::vector<std::string> SplitReference(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) {
      lf = text.size();
    }
    lines.emplace_back(text.substr(pos, lf - pos));
    pos = lf + 1;
  }
  return lines;
}

template <typename F>
double Seconds(F&& f) {
  const auto start = Clock::now();
  const auto result = f();
  const std::chrono::duration<double> took = Clock::now() - start;
  return took.count();
}

struct Subject {
  int entries;
  std::string text;
  double parse = 1e30;
  double reference = 1e30;
};

}  // namespace

int main() {
  Subject subjects[] = {{100000, MakeManifest(100000)}, {200000, MakeManifest(200000)}};
  for (Subject& s : subjects) {
    const auto parsed = morvane::integrity::ParseManifest(morvane::platform::AsBytes(s.text));
    if (!parsed || parsed->size() != static_cast<std::size_t>(s.entries)) {
      std::printf("the parser gave a wrong result for %d entries\n", s.entries);
      return 1;
    }
  }
  for (int round = 0; round < kRounds; ++round) {
    for (Subject& s : subjects) {
      const morvane::platform::ByteView bytes = morvane::platform::AsBytes(s.text);
      s.parse =
          std::min(s.parse, Seconds([&] { return morvane::integrity::ParseManifest(bytes); }));
      s.reference = std::min(s.reference, Seconds([&] { return SplitReference(s.text); }));
    }
  }
  for (const Subject& s : subjects) {
    std::printf(
        "%7d entries, %5.1f MB: parse %7.2f ms (%4.0f ns/entry), split reference "
        "%6.2f ms, parse/reference %.1f\n",
        s.entries, static_cast<double>(s.text.size()) / 1e6, s.parse * 1e3,
        s.parse * 1e9 / s.entries, s.reference * 1e3, s.parse / s.reference);
  }
  std::printf("t(200k)/t(100k): parse %.2f, split reference %.2f (linear cost ~ 2.0)\n",
              subjects[1].parse / subjects[0].parse, subjects[1].reference / subjects[0].reference);
  return 0;
}
