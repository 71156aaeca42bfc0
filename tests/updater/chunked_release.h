// Signed client releases with chunk indexes, as the publishing library writes them, and the
// pieces of an index that tests spoil or compare.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "integrity/chunk_index.h"
#include "platform/bytes.h"
#include "platform/sha256.h"
#include "tests/support/test_support.h"
#include "tests/updater/updater_test_support.h"
#include "tools/publish/publish.h"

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

// What the publisher serves for `files`: the manifest text, with an "@chunks" line for each
// content large enough, and the indexes by server path.
struct ChunkedRelease {
  std::string manifest;
  std::map<std::string, std::string> indexes;  // "manifest.chunks/<hex>.idx" -> bytes
};

inline ChunkedRelease MakeRelease(const std::vector<ReleaseFile>& files) {
  const test::TempDir source;
  const test::TempDir out;
  WriteFiles(source.Path(), files);
  publish::WriteClientFolder(source.Path(), out.Path(), TestKey().privateKeyPkcs8);
  ChunkedRelease release;
  release.manifest = test::ReadFileText(out / "manifest.bin");
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(out / "manifest.chunks", ec)) {
    release
        .indexes[std::string(integrity::kChunksFolder) + "/" + entry.path().filename().string()] =
        test::ReadFileText(entry.path());
  }
  return release;
}

}  // namespace morvane::updater::test_support
