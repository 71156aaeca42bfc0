#include "integrity/chunk_index.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <utility>

#include "platform/decimal.h"
#include "platform/text.h"

namespace morvane::integrity {
namespace {

// The gear values: splitmix64 from a seed the format fixes, so that every publisher and every
// launcher cuts the same content at the same places.
constexpr std::uint64_t kGearSeed = 0x4D4F5256414E4531ull;

constexpr std::array<std::uint64_t, 256> MakeGear() {
  std::array<std::uint64_t, 256> gear{};
  std::uint64_t state = kGearSeed;
  for (std::uint64_t& value : gear) {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    value = z ^ (z >> 31);
  }
  return gear;
}
constexpr std::array<std::uint64_t, 256> kGear = MakeGear();

// The fingerprint is shifted left once a byte, so bit i holds the last i + 1 bytes: the masks
// take the top bits, which see the widest window. The average's bit count plus two before the
// average, minus two after (normalised chunking), and the section bits just below the stricter
// mask, so that a section's end is independent of which mask cut the chunk.
struct Masks {
  std::uint64_t strict = 0;
  std::uint64_t loose = 0;
  std::uint64_t section = 0;
};

unsigned Log2(std::uint32_t value) {
  unsigned bits = 0;
  while ((std::uint32_t{1} << bits) < value) {
    ++bits;
  }
  return bits;
}

std::uint64_t TopBits(unsigned count) {
  if (count == 0) {
    return 0;
  }
  return count >= 64 ? ~std::uint64_t{0} : ~std::uint64_t{0} << (64 - count);
}

Masks MasksOf(const ChunkParams& p) {
  const bool powerOfTwo = p.average != 0 && (p.average & (p.average - 1)) == 0;
  if (!powerOfTwo || p.minimum == 0 || p.minimum >= p.average || p.average >= p.maximum ||
      p.sectionMaxChunks == 0 || p.average < 16 || p.sectionBits > 32 ||
      Log2(p.average) + 2 + p.sectionBits > 64) {
    throw std::invalid_argument("chunk parameters out of range");
  }
  const unsigned bits = Log2(p.average);
  Masks m;
  m.strict = TopBits(bits + 2);
  m.loose = TopBits(bits - 2);
  m.section = TopBits(bits + 2 + p.sectionBits) & ~m.strict;
  return m;
}

// The fingerprint of a position depends on the 64 bytes up to it only; so the bytes of a chunk
// before its minimum length less 64 need not be rolled, and the cuts are those of a fingerprint
// rolled over the whole stream.
constexpr std::uint32_t kWindow = 64;

// Rolls `fp` over up to `n` bytes and stops after the first whose fingerprint has the bits of
// `mask` all zero; `k` is the count of bytes rolled. Two bytes a step: the fingerprint of the
// second is the one before shifted twice plus a sum that does not wait for it, which halves the
// chain of dependent steps the loop waits on.
bool RollToCut(std::uint64_t& fp, const std::uint8_t* p, std::size_t n, std::uint64_t mask,
               std::size_t& k) {
  std::uint64_t f = fp;
  std::size_t i = 0;
  while (i + 2 <= n) {
    const std::uint64_t g0 = kGear[p[i]];
    const std::uint64_t g1 = kGear[p[i + 1]];
    const std::uint64_t first = (f << 1) + g0;
    const std::uint64_t second = (f << 2) + ((g0 << 1) + g1);
    if ((first & mask) == 0) {
      fp = first;
      k = i + 1;
      return true;
    }
    f = second;
    i += 2;
    if ((second & mask) == 0) {
      fp = f;
      k = i;
      return true;
    }
  }
  if (i < n) {
    f = (f << 1) + kGear[p[i++]];
    if ((f & mask) == 0) {
      fp = f;
      k = i;
      return true;
    }
  }
  fp = f;
  k = i;
  return false;
}

void PutU32(platform::Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
}
void PutU64(platform::Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
}
void PutDigest(platform::Bytes& out, const platform::Sha256Digest& d) {
  out.insert(out.end(), d.begin(), d.end());
}

std::uint32_t GetU32(platform::ByteView in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) {
    v = (v << 8) | in[at + static_cast<std::size_t>(i)];
  }
  return v;
}
std::uint64_t GetU64(platform::ByteView in, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) {
    v = (v << 8) | in[at + static_cast<std::size_t>(i)];
  }
  return v;
}
platform::Sha256Digest GetDigest(platform::ByteView in, std::size_t at) {
  platform::Sha256Digest d{};
  std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(at), d.size(), d.begin());
  return d;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;  // upper case too: the lines and paths are written in lower case only
}

}  // namespace

