#include "integrity/held_files.h"

#include <algorithm>

namespace morvane::integrity {

HeldDigests::HeldDigests(const HeldFiles* held) {
  if (held == nullptr) {
    return;
  }
  byPath_.reserve(held->size());
  for (const HeldFile& file : *held) {
    if (file.hashed && file.file.IsOpen()) {
      byPath_.push_back(&file);
    }
  }
  std::sort(byPath_.begin(), byPath_.end(), [](const HeldFile* a, const HeldFile* b) {
    return a->file.Path().native() < b->file.Path().native();
  });
}

const platform::Sha256Digest* HeldDigests::Find(const std::filesystem::path& path) const {
  const auto at =
      std::lower_bound(byPath_.begin(), byPath_.end(), path.native(),
                       [](const HeldFile* a, const std::filesystem::path::string_type& p) {
                         return a->file.Path().native() < p;
                       });
  if (at == byPath_.end() || (*at)->file.Path().native() != path.native()) {
    return nullptr;
  }
  try {
    if ((*at)->file.Stamp() != (*at)->stamp) {
      return nullptr;
    }
  } catch (...) {
    return nullptr;
  }
  return &(*at)->digest;
}

}  // namespace morvane::integrity
