#include "integrity/held_files.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace morvane::integrity {

std::shared_ptr<const Manifest> ProvenCopy(const HeldFiles& held,
                                           const std::filesystem::path& manifestPath) {
  if (!held.proven) {
    return nullptr;
  }
  try {
    const platform::ByteView expected = held.proven->Source();
    platform::File copy = platform::File::OpenRead(manifestPath, platform::FileShare::Read);
    std::array<std::uint8_t, std::size_t{64} * 1024> buffer{};
    std::size_t at = 0;
    while (const std::size_t got = copy.Read(buffer)) {
      if (got > expected.size() - at ||
          std::memcmp(buffer.data(), expected.data() + at, got) != 0) {
        return nullptr;
      }
      at += got;
    }
    return at == expected.size() ? held.proven : nullptr;
  } catch (...) {
    return nullptr;
  }
}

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
    return a->file.NativePath() < b->file.NativePath();
  });
}

const platform::Sha256Digest* HeldDigests::Find(const std::filesystem::path& path) const {
  const auto at =
      std::lower_bound(byPath_.begin(), byPath_.end(), path.native(),
                       [](const HeldFile* a, const std::filesystem::path::string_type& p) {
                         return a->file.NativePath() < p;
                       });
  if (at == byPath_.end() || (*at)->file.NativePath() != path.native()) {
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