std::optional<platform::Sha256Digest> ParseSha256Hex(std::string_view hex) {
  platform::Sha256Digest d{};
  if (hex.size() != d.size() * 2) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < d.size(); ++i) {
    const int hi = HexValue(hex[2 * i]);
    const int lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    d[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return d;
}

namespace {

// Takes the text up to the next single space off `rest`.
std::string_view TakeField(std::string_view& rest) {
  const std::size_t space = rest.find(' ');
  const std::string_view field = rest.substr(0, space);
  rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  return field;
}

// The manifest parser's white space, for the ASCII bytes it covers.
bool IsAsciiSpace(char c) {
  return static_cast<unsigned char>(c) < 0x80 && platform::IsUnicodeWhiteSpace(c);
}

// Trimmed as the manifest parser trims its lines; a line of ASCII ends (every line this format
// writes) needs no decoding.
std::string_view TrimManifestLine(std::string_view line) {
  while (!line.empty() && IsAsciiSpace(line.front())) {
    line.remove_prefix(1);
  }
  while (!line.empty() && IsAsciiSpace(line.back())) {
    line.remove_suffix(1);
  }
  if (!line.empty() && (static_cast<unsigned char>(line.front()) >= 0x80 ||
                        static_cast<unsigned char>(line.back()) >= 0x80)) {
    return platform::Trim(line);
  }
  return line;
}

constexpr std::string_view kManifestMagicLine = "MORVANE-MANIFEST-1";

}  // namespace

std::uint64_t ChunkTop::ListOffset(std::size_t k) const {
  std::uint64_t offset = TopBytes();
  for (std::size_t i = 0; i < k; ++i) {
    offset += ListBytes(i);
  }
  return offset;
}

std::uint64_t ChunkTop::IndexBytes() const { return ListOffset(sections.size()); }

std::optional<ChunkLine> ParseChunkLine(std::string_view trimmedLine) {
  std::string_view rest = trimmedLine;
  if (TakeField(rest) != kChunksKeyword) {
    return std::nullopt;
  }
  const std::optional<platform::Sha256Digest> file = ParseSha256Hex(TakeField(rest));
  const std::string_view lengthText = TakeField(rest);
  const std::optional<platform::Sha256Digest> top = ParseSha256Hex(TakeField(rest));
  // A leading zero would let two texts name one line; the publisher never writes one.
  if (!file || !top || !rest.empty() || trimmedLine.back() == ' ' || lengthText.empty() ||
      lengthText.front() == '0') {
    return std::nullopt;
  }
  const std::optional<std::uint64_t> length =
      platform::ParseDigits(lengthText, std::numeric_limits<std::uint64_t>::max());
  constexpr std::uint64_t kLargestTop =
      kChunkHeaderBytes +
      std::uint64_t{std::numeric_limits<std::uint32_t>::max()} * kSectionEntryBytes;
  if (!length || *length < kChunkHeaderBytes || *length > kLargestTop ||
      (*length - kChunkHeaderBytes) % kSectionEntryBytes != 0) {
    return std::nullopt;
  }
  return ChunkLine{*file, *length, *top};
}

std::string ChunkLineText(const ChunkLine& line) {
  return std::string(kChunksKeyword) + " " + platform::ToHex(line.file) + " " +
         std::to_string(line.topLength) + " " + platform::ToHex(line.topDigest);
}

std::vector<ChunkLine> ReadChunkLines(platform::ByteView manifest) {
  std::vector<ChunkLine> lines;
  const std::string_view text = platform::AsText(manifest);
  bool sawMagic = false;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t lf = std::min(text.find('\n', pos), text.size());
    const std::string_view line = TrimManifestLine(text.substr(pos, lf - pos));
    pos = lf + 1;
    if (line.empty()) {
      continue;
    }
    if (!sawMagic) {
      if (line != kManifestMagicLine) {
        return {};  // not a manifest: nothing in it is read
      }
      sawMagic = true;
      continue;
    }
    if (line.front() != '@') {
      continue;
    }
    const std::optional<ChunkLine> parsed = ParseChunkLine(line);
    if (parsed && std::none_of(lines.begin(), lines.end(),
                               [&](const ChunkLine& seen) { return seen.file == parsed->file; })) {
      lines.push_back(*parsed);
    }
  }
  return lines;
}

std::uint64_t ChunkGearValue(std::uint8_t byte) { return kGear[byte]; }

std::string ChunkIndexPath(const platform::Sha256Digest& file) {
  return std::string(kChunksFolder) + "/" + platform::ToHex(file) + ".idx";
}

struct Chunker::Impl {
  Impl(OnCut cut, const ChunkParams& p) : onCut(std::move(cut)), params(p), masks(MasksOf(p)) {
    skip = params.minimum > kWindow ? params.minimum - kWindow : 0;
  }

