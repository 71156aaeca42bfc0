// A manifest's map as plain rows, and the map a launcher of the first format reads from a
// text: what a test compares to show that lines added since are invisible to old launchers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "integrity/manifest.h"

namespace morvane::integrity {

struct ManifestRow {
  std::string path;
  std::int64_t size;
  std::string hash;
  bool operator==(const ManifestRow&) const = default;
};

inline std::vector<ManifestRow> ManifestRows(const Manifest& m) {
  std::vector<ManifestRow> out;
  for (const auto& item : m) {
    out.push_back({std::string(item.path), item.entry.Size, std::string(item.entry.Hash)});
  }
  return out;
}

// A launcher built before the freshness lines: after the magic line, a line is an entry only
// when its first bar is past the start and before its last bar; every other line is skipped.
inline std::vector<ManifestRow> OldLauncherRows(std::string_view text) {
  std::vector<ManifestRow> rows;
  bool sawMagic = false;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r'))
      line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
      line.remove_suffix(1);
    if (line.empty()) continue;
    if (!sawMagic) {
      sawMagic = true;
      continue;
    }
    const std::size_t first = line.find('|');
    const std::size_t last = line.rfind('|');
    if (first == std::string_view::npos || first == 0 || first >= last) continue;
    rows.push_back({std::string(line.substr(0, first)),
                    std::stoll(std::string(line.substr(first + 1, last - first - 1))),
                    std::string(line.substr(last + 1))});
  }
  return rows;
}

}  // namespace morvane::integrity
