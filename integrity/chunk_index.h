// Chunk indexes: what lets the launcher fetch only the parts of a large file that changed, from
// the same static folder that serves the whole files. A file is cut into content-defined chunks
// (an insertion moves the cuts only around itself), the chunks are grouped into content-defined
// sections, and one index per distinct content lists them: a small top (the sections, each with
// the digest of its chunk list) and the lists themselves. The signed manifest names the top's
// digest, the top names each list's, each list each chunk's, and the manifest the whole file's,
// so that no byte the launcher writes is decided by anything unsigned.
//
// Index file ("manifest.chunks/<sha256 of the file, lower-case hex>.idx"), little-endian:
//   header    "MRVCHNK1", u32 min, u32 average, u32 max, u32 section bits,
//             u32 section max chunks, u32 section count, u64 file size          40 bytes
//   top table per section: u64 length, u32 chunk count, SHA-256 of its list      44 bytes each
//   lists     per chunk:   u32 length, SHA-256 of the chunk                      36 bytes each
// The manifest line "@chunks <file sha256> <top length> <top sha256>" carries no "|", so a
// launcher that reads only entry lines passes over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "platform/sha256.h"

namespace morvane::integrity {

// Files smaller than this are always fetched whole and get no index.
inline constexpr std::int64_t kChunkedMinimumSize = 4 * 1024 * 1024;
// The folder beside manifest.bin that holds the indexes; a client may not use the name.
inline constexpr std::string_view kChunksFolder = "manifest.chunks";
inline constexpr std::string_view kChunksKeyword = "@chunks";
inline constexpr std::string_view kChunkIndexMagic = "MRVCHNK1";
inline constexpr std::size_t kChunkHeaderBytes = 40;
inline constexpr std::size_t kSectionEntryBytes = 44;
inline constexpr std::size_t kChunkEntryBytes = 36;

// The parameters of format 1. An index that names others is not used.
struct ChunkParams {
  std::uint32_t minimum = 2 * 1024;
  std::uint32_t average = 8 * 1024;
  std::uint32_t maximum = 64 * 1024;
  std::uint32_t sectionBits = 7;  // about 128 chunks a section
  std::uint32_t sectionMaxChunks = 512;
  bool operator==(const ChunkParams&) const = default;
};
inline constexpr ChunkParams kChunkParams{};

struct ChunkRef {
  std::uint32_t length = 0;
  platform::Sha256Digest digest{};
  bool operator==(const ChunkRef&) const = default;
};

struct SectionRef {
  std::uint64_t length = 0;
  std::uint32_t chunkCount = 0;
  platform::Sha256Digest listDigest{};  // SHA-256 of the section's list bytes
  bool operator==(const SectionRef&) const = default;
};

// The header and the top table, read.
struct ChunkTop {
  ChunkParams params;
  std::uint64_t fileSize = 0;
  std::vector<SectionRef> sections;
  // Where section k's list starts in the index file, and how long it is.
  std::uint64_t ListOffset(std::size_t k) const;
  std::uint64_t ListBytes(std::size_t k) const {
    return std::uint64_t{sections[k].chunkCount} * kChunkEntryBytes;
  }
  std::uint64_t TopBytes() const {
    return kChunkHeaderBytes + std::uint64_t{sections.size()} * kSectionEntryBytes;
  }
  std::uint64_t IndexBytes() const;  // the whole index file
};

// A signed "@chunks" line.
struct ChunkLine {
  platform::Sha256Digest file{};
  std::uint64_t topLength = 0;
  platform::Sha256Digest topDigest{};
  bool operator==(const ChunkLine&) const = default;
};

// Every well-formed "@chunks" line of a manifest's text, in the order of the text; a malformed
// line is passed over (that content is then fetched whole). A digest named twice keeps its first
// line.
std::vector<ChunkLine> ReadChunkLines(platform::ByteView manifest);
// One line without its line end and surrounding blanks; nothing unless it is a well-formed
// "@chunks" line (lower-case hex, a top length that a format-1 top can have).
std::optional<ChunkLine> ParseChunkLine(std::string_view trimmedLine);
// The line without a line end.
std::string ChunkLineText(const ChunkLine& line);
// 64 lower-case hexadecimal digits as a digest; nothing for any other text.
std::optional<platform::Sha256Digest> ParseSha256Hex(std::string_view hex);
// "manifest.chunks/<hex>.idx", the path below the base URL (and below the data folder's copy).
std::string ChunkIndexPath(const platform::Sha256Digest& file);

// The format's gear value of a byte: the rolling fingerprint of each position is
// sum over j < 64 of ChunkGearValue(byte j places before it) << j, modulo 2^64. A chunk of
// length n (the bytes in it up to the position) ends there when n reaches the maximum, or when
// n is at least the minimum and the fingerprint's top log2(average) + 2 bits (n below the
// average) or log2(average) - 2 bits (from the average on) are zero; it also ends its section
// when the next section bits below those top log2(average) + 2 are zero too.
std::uint64_t ChunkGearValue(std::uint8_t byte);

// Cuts a stream into chunks and sections. Feed the bytes in any pieces; each chunk is reported
// once its end is known, the last at Finish(), which also readies the chunker for another
// stream. One hasher is kept for all chunks. Parameters other than the format's are for tests
// (std::invalid_argument when they cannot work: an average that is not a power of two, a
// minimum not below it, a maximum not above it).
class Chunker {
 public:
  struct Cut {
    std::uint64_t offset = 0;
    ChunkRef chunk;
    bool endsSection = false;
  };
  using OnCut = std::function<void(const Cut&)>;
  explicit Chunker(OnCut onCut, const ChunkParams& params = kChunkParams);
  ~Chunker();
  Chunker(const Chunker&) = delete;
  Chunker& operator=(const Chunker&) = delete;
  void Feed(platform::ByteView bytes);
  void Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The whole index of a stream, built as it is read (in memory: 36 bytes a chunk). `read` fills
// the buffer and returns the bytes it put there, 0 at the end.
platform::Bytes BuildChunkIndex(const std::function<std::size_t(std::span<std::uint8_t>)>& read);

// The signed line that binds an index BuildChunkIndex made for the content whose SHA-256 is
// `file`. Throws std::invalid_argument when `index` does not start with a top of this format.
ChunkLine ChunkLineFor(const platform::Sha256Digest& file, platform::ByteView index);

// Nothing unless the bytes are a top of format 1 with the parameters of this format, sections
// that are not empty and lengths that add up to the file size.
std::optional<ChunkTop> ParseChunkTop(platform::ByteView top);
// Section k's list; nothing unless its SHA-256 is the one the top names, it holds exactly its
// chunks, each chunk is of a length the format allows and their lengths add up. The digest is
// checked here so that no caller can use a list the top does not vouch for.
std::optional<std::vector<ChunkRef>> ParseSectionList(const ChunkTop& top, std::size_t k,
                                                      platform::ByteView list);

}  // namespace morvane::integrity
