// The readers of chunk indexes and of the manifest's "@chunks" lines on arbitrary bytes. None may
// crash. A top they accept has lengths that add up to its file size, within the format's sizes;
// the lists after it, read with the digest of what stands there (so that their length rules are
// reached, not only the digest check), hold chunks of allowed lengths that add up to their
// section. A line accepted is exactly the text that writes it back. And the chunker cuts the
// bytes the same wherever the stream is split.
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "integrity/chunk_index.h"
#include "platform/bytes.h"
#include "platform/sha256.h"

namespace {

using morvane::fuzz::Check;
namespace integrity = morvane::integrity;
namespace platform = morvane::platform;

void CheckIndex(platform::ByteView bytes) {
  if (bytes.size() < integrity::kChunkHeaderBytes) {
    Check(!integrity::ParseChunkTop(bytes));
    return;
  }
  // The top's own length, from its count of sections, as the launcher knows it from the line.
  const std::uint64_t count = bytes[28] | (bytes[29] << 8) | (bytes[30] << 16) |
                              (static_cast<std::uint64_t>(bytes[31]) << 24);
  const std::uint64_t topBytes =
      integrity::kChunkHeaderBytes + count * integrity::kSectionEntryBytes;
  if (topBytes > bytes.size()) {
    Check(!integrity::ParseChunkTop(bytes));
    return;
  }
  std::optional<integrity::ChunkTop> top =
      integrity::ParseChunkTop(bytes.first(static_cast<std::size_t>(topBytes)));
  if (!top) {
    return;
  }
  Check(top->params == integrity::kChunkParams && top->TopBytes() == topBytes);
  std::uint64_t total = 0;
  for (const integrity::SectionRef& s : top->sections) {
    Check(s.chunkCount >= 1 && s.chunkCount <= integrity::kChunkParams.sectionMaxChunks);
    Check(s.length >= s.chunkCount &&
          s.length <= std::uint64_t{s.chunkCount} * integrity::kChunkParams.maximum);
    total += s.length;
  }
  Check(total == top->fileSize);
  for (std::size_t k = 0; k < top->sections.size(); ++k) {
    const std::uint64_t at = top->ListOffset(k);
    const std::uint64_t length = top->ListBytes(k);
    if (at + length > bytes.size()) {
      break;
    }
    const platform::ByteView list =
        bytes.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
    Check(!integrity::ParseSectionList(*top, k, list.first(list.size() - 1)));
    top->sections[k].listDigest = platform::Sha256Of(list);
    const auto chunks = integrity::ParseSectionList(*top, k, list);
    if (!chunks) {
      continue;
    }
    Check(chunks->size() == top->sections[k].chunkCount);
    std::uint64_t sum = 0;
    for (const integrity::ChunkRef& c : *chunks) {
      Check(c.length >= 1 && c.length <= integrity::kChunkParams.maximum);
      sum += c.length;
    }
    Check(sum == top->sections[k].length);
  }
}

void CheckLines(platform::ByteView bytes) {
  const std::string_view text = platform::AsText(bytes);
  if (const auto line = integrity::ParseChunkLine(text)) {
    Check(integrity::ChunkLineText(*line) == text);
  }
  const std::vector<integrity::ChunkLine> lines = integrity::ReadChunkLines(bytes);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Check(integrity::ParseChunkLine(integrity::ChunkLineText(lines[i])) == lines[i]);
    for (std::size_t j = 0; j < i; ++j) {
      Check(lines[j].file != lines[i].file);
    }
  }
}

struct Cut {
  std::uint64_t offset;
  std::uint32_t length;
  bool endsSection;
  bool operator==(const Cut&) const = default;
};

std::vector<Cut> Cuts(platform::ByteView bytes, std::size_t split) {
  // Small sizes, so that inputs of a few KiB hold many chunks and sections.
  static constexpr integrity::ChunkParams kSmall{48, 256, 1024, 2, 8};
  std::vector<Cut> cuts;
  integrity::Chunker chunker(
      [&](const integrity::Chunker::Cut& c) {
        cuts.push_back({c.offset, c.chunk.length, c.endsSection});
      },
      kSmall);
  chunker.Feed(bytes.first(split));
  chunker.Feed(bytes.subspan(split));
  chunker.Finish();
  return cuts;
}

void CheckChunker(platform::ByteView bytes) {
  const std::vector<Cut> whole = Cuts(bytes, bytes.size());
  Check(Cuts(bytes, bytes.size() / 3) == whole);
  std::uint64_t next = 0;
  for (const Cut& c : whole) {
    Check(c.offset == next && c.length >= 1 && c.length <= 1024);
    next += c.length;
  }
  Check(next == bytes.size() && (whole.empty() || whole.back().endsSection));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const platform::ByteView bytes(data, size);
  CheckIndex(bytes);
  CheckLines(bytes);
  CheckChunker(bytes);
  return 0;
}
