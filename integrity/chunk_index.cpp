#include "integrity/chunk_index.h"

#include <stdexcept>

namespace morvane::integrity {

std::uint64_t ChunkTop::ListOffset(std::size_t k) const {
  std::uint64_t offset = TopBytes();
  for (std::size_t i = 0; i < k; ++i) offset += ListBytes(i);
  return offset;
}

std::uint64_t ChunkTop::IndexBytes() const { return ListOffset(sections.size()); }

std::vector<ChunkLine> ReadChunkLines(platform::ByteView /*manifest*/) {
  throw std::logic_error("not yet");
}
std::optional<ChunkLine> ParseChunkLine(std::string_view /*trimmedLine*/) {
  throw std::logic_error("not yet");
}
std::string ChunkLineText(const ChunkLine& /*line*/) { throw std::logic_error("not yet"); }
std::string ChunkIndexPath(const platform::Sha256Digest& file) {
  return std::string(kChunksFolder) + "/" + platform::ToHex(file) + ".idx";
}

struct Chunker::Impl {};
Chunker::Chunker(OnCut /*onCut*/, const ChunkParams& /*params*/) {
  throw std::logic_error("not yet");
}
Chunker::~Chunker() = default;
void Chunker::Feed(platform::ByteView /*bytes*/) { throw std::logic_error("not yet"); }
void Chunker::Finish() { throw std::logic_error("not yet"); }

platform::Bytes BuildChunkIndex(
    const std::function<std::size_t(std::span<std::uint8_t>)>& /*read*/) {
  throw std::logic_error("not yet");
}
std::optional<ChunkTop> ParseChunkTop(platform::ByteView /*top*/) {
  throw std::logic_error("not yet");
}
std::optional<std::vector<ChunkRef>> ParseSectionList(const ChunkTop& /*top*/, std::size_t /*k*/,
                                                      platform::ByteView /*list*/) {
  throw std::logic_error("not yet");
}

}  // namespace morvane::integrity
