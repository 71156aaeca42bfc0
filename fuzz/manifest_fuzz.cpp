// Feeds arbitrary bytes to the client manifest parser and compares it with a slow, plain model
// of the format (whole-text decoding, full Unicode trimming, linear search ignoring case), so the
// parser's shortcuts (line-by-line decoding, ASCII fast paths, the flat index) cannot drift from
// the rules. Also checks what every caller relies on: only safe non-empty paths, every path
// found again by lookup in any letter case, and the plain and detailed forms agreeing.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "integrity/manifest.h"
#include "platform/text.h"

namespace {

using morvane::integrity::ManifestEntry;
using morvane::integrity::ManifestStatus;
namespace platform = morvane::platform;

using morvane::fuzz::Check;

std::int64_t ModelSize(std::string_view s) {
  const auto isWhite = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && isWhite(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && isWhite(s.back())) {
    s.remove_suffix(1);
  }
  // One sign at most: "+" is dropped, "-" stays for from_chars, and a second sign after
  // either is a digit error below.
  std::string digits(s);
  if (!digits.empty() && digits.front() == '+') {
    digits.erase(0, 1);
    if (!digits.empty() && digits.front() == '-') {
      return -1;
    }
  }
  const std::size_t start = (!digits.empty() && digits.front() == '-') ? 1 : 0;
  if (digits.size() == start ||
      digits.find_first_not_of("0123456789", start) != std::string::npos) {
    return -1;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return (ec == std::errc() && end == digits.data() + digits.size()) ? value : -1;
}

struct ModelResult {
  ManifestStatus status = ManifestStatus::UnknownFormat;
  std::vector<std::pair<std::string, ManifestEntry>> entries;
};

ModelResult Model(std::string_view raw) {
  const std::string decoded = platform::Utf16ToUtf8(platform::Utf8ToUtf16(raw));
  ModelResult out;
  bool sawMagic = false;
  std::size_t pos = 0;
  while (pos <= decoded.size()) {
    std::size_t lf = decoded.find('\n', pos);
    if (lf == std::string::npos) {
      lf = decoded.size();
    }
    const std::string_view line = platform::Trim(std::string_view(decoded).substr(pos, lf - pos));
    pos = lf + 1;
    if (line.empty()) {
      continue;
    }
    if (!sawMagic) {
      if (line != "MORVANE-MANIFEST-1") {
        return out;
      }
      sawMagic = true;
      continue;
    }
    const std::size_t first = line.find('|');
    const std::size_t last = line.rfind('|');
    if (first == std::string_view::npos || first == 0 || first >= last) {
      continue;
    }
    const std::string path(line.substr(0, first));
    if (!morvane::integrity::IsSafeManifestPath(path)) {
      continue;
    }
    const ManifestEntry entry{std::string(line.substr(last + 1)),
                              ModelSize(line.substr(first + 1, last - first - 1))};
    bool replaced = false;
    for (auto& [p, e] : out.entries) {
      if (platform::FoldCase(p) == platform::FoldCase(path)) {
        e = entry;
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out.entries.emplace_back(path, entry);
    }
  }
  if (sawMagic) {
    out.status = out.entries.empty() ? ManifestStatus::Empty : ManifestStatus::Ok;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const morvane::platform::ByteView bytes(data, size);
  const auto r = morvane::integrity::ParseManifestDetailed(bytes);
  Check((r.status == ManifestStatus::Ok) == !r.manifest.empty());

  const ModelResult model = Model(morvane::platform::AsText(bytes));
  Check(r.status == model.status);
  Check(r.manifest.size() == model.entries.size());
  std::size_t i = 0;
  for (const auto& item : r.manifest) {
    Check(i < model.entries.size());
    const auto& [path, entry] = model.entries[i++];
    Check(item.path == path && item.entry.Hash == entry.Hash && item.entry.Size == entry.Size);
    Check(!item.path.empty());
    Check(r.manifest.IndexOf(item.path) == i - 1);
    Check(r.manifest.IndexOf(platform::FoldCase(item.path)) == i - 1);
  }

  const auto plain = morvane::integrity::ParseManifest(bytes);
  Check(plain.has_value() == (r.status == ManifestStatus::Ok));
  if (plain) {
    Check(plain->size() == r.manifest.size());
  }
  return 0;
}