  // The cut found last is reported only once more bytes follow it or the stream ends, since
  // the last chunk always ends a section.
  void Emit() {
    if (pending) {
      onCut(*pending);
      pending.reset();
    }
  }

  void CutHere(platform::ByteView hashed) {
    hasher.Update(hashed);
    Emit();
    ++sectionChunks;
    const bool endsSection =
        (fingerprint & masks.section) == 0 || sectionChunks == params.sectionMaxChunks;
    if (endsSection) {
      sectionChunks = 0;
    }
    pending = Cut{offset, ChunkRef{chunkLength, hasher.Final()}, endsSection};
    hasher.Reset();
    offset += chunkLength;
    chunkLength = 0;
  }

  void Feed(platform::ByteView bytes) {
    if (bytes.empty()) {
      return;
    }
    Emit();
    const std::uint32_t minimum = params.minimum;
    const std::uint32_t average = params.average;
    const std::uint32_t maximum = params.maximum;
    const std::size_t size = bytes.size();
    std::size_t hashedFrom = 0;  // the bytes before it belong to chunks already cut
    std::size_t i = 0;
    while (i < size) {
      std::uint32_t length = chunkLength;
      if (length < skip) {
        const std::size_t take = std::min<std::size_t>(skip - length, size - i);
        chunkLength += static_cast<std::uint32_t>(take);
        i += take;
        continue;
      }
      // One loop for each stretch of the chunk's length, each with one test a byte; `length + 1`
      // is the chunk's length once the next byte is in.
      const std::uint8_t* const p = bytes.data() + i;
      const std::size_t room = size - i;
      std::uint64_t fp = fingerprint;
      std::size_t k = 0;
      bool cut = false;
      if (length + 1 < minimum) {
        const std::size_t n = std::min<std::size_t>(minimum - 1 - length, room);
        for (; k < n; ++k) {
          fp = (fp << 1) + kGear[p[k]];
        }
      } else if (length + 1 < average) {
        cut = RollToCut(fp, p, std::min<std::size_t>(average - 1 - length, room), masks.strict, k);
      } else if (length + 1 < maximum) {
        cut = RollToCut(fp, p, std::min<std::size_t>(maximum - 1 - length, room), masks.loose, k);
      } else {
        fp = (fp << 1) + kGear[p[k++]];
        cut = true;
      }
      i += k;
      fingerprint = fp;
      chunkLength = length + static_cast<std::uint32_t>(k);
      if (cut) {
        CutHere(bytes.subspan(hashedFrom, i - hashedFrom));
        hashedFrom = i;
      }
    }
    hasher.Update(bytes.subspan(hashedFrom));
  }

  void Finish() {
    if (chunkLength > 0) {
      CutHere({});
    }
    if (pending) {
      pending->endsSection = true;
    }
    Emit();
    // Ready for another stream.
    hasher.Reset();
    fingerprint = 0;
    offset = 0;
    chunkLength = 0;
    sectionChunks = 0;
  }

  OnCut onCut;
  ChunkParams params;
  Masks masks;
  std::uint32_t skip = 0;
  platform::Sha256 hasher;
  // Rolled over the whole stream, never reset: whatever came before a window of bytes is
  // shifted out of it.
  std::uint64_t fingerprint = 0;
  std::uint64_t offset = 0;         // of the chunk under way
  std::uint32_t chunkLength = 0;    // its bytes so far
  std::uint32_t sectionChunks = 0;  // chunks of the section under way, cut so far
  std::optional<Cut> pending;
};

Chunker::Chunker(OnCut onCut, const ChunkParams& params)
    : impl_(std::make_unique<Impl>(std::move(onCut), params)) {}
Chunker::~Chunker() = default;
void Chunker::Feed(platform::ByteView bytes) { impl_->Feed(bytes); }
void Chunker::Finish() { impl_->Finish(); }

