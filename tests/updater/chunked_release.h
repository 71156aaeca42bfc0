// Signed client releases with chunk indexes, made with the chunk index library as the
// publisher makes them: an "@chunks" line for each file large enough, and its index.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "integrity/chunk_index.h"
#include "platform/bytes.h"
#include "platform/sha256.h"
#include "tests/updater/updater_test_support.h"

namespace morvane::updater::test_support {

// The top of an index: its header and its table of sections.
inline std::optional<integrity::ChunkTop> TopOf(const std::string& index) {
  constexpr std::size_t kCountAt = 28;  // the header's section count
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    count |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(index[kCountAt + i])) << (8 * i);
  }
  const std::size_t topBytes = integrity::kChunkHeaderBytes + count * integrity::kSectionEntryBytes;
  return integrity::ParseChunkTop(platform::AsBytes(std::string_view(index).substr(0, topBytes)));
}

inline std::string IndexOf(const std::string& content) {
  std::size_t at = 0;
  const platform::Bytes index =
      integrity::BuildChunkIndex([&](std::span<std::uint8_t> buffer) -> std::size_t {
        const std::size_t n = std::min(buffer.size(), content.size() - at);
        std::copy_n(content.data() + at, n, buffer.data());
        at += n;
        return n;
      });
  return std::string(index.begin(), index.end());
}

// The manifest text of `files` with an "@chunks" line for each file large enough, and the
// indexes by server path: what the publisher writes.
struct ChunkedRelease {
  std::string manifest;
  std::map<std::string, std::string> indexes;  // "manifest.chunks/<hex>.idx" -> bytes
};

inline ChunkedRelease MakeRelease(const std::vector<ReleaseFile>& files) {
  ChunkedRelease release;
  std::string lines;
  for (const ReleaseFile& f : files) {
    if (f.content.size() < static_cast<std::size_t>(integrity::kChunkedMinimumSize)) {
      continue;
    }
    const std::string index = IndexOf(f.content);
    const std::optional<integrity::ChunkTop> top = TopOf(index);
    if (!top) {
      continue;  // the caller's own check of the index then fails
    }
    integrity::ChunkLine line;
    line.file = platform::Sha256Of(platform::AsBytes(f.content));
    line.topLength = top->TopBytes();
    line.topDigest = platform::Sha256Of(platform::AsBytes(
        std::string_view(index).substr(0, static_cast<std::size_t>(line.topLength))));
    lines += integrity::ChunkLineText(line) + "\n";
    release.indexes[integrity::ChunkIndexPath(line.file)] = index;
  }
  const std::string plain = ManifestOf(files);
  const std::size_t afterMagic = plain.find('\n') + 1;
  release.manifest = plain.substr(0, afterMagic) + lines + plain.substr(afterMagic);
  return release;
}

}  // namespace morvane::updater::test_support