platform::Bytes BuildChunkIndex(const std::function<std::size_t(std::span<std::uint8_t>)>& read) {
  struct Section {
    std::uint64_t length = 0;
    std::uint32_t chunkCount = 0;
  };
  std::vector<ChunkRef> chunks;
  std::vector<Section> sections(1);
  std::uint64_t fileSize = 0;
  Chunker chunker([&](const Chunker::Cut& cut) {
    chunks.push_back(cut.chunk);
    sections.back().length += cut.chunk.length;
    ++sections.back().chunkCount;
    fileSize = cut.offset + cut.chunk.length;
    if (cut.endsSection) {
      sections.emplace_back();
    }
  });
  // 256 KiB: past the size where smaller reads cost time, small beside the hashing.
  platform::Bytes buffer(std::size_t{256} * 1024);
  while (true) {
    const std::size_t got = read(buffer);
    if (got == 0) {
      break;
    }
    chunker.Feed(platform::ByteView(buffer.data(), got));
  }
  chunker.Finish();
  sections.pop_back();  // the one opened after the last end

  platform::Bytes lists;
  lists.reserve(chunks.size() * kChunkEntryBytes);
  for (const ChunkRef& chunk : chunks) {
    PutU32(lists, chunk.length);
    PutDigest(lists, chunk.digest);
  }
  platform::Bytes index = platform::ToBytes(kChunkIndexMagic);
  index.reserve(kChunkHeaderBytes + sections.size() * kSectionEntryBytes + lists.size());
  PutU32(index, kChunkParams.minimum);
  PutU32(index, kChunkParams.average);
  PutU32(index, kChunkParams.maximum);
  PutU32(index, kChunkParams.sectionBits);
  PutU32(index, kChunkParams.sectionMaxChunks);
  PutU32(index, static_cast<std::uint32_t>(sections.size()));
  PutU64(index, fileSize);
  std::size_t listAt = 0;
  for (const Section& section : sections) {
    const std::size_t bytes = std::size_t{section.chunkCount} * kChunkEntryBytes;
    PutU64(index, section.length);
    PutU32(index, section.chunkCount);
    PutDigest(index, platform::Sha256Of(platform::ByteView(lists.data() + listAt, bytes)));
    listAt += bytes;
  }
  index.insert(index.end(), lists.begin(), lists.end());
  return index;
}

ChunkLine ChunkLineFor(const platform::Sha256Digest& file, platform::ByteView index) {
  if (index.size() >= kChunkHeaderBytes) {
    const std::uint64_t topBytes =
        kChunkHeaderBytes + std::uint64_t{GetU32(index, 28)} * kSectionEntryBytes;
    if (topBytes <= index.size()) {
      const platform::ByteView top = index.first(static_cast<std::size_t>(topBytes));
      if (ParseChunkTop(top)) {
        return ChunkLine{file, topBytes, platform::Sha256Of(top)};
      }
    }
  }
  throw std::invalid_argument("not a chunk index");
}

std::optional<ChunkTop> ParseChunkTop(platform::ByteView top) {
  if (top.size() < kChunkHeaderBytes ||
      platform::AsText(top.first(kChunkIndexMagic.size())) != kChunkIndexMagic) {
    return std::nullopt;
  }
  ChunkTop parsed;
  parsed.params = ChunkParams{GetU32(top, 8), GetU32(top, 12), GetU32(top, 16), GetU32(top, 20),
                              GetU32(top, 24)};
  const std::uint64_t count = GetU32(top, 28);
  parsed.fileSize = GetU64(top, 32);
  if (parsed.params != kChunkParams ||
      top.size() != kChunkHeaderBytes + count * kSectionEntryBytes) {
    return std::nullopt;
  }
  parsed.sections.reserve(static_cast<std::size_t>(count));
  std::uint64_t total = 0;
  for (std::size_t at = kChunkHeaderBytes; at < top.size(); at += kSectionEntryBytes) {
    SectionRef section{GetU64(top, at), GetU32(top, at + 8), GetDigest(top, at + 12)};
    // Every chunk holds one byte at least and the maximum at most.
    if (section.chunkCount == 0 || section.chunkCount > kChunkParams.sectionMaxChunks ||
        section.length < section.chunkCount ||
        section.length > std::uint64_t{section.chunkCount} * kChunkParams.maximum ||
        section.length > parsed.fileSize - total) {
      return std::nullopt;
    }
    total += section.length;
    parsed.sections.push_back(section);
  }
  if (total != parsed.fileSize) {
    return std::nullopt;
  }
  return parsed;
}

std::optional<std::vector<ChunkRef>> ParseSectionList(const ChunkTop& top, std::size_t k,
                                                      platform::ByteView list) {
  if (k >= top.sections.size() || list.size() != top.ListBytes(k) ||
      platform::Sha256Of(list) != top.sections[k].listDigest) {
    return std::nullopt;
  }
  const bool lastSection = k + 1 == top.sections.size();
  std::vector<ChunkRef> chunks;
  chunks.reserve(top.sections[k].chunkCount);
  std::uint64_t total = 0;
  for (std::size_t at = 0; at < list.size(); at += kChunkEntryBytes) {
    const ChunkRef chunk{GetU32(list, at), GetDigest(list, at + 4)};
    // Only the file's last chunk may be shorter than the minimum.
    const bool lastChunk = lastSection && at + kChunkEntryBytes == list.size();
    if (chunk.length == 0 || chunk.length > top.params.maximum ||
        (chunk.length < top.params.minimum && !lastChunk)) {
      return std::nullopt;
    }
    total += chunk.length;
    chunks.push_back(chunk);
  }
  if (total != top.sections[k].length) {
    return std::nullopt;
  }
  return chunks;
}

}  // namespace morvane::integrity
