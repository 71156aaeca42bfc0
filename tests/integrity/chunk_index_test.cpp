// Chunk indexes: the cut rule against a plain reading of its definition, the pinned format, what
// an edit changes, the refusals of the index reader and of the manifest's "@chunks" lines, and
// that a launcher which knows only entry lines reads the same map beside those lines.
#include "integrity/chunk_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "integrity/manifest.h"
#include "platform/bytes.h"
#include "platform/sha256.h"
#include "tests/integrity/manifest_rows_test_support.h"

namespace morvane::integrity {
namespace {

using platform::Bytes;
using platform::ByteView;

// Fills a buffer from a 64-bit xorshift generator, taking bits 32 to 39 of the state for each
// byte. The same size and seed give the same bytes on every run, which the pinned offsets and
// digests below depend on. The seed must not be 0: shifts and xors of a zero state stay zero, and
// the whole buffer would be zeros.
Bytes Random(std::size_t size, std::uint64_t seed) {
  Bytes out(size);
  std::uint64_t state = seed;
  for (std::uint8_t& b : out) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    b = static_cast<std::uint8_t>(state >> 32);
  }
  return out;
}

// One cut as a plain value: where the chunk starts, its length, and whether it closes its section.
// The digest is left out, because the reference computes none. The defaulted equality lets whole
// vectors of cuts be compared in one assertion.
struct RefCut {
  std::uint64_t offset;
  std::uint32_t length;
  bool endsSection;
  bool operator==(const RefCut&) const = default;
};

// Rounds the base-2 logarithm up: 256 gives 8, 257 gives 9, and 0 or 1 gives 0. The argument must
// not exceed 2^31, since the shift would otherwise reach the width of the type.
unsigned Log2(std::uint32_t v) {
  unsigned bits = 0;
  while ((std::uint32_t{1} << bits) < v) ++bits;
  return bits;
}

// The cut rule read literally, one byte at a time, with the fingerprint rolled over every byte
// of the stream: what the chunker's skipping and unrolling must give.
std::vector<RefCut> ReferenceCuts(ByteView data, const ChunkParams& p) {
  const unsigned bits = Log2(p.average);
  // A mask of the n highest bits, for n from 1 to 63. The high bits are the ones that depend on
  // the most input, as each byte's contribution moves up one place with every further byte.
  const auto top = [](unsigned n) { return ~std::uint64_t{0} << (64 - n); };
  // The strict mask tests four bits more than the loose one. With an average of 256 they are 10
  // and 6 bits, so on random content a position passes about once in 1024 or once in 64. That
  // makes cuts rare before the average length and frequent after it.
  const std::uint64_t strict = top(bits + 2);
  const std::uint64_t loose = top(bits - 2);
  // The sectionBits bits directly below the strict mask. Neither cut test looks at them, so having
  // cut says nothing about them. With an average of 256 and 2 section bits these are bits 53 and
  // 52, and about one cut in four on random content closes a section.
  const std::uint64_t section = top(bits + 2 + p.sectionBits) & ~strict;
  std::vector<RefCut> cuts;
  std::uint64_t fp = 0;
  std::uint64_t start = 0;
  std::uint32_t inSection = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    // The fingerprint is not reset at a cut. A byte is shifted out after 64 further steps, so the
    // value depends only on the last 64 bytes and not on where the chunk began. This is what lets
    // cuts fall into step again after an edit.
    fp = (fp << 1) + ChunkGearValue(data[i]);
    // The chunk's length if it were to end with this byte, so the byte at i is already counted.
    const auto n = static_cast<std::uint32_t>(i + 1 - start);
    // With a minimum of 48, an average of 256 and a maximum of 1024, lengths up to 47 are never
    // cut by content, 48 to 255 need the strict mask, 256 to 1023 the loose one, and 1024 is cut
    // whatever the fingerprint is.
    const bool cut =
        n == p.maximum || (n >= p.minimum && (fp & (n < p.average ? strict : loose)) == 0);
    // The end of the data closes whatever chunk is open, even one below the minimum. When a
    // regular cut falls on the last byte there is still just one entry, and empty data gives none.
    if (cut || i + 1 == data.size()) {
      // The chunk is counted before the limit is tested, so a section holds at most
      // sectionMaxChunks chunks, the closing one included. The last chunk of the data closes its
      // section in any case.
      ++inSection;
      const bool ends =
          (fp & section) == 0 || inSection == p.sectionMaxChunks || i + 1 == data.size();
      if (ends) inSection = 0;
      cuts.push_back({start, n, ends});
      start = i + 1;
    }
  }
  return cuts;
}

// What the chunker reported, as two parallel lists: entry i of both describes the same chunk. The
// first is compared with the reference, the second carries the digests.
struct Cuts {
  std::vector<RefCut> cuts;
  std::vector<ChunkRef> chunks;
};

// Runs the chunker over the data in pieces of the given size, the last one possibly shorter. The
// piece must not be 0, or the loop would not advance. Empty data skips the loop and goes straight
// to Finish.
Cuts Chunk(ByteView data, std::size_t piece, const ChunkParams& params = kChunkParams) {
  Cuts out;
  Chunker chunker(
      [&](const Chunker::Cut& c) {
        out.cuts.push_back({c.offset, c.chunk.length, c.endsSection});
        out.chunks.push_back(c.chunk);
      },
      params);
  for (std::size_t at = 0; at < data.size(); at += piece) {
    chunker.Feed(data.subspan(at, std::min(piece, data.size() - at)));
  }
  // Must follow the last Feed: only the end of the input tells that the remaining bytes are the
  // final chunk and that this chunk closes its section.
  chunker.Finish();
  return out;
}

// Builds the index through a pull callback that copies the next bytes into the offered buffer and
// returns how many it wrote. Once everything has been handed over it returns 0.
Bytes IndexOf(ByteView data) {
  std::size_t at = 0;
  return BuildChunkIndex([&](std::span<std::uint8_t> buffer) {
    // Short reads, as a file may give them: the index must not depend on how bytes arrive.
    const std::size_t n = std::min({buffer.size(), data.size() - at, std::size_t{100'003}});
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), n, buffer.begin());
    at += n;
    return n;
  });
}

// Parses the header and section table at the front of an index. The little-endian section count at
// offset 28 has to be read first, because it decides how long that part is: three sections give 40
// + 3 * 44 = 172 bytes. A refusal is recorded as a test failure and an empty top is returned, so
// the caller goes on.
ChunkTop TopOf(const Bytes& index) {
  const std::size_t count = index[28] | (index[29] << 8) | (index[30] << 16) | (index[31] << 24);
  const std::optional<ChunkTop> top =
      ParseChunkTop(ByteView(index).first(kChunkHeaderBytes + count * kSectionEntryBytes));
  EXPECT_TRUE(top.has_value());
  return top.value_or(ChunkTop{});
}

// Collects the chunks of all sections in file order, finding each list by the offset and size the
// top computes for it. A refused list is recorded as a failure and adds nothing, so the result is
// then shorter than the file's real chunk list.
std::vector<ChunkRef> AllChunks(const Bytes& index, const ChunkTop& top) {
  std::vector<ChunkRef> all;
  for (std::size_t k = 0; k < top.sections.size(); ++k) {
    const auto list =
        ParseSectionList(top, k,
                         ByteView(index).subspan(static_cast<std::size_t>(top.ListOffset(k)),
                                                 static_cast<std::size_t>(top.ListBytes(k))));
    EXPECT_TRUE(list.has_value()) << "section " << k;
    if (list) all.insert(all.end(), list->begin(), list->end());
  }
  return all;
}

// ReferenceCuts takes its values from ChunkGearValue too, so a changed table would alter both
// sides of that comparison alike and go unnoticed there. Fixed numbers are needed to catch it.
TEST(ChunkFormat, GearValuesArePinned) {
  // splitmix64 from 0x4D4F5256414E4531: changing any of them would change every index.
  EXPECT_EQ(ChunkGearValue(0), 0x45833af7139d4732u);
  EXPECT_EQ(ChunkGearValue(1), 0xfee0b33cb6729560u);
  EXPECT_EQ(ChunkGearValue(2), 0xcee60a28752b19a0u);
  EXPECT_EQ(ChunkGearValue(3), 0x59feebc4cbbfab02u);
  EXPECT_EQ(ChunkGearValue(255), 0x4a2ecc6a61bdc1dcu);
}

TEST(ChunkFormat, CutsOfAFixedInputArePinned) {
  const Bytes data = Random(3 << 20, 0x5EED);
  const Cuts got = Chunk(data, 1 << 20);
  // Entries 1 to 4 are read next, so a shorter result has to stop the test here.
  ASSERT_GE(got.cuts.size(), 5u);
  const std::vector<std::uint64_t> firstOffsets = {got.cuts[1].offset, got.cuts[2].offset,
                                                   got.cuts[3].offset, got.cuts[4].offset};
  const auto sections = std::count_if(got.cuts.begin(), got.cuts.end(),
                                      [](const RefCut& c) { return c.endsSection; });
  // The first chunk starts at 0, so these offsets are also the ends of the first four chunks: the
  // first is 9101 bytes long and the second 18003 - 9101 = 8902.
  EXPECT_EQ(firstOffsets, (std::vector<std::uint64_t>{9101, 18003, 31921, 40254}));
  EXPECT_EQ(got.cuts.size(), 341u);
  EXPECT_EQ(sections, 3);
  // The whole index, byte for byte: header, top, lists, digests.
  EXPECT_EQ(platform::ToHex(platform::Sha256Of(IndexOf(data))),
            "791f03d6255bf1a16b4b71c722880e5f94a03b818a37939d32dac40b70b4c5a4");
}

TEST(ChunkFormat, ChunkerFollowsTheRuleHoweverTheBytesArrive) {
  // Small parameters reach the rule's corners often: a minimum below the 64-byte window (no
  // skipping), few chunks a section, and an average close above a minimum past the window, so
  // that many cuts fall just after the skipped stretch.
  const ChunkParams small{48, 256, 1024, 2, 8};
  const ChunkParams nearMinimum{100, 128, 1024, 3, 16};
  struct Input {
    const char* name;
    Bytes bytes;
  };
  Bytes zeros(300'000, 0);  // no content cut: every chunk is the maximum
  // Random bytes broken every 5000 bytes by 1500 equal ones. Sixty-four bytes into such a run the
  // fingerprint stops changing, and 1500 is longer than the 1024-byte maximum of the small
  // parameters, so the input switches between content cuts and forced ones.
  Bytes runs = Random(400'000, 7);
  for (std::size_t i = 0; i < runs.size(); i += 5000) {
    std::fill_n(runs.begin() + static_cast<std::ptrdiff_t>(i),
                std::min<std::size_t>(1500, runs.size() - i), 0xAB);
  }
  const Input inputs[] = {{"random", Random(700'001, 1)},
                          {"zeros", zeros},
                          {"runs", runs},
                          {"one byte", Bytes{42}},
                          {"empty", Bytes{}}};
  for (const ChunkParams& params : {kChunkParams, small, nearMinimum}) {
    for (const Input& input : inputs) {
      SCOPED_TRACE(std::string(input.name) + " " + std::to_string(params.minimum));
      const std::vector<RefCut> expected = ReferenceCuts(input.bytes, params);
      // The last size feeds the whole input at once. It is raised to at least 1 because the empty
      // input would otherwise ask for pieces of 0 bytes, with which Chunk could not proceed.
      for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{65'536},
                                      std::max<std::size_t>(input.bytes.size(), 1)}) {
        // The three large inputs skip the one-byte pieces, which leaves 7 as their smallest size.
        // Only the one-byte and empty inputs run with a piece of 1.
        if (piece == 1 && input.bytes.size() > 100'000) continue;  // the reference covers it
        const Cuts got = Chunk(input.bytes, piece, params);
        ASSERT_EQ(got.cuts, expected) << "pieces of " << piece;
      }
      // The reference has no digests, so they are checked against the input itself. Pieces of 4093
      // bytes make chunks of the default size span several feeds, and their digests must still
      // cover the bytes in order.
      const Cuts got = Chunk(input.bytes, 4093, params);
      for (std::size_t i = 0; i < got.cuts.size(); ++i) {
        const RefCut& c = got.cuts[i];
        EXPECT_EQ(got.chunks[i].digest,
                  platform::Sha256Of(ByteView(input.bytes).subspan(c.offset, c.length)));
        EXPECT_LE(c.length, params.maximum);
        // The minimum binds every chunk but the last, which takes what is left: the one-byte input
        // is a single chunk of length 1.
        if (i + 1 < got.cuts.size()) {
          EXPECT_GE(c.length, params.minimum);
        }
      }
      if (!got.cuts.empty()) {
        EXPECT_TRUE(got.cuts.back().endsSection);
      }
    }
  }
}

TEST(ChunkFormat, SizesStayWithinTheFormat) {
  const Bytes data = Random(6 << 20, 99);
  const Cuts got = Chunk(data, 256 * 1024);
  std::uint64_t next = 0;
  std::uint32_t inSection = 0;
  for (std::size_t i = 0; i < got.cuts.size(); ++i) {
    const RefCut& c = got.cuts[i];
    // Each chunk must start where the one before it ended. Together with the total checked after
    // the loop, this shows that the chunks cover the data without gaps or overlaps.
    ASSERT_EQ(c.offset, next);
    next += c.length;
    EXPECT_LE(c.length, kChunkParams.maximum);
    if (i + 1 < got.cuts.size()) {
      EXPECT_GE(c.length, kChunkParams.minimum);
    }
    ++inSection;
    EXPECT_LE(inSection, kChunkParams.sectionMaxChunks);
    if (c.endsSection) inSection = 0;
  }
  EXPECT_EQ(next, data.size());
  // Normalised chunking keeps most chunks near the average: the mean within 8 to 12 KiB.
  const double mean = static_cast<double>(data.size()) / static_cast<double>(got.cuts.size());
  EXPECT_GT(mean, 8 * 1024);
  EXPECT_LT(mean, 12 * 1024);
}

TEST(ChunkFormat, IndexReadsBackAsTheChunker) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{5'000'000}}) {
    SCOPED_TRACE(size);
    // Adding 3 keeps the seed away from 0 for the empty file and gives each size its own content.
    const Bytes data = Random(size, size + 3);
    const Bytes index = IndexOf(data);
    const ChunkTop top = TopOf(index);
    EXPECT_EQ(top.fileSize, size);
    EXPECT_EQ(top.params, kChunkParams);
    EXPECT_EQ(top.IndexBytes(), index.size());
    // The index was built from reads of at most 100,003 bytes and the chunker here gets 65,536 at
    // a time, yet lengths and digests must agree.
    EXPECT_EQ(AllChunks(index, top), Chunk(data, 1 << 16).chunks);
    EXPECT_EQ(IndexOf(data), index) << "an index is a function of the content";
    const ChunkLine line = ChunkLineFor(platform::Sha256Of(data), index);
    EXPECT_EQ(line.topLength, top.TopBytes());
    EXPECT_EQ(line.topDigest, platform::Sha256Of(ByteView(index).first(top.TopBytes())));
    EXPECT_EQ(ParseChunkLine(ChunkLineText(line)), line);
  }
}

// An edit moves the cuts only around itself: the chunks after it are found again, shifted, and
// so are whole sections, whose lists the launcher then need not fetch.
TEST(ChunkFormat, AnEditChangesOnlyTheChunksAndSectionsAroundIt) {
  const Bytes base = Random(8 << 20, 2024);
  const Bytes baseIndex = IndexOf(base);
  const ChunkTop baseTop = TopOf(baseIndex);
  std::set<platform::Sha256Digest> oldChunks;
  // Digests of the original's chunks and section lists stand for what a launcher already holds.
  // Whatever the edited file shares with these sets counts as unchanged, wherever it now lies.
  for (const ChunkRef& c : AllChunks(baseIndex, baseTop)) oldChunks.insert(c.digest);
  std::set<platform::Sha256Digest> oldLists;
  for (const SectionRef& s : baseTop.sections) oldLists.insert(s.listDigest);

  const auto at = [](std::size_t offset) { return static_cast<std::ptrdiff_t>(offset); };
  struct Edit {
    const char* name;
    // The allowance for new chunk bytes, to which two maximum chunks are added below. Removals use
    // 0, as they bring in no new content.
    std::size_t changed;  // bytes new or moved by the edit
    Bytes bytes;
  };
  std::vector<Edit> edits;
  {
    Bytes b = base;
    const Bytes patch = Random(64 * 1024, 1);
    std::copy(patch.begin(), patch.end(), b.begin() + at(3'000'000));
    edits.push_back({"overwrite 64 KiB", patch.size(), b});
  }
  {
    Bytes b = base;
    const Bytes patch = Random(32 * 1024, 2);
    b.insert(b.begin() + at(5'000'000), patch.begin(), patch.end());
    edits.push_back({"insert 32 KiB", patch.size(), b});
  }
  {
    Bytes b = base;
    // Shifts everything after it by one byte. Blocks cut at fixed offsets would all change from
    // here on, while cuts chosen by content move along with the bytes.
    b.insert(b.begin() + at(4'000'000), std::uint8_t{7});
    edits.push_back({"insert one byte", 1, b});
  }
  {
    Bytes b = base;
    b.erase(b.begin() + at(2'000'000), b.begin() + at(2'010'000));
    edits.push_back({"remove 10,000 bytes", 0, b});
  }
  {
    Bytes b = base;
    const Bytes patch = Random(512 * 1024, 3);
    b.insert(b.end(), patch.begin(), patch.end());
    edits.push_back({"append 512 KiB", patch.size(), b});
  }
  {
    Bytes b = base;
    const Bytes patch = Random(100, 4);
    b.insert(b.begin(), patch.begin(), patch.end());
    edits.push_back({"prepend 100 bytes", patch.size(), b});
  }
  {
    Bytes b = base;
    b.resize(b.size() - 1'000'000);
    edits.push_back({"cut 1 MB off the end", 0, b});
  }
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.name);
    const Bytes index = IndexOf(e.bytes);
    const ChunkTop top = TopOf(index);
    std::uint64_t newBytes = 0;
    for (const ChunkRef& c : AllChunks(index, top)) {
      if (!oldChunks.contains(c.digest)) newBytes += c.length;
    }
    // The chunk the edit falls in and its neighbour: at most two maximum chunks beyond it.
    EXPECT_LE(newBytes, e.changed + 2 * kChunkParams.maximum);
    std::size_t newLists = 0;
    // A list entry holds a chunk's length and digest but no file offset. A section that merely
    // moved therefore has the same list, and the same list digest, as before.
    for (const SectionRef& s : top.sections) newLists += oldLists.contains(s.listDigest) ? 0 : 1;
    EXPECT_LE(newLists, 3u) << "of " << top.sections.size() << " sections";
  }
}

// Writes little-endian values into a copy of an index's top.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Overwrites eight bytes in place, so the buffer must already reach at + 8. It serves the 64-bit
// fields: the file size at offset 32 and the length that opens each section entry.
void Put64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The edits rely on this layout: magic in bytes 0 to 7, five 32-bit parameters from offset 8, the
// section count at 28 and the file size at 32. Each 44-byte section entry follows with a 64-bit
// length, a 32-bit chunk count at +8 and the list digest.
TEST(ChunkFormat, ReaderRefusesTopsThatAreNotOfTheFormat) {
  const Bytes data = Random(2'500'000, 11);  // three sections or so
  const Bytes index = IndexOf(data);
  const ChunkTop good = TopOf(index);
  ASSERT_GE(good.sections.size(), 2u);
  const Bytes top(index.begin(), index.begin() + static_cast<std::ptrdiff_t>(good.TopBytes()));
  // The unedited top has to be accepted first, otherwise the refusals below would prove nothing
  // about the edits.
  ASSERT_TRUE(ParseChunkTop(top).has_value());
  const std::size_t s0 = kChunkHeaderBytes;  // the first section's entry
  const std::size_t s1 = s0 + kSectionEntryBytes;
  const std::uint32_t count = static_cast<std::uint32_t>(good.sections.size());
  const std::uint64_t firstLength = good.sections[0].length;

  struct Case {
    const char* name;
    // A std::function rather than a plain pointer, because some edits capture the data size or the
    // first section's length.
    std::function<void(Bytes&, std::uint32_t count)> edit;
  } cases[] = {
      {"wrong magic", [](Bytes& b, std::uint32_t) { b[7] = '2'; }},
      {"empty", [](Bytes& b, std::uint32_t) { b.clear(); }},
      {"the header cut short", [](Bytes& b, std::uint32_t) { b.resize(kChunkHeaderBytes - 1); }},
      {"another minimum", [](Bytes& b, std::uint32_t) { Put32(b, 8, 4096); }},
      {"another average", [](Bytes& b, std::uint32_t) { Put32(b, 12, 16384); }},
      {"another maximum", [](Bytes& b, std::uint32_t) { Put32(b, 16, 65535); }},
      {"other section bits", [](Bytes& b, std::uint32_t) { Put32(b, 20, 6); }},
      {"another section size", [](Bytes& b, std::uint32_t) { Put32(b, 24, 1024); }},
      {"a section more than the table", [](Bytes& b, std::uint32_t n) { Put32(b, 28, n + 1); }},
      {"a section fewer than the table", [](Bytes& b, std::uint32_t n) { Put32(b, 28, n - 1); }},
      {"a section count of 2^32 - 1", [](Bytes& b, std::uint32_t) { Put32(b, 28, 0xFFFFFFFF); }},
      {"truncated", [](Bytes& b, std::uint32_t) { b.pop_back(); }},
      {"a trailing byte", [](Bytes& b, std::uint32_t) { b.push_back(0); }},
      {"a file one byte longer", [&](Bytes& b, std::uint32_t) { Put64(b, 32, data.size() + 1); }},
      {"a section one byte longer",
       [&](Bytes& b, std::uint32_t) { Put64(b, kChunkHeaderBytes, firstLength + 1); }},
      {"an empty section", [](Bytes& b, std::uint32_t) { Put64(b, kChunkHeaderBytes, 0); }},
      {"a section without chunks",
       [](Bytes& b, std::uint32_t) { Put32(b, kChunkHeaderBytes + 8, 0); }},
      {"a section of 513 chunks",
       [](Bytes& b, std::uint32_t) { Put32(b, kChunkHeaderBytes + 8, 513); }},
      {"a section longer than its chunks can be",
       [](Bytes& b, std::uint32_t) { Put32(b, kChunkHeaderBytes + 8, 1); }},
      // Lengths that add up only modulo 2^64.
      {"lengths that wrap around",
       [](Bytes& b, std::uint32_t) {
         Put64(b, kChunkHeaderBytes, 0x8000000000000000u);
         Put64(b, kChunkHeaderBytes + kSectionEntryBytes, 0x8000000000000000u);
       }},
  };
  for (const Case& c : cases) {
    Bytes bad = top;
    c.edit(bad, count);
    EXPECT_EQ(ParseChunkTop(bad), std::nullopt) << c.name;
  }
  // Lengths moved between two sections still add up, and each stays possible: the top alone
  // cannot tell, the lists' digests and lengths do.
  Bytes moved = top;
  // One byte goes from the first section to the second, so the sum still equals the file size.
  Put64(moved, s0, good.sections[0].length - 1);
  Put64(moved, s1, good.sections[1].length + 1);
  const std::optional<ChunkTop> shifted = ParseChunkTop(moved);
  ASSERT_TRUE(shifted.has_value());
  // The list and its digest are untouched, but its chunks add up to one byte more than the altered
  // top now gives the section, and that mismatch must be refused.
  EXPECT_EQ(ParseSectionList(*shifted, 0,
                             ByteView(index).subspan(static_cast<std::size_t>(good.ListOffset(0)),
                                                     static_cast<std::size_t>(good.ListBytes(0)))),
            std::nullopt);
}

TEST(ChunkFormat, ReaderRefusesListsTheTopDoesNotVouchFor) {
  const Bytes data = Random(3'500'000, 12);
  const Bytes index = IndexOf(data);
  const ChunkTop top = TopOf(index);
  ASSERT_GE(top.sections.size(), 2u);
  const std::size_t last = top.sections.size() - 1;
  // Returns a copy of section k's list, which an edit may change without touching the index.
  const auto listOf = [&](std::size_t k) {
    const auto from = index.begin() + static_cast<std::ptrdiff_t>(top.ListOffset(k));
    return Bytes(from, from + static_cast<std::ptrdiff_t>(top.ListBytes(k)));
  };
  ASSERT_TRUE(ParseSectionList(top, 0, listOf(0)).has_value());
  ASSERT_TRUE(ParseSectionList(top, last, listOf(last)).has_value());

  // A list edited and its digest put into the top: the reader still checks what it holds.
  struct Case {
    const char* name;
    std::size_t k;
    void (*edit)(Bytes& list);
    // When false, the stored digest no longer matches and can refuse the list by itself. When
    // true, the digest is recomputed after the edit, so the refusal has to come from the size or
    // the lengths.
    bool vouched;  // the top is made to name the edited list's digest
  } cases[] = {
      {"a byte of a chunk digest flipped", 0, [](Bytes& l) { l[10] ^= 1; }, false},
      {"one byte short", 0, [](Bytes& l) { l.pop_back(); }, true},
      {"a byte too many", 0, [](Bytes& l) { l.push_back(0); }, true},
      {"the list of another section", 0, nullptr, false},
      {"a chunk of no bytes", 0,
       [](Bytes& l) {
         // Empties the first chunk and gives its bytes to the second, whose entry starts at 36:
         // 9000 and 10000 would become 0 and 19000. The section's sum stays right, so that check
         // alone would not notice.
         const std::uint32_t first = l[0] | (l[1] << 8) | (l[2] << 16) | (l[3] << 24);
         Put32(l, 0, 0);
         Put32(l, kChunkEntryBytes, (l[36] | (l[37] << 8) | (l[38] << 16) | (l[39] << 24)) + first);
       },
       true},
      {"a chunk below the minimum before the last", 0,
       [](Bytes& l) {
         // Leaves the first chunk 100 bytes and moves the rest to the second: 9000 and 10000 would
         // become 100 and 18900, with the sum unchanged.
         const std::uint32_t first = l[0] | (l[1] << 8) | (l[2] << 16) | (l[3] << 24);
         const std::uint32_t second = l[36] | (l[37] << 8) | (l[38] << 16) | (l[39] << 24);
         const std::uint32_t moved = first - 100;
         Put32(l, 0, 100);
         Put32(l, kChunkEntryBytes, second + moved);
       },
       true},
      {"a chunk past the maximum", 0,
       [](Bytes& l) {
         const std::uint32_t first = l[0] | (l[1] << 8) | (l[2] << 16) | (l[3] << 24);
         const std::uint32_t second = l[36] | (l[37] << 8) | (l[38] << 16) | (l[39] << 24);
         Put32(l, 0, kChunkParams.maximum + 1);
         Put32(l, kChunkEntryBytes, second - (kChunkParams.maximum + 1 - first));
       },
       true},
      {"lengths that do not add up", 0, [](Bytes& l) { l[0] += 1; }, true},
      {"the last chunk one byte longer", last,
       [](Bytes& l) { l[l.size() - kChunkEntryBytes] += 1; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case without an edit offers the genuine list of section 1 in place of section 0's, which
    // is why at least two sections are required above.
    Bytes list = c.edit ? listOf(c.k) : listOf(1);
    if (c.edit) c.edit(list);
    ChunkTop vouching = top;
    if (c.vouched) vouching.sections[c.k].listDigest = platform::Sha256Of(list);
    EXPECT_EQ(ParseSectionList(vouching, c.k, list), std::nullopt);
  }
  // Valid section numbers end at size - 1. One past them must give an empty result rather than
  // read beyond the table.
  EXPECT_EQ(ParseSectionList(top, top.sections.size(), {}), std::nullopt) << "no such section";
  // A line carries the length and digest of the complete top, so an index one byte short of it
  // cannot be described and throws.
  EXPECT_THROW(ChunkLineFor({}, ByteView(index).first(top.TopBytes() - 1)), std::invalid_argument);

  // The file's last chunk may be short: a list whose only short chunk is the last is read.
  const auto lastList = ParseSectionList(top, last, listOf(last));
  ASSERT_TRUE(lastList.has_value());
  // The lambda gives the offset at which the last chunk starts: all section lengths added up, less
  // that chunk. The equality holds exactly when the sections' lengths add up to the file size.
  EXPECT_EQ(
      lastList->back().length, data.size() - [&] {
        std::uint64_t before = 0;
        for (const SectionRef& s : top.sections) before += s.length;
        return before - lastList->back().length;
      }());
}

// Two distinct lower-case digests of 64 hex digits. The line parser looks only at their form, so
// no file or index needs to match them.
constexpr std::string_view kHexA =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr std::string_view kHexB =
    "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

TEST(ChunkLines, ReadAndWritten) {
  const std::string text = "@chunks " + std::string(kHexA) + " 172 " + std::string(kHexB);
  const std::optional<ChunkLine> line = ParseChunkLine(text);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(platform::ToHex(line->file), kHexA);
  EXPECT_EQ(line->topLength, 172u);  // three sections
  EXPECT_EQ(platform::ToHex(line->topDigest), kHexB);
  EXPECT_EQ(ChunkLineText(*line), text);
  EXPECT_EQ(ChunkIndexPath(line->file), "manifest.chunks/" + std::string(kHexA) + ".idx");
  EXPECT_EQ(text.find('|'), std::string::npos);
}

// A line needs single spaces, lower-case digests of 64 digits and a plain decimal length of the
// form 40 + 44 * n. The largest n is 2^32 - 1, which gives 188978561020; one section more is
// refused.
TEST(ChunkLines, MalformedLinesAreRefused) {
  const std::string a(kHexA);
  const std::string b(kHexB);
  std::string upper = a;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return static_cast<char>(std::toupper(c)); });
  const std::string lines[] = {
      "@chunks",
      "@chunks " + a,
      "@chunks " + a + " 172",
      "@CHUNKS " + a + " 172 " + b,
      "@chunk " + a + " 172 " + b,
      "@chunks " + upper + " 172 " + b,  // paths and lines are lower case only
      "@chunks " + a.substr(1) + " 172 " + b,
      "@chunks " + a + "0 172 " + b,
      "@chunks " + a + " 172 " + b.substr(0, 63) + "g",
      "@chunks " + a + " 0 " + b,
      "@chunks " + a + " 39 " + b,  // shorter than the header
      "@chunks " + a + " 41 " + b,  // not a header and whole sections
      "@chunks " + a + " 0172 " + b,
      "@chunks " + a + " +172 " + b,
      "@chunks " + a + " -172 " + b,
      "@chunks " + a + " 1.72e2 " + b,
      "@chunks " + a + " 188978561064 " + b,  // 2^32 sections: past the count's 32 bits
      "@chunks " + a + " 99999999999999999999999 " + b,
      "@chunks  " + a + " 172 " + b,
      "@chunks " + a + "\t172 " + b,
      "@chunks " + a + " 172 " + b + " ",
      "@chunks " + a + " 172 " + b + " 1",
      "@chunks " + a + " 172 " + b + "|",
  };
  for (const std::string& line : lines) {
    EXPECT_EQ(ParseChunkLine(line), std::nullopt) << line;
  }
  // The largest count of sections the header can name is still a line.
  EXPECT_TRUE(ParseChunkLine("@chunks " + a + " 188978561020 " + b).has_value());
}

TEST(ChunkLines, ManifestLinesAreReadBesideTheEntries) {
  const std::string a(kHexA);
  const std::string b(kHexB);
  const std::string text =
      "\r\nMORVANE-MANIFEST-1\r\n"
      "@serial 4\r\n"
      "  @chunks " +
      a + " 84 " + b +
      " \r\n"
      "big.pak|5000000|" +
      a +
      "\r\n"
      "@chunks " +
      b + " 84 " + a +
      "\n"
      "@chunks " +
      a + " 128 " + a +
      "\n"  // the same file again: ignored
      "@chunks " +
      b.substr(2) + " 84 " + a +
      "\n"  // malformed: passed over
      "@chunk " +
      a + " 84 " + a +
      "\n"
      "@chunks " +
      a + " 84 " + b + "|1|h\n";  // an entry line
  // Of the six lines that start like chunk lines, two survive. Surrounding blanks and carriage
  // returns do not count, and for a file named twice the first line wins, so the length for the
  // first digest stays 84 and not 128.
  const std::vector<ChunkLine> lines = ReadChunkLines(platform::AsBytes(text));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(ChunkLineText(lines[0]), "@chunks " + a + " 84 " + b);
  EXPECT_EQ(ChunkLineText(lines[1]), "@chunks " + b + " 84 " + a);

  // Before the magic line nothing counts, and without it there is no manifest.
  EXPECT_TRUE(
      ReadChunkLines(platform::AsBytes("@chunks " + a + " 84 " + b + "\nMORVANE-MANIFEST-1\n"))
          .empty());
  EXPECT_TRUE(ReadChunkLines(platform::AsBytes("@chunks " + a + " 84 " + b + "\n")).empty());
  EXPECT_TRUE(ReadChunkLines({}).empty());
}

// The old launcher's view: "@chunks" lines carry no bar, so the parser of the entry rules skips
// every one of them, wherever they stand, and reads exactly the map it reads without them.
TEST(ChunkLines, ManifestWithThemGivesTheSameMap) {
  const std::string a(kHexA);
  const std::string b(kHexB);
  const std::string head = "MORVANE-MANIFEST-1\n@serial 12\n@expires 2030-01-01T00:00:00Z\n";
  const std::string entries = "data/big.pak|5000000|" + a + "\nMorvane.exe|1000|" + b + "\n";
  const std::string chunkLines =
      "@chunks " + a + " 128 " + b + "\n@chunks " + b + " 84 " + a + "\n";
  const std::string plain = head + entries;
  const std::optional<Manifest> without = ParseManifest(platform::AsBytes(plain));
  ASSERT_TRUE(without.has_value());
  // The chunk lines are placed before, after and between the entries, since their position must
  // not matter.
  for (const std::string& text :
       {head + chunkLines + entries, head + entries + chunkLines,
        head + "data/big.pak|5000000|" + a + "\n" + chunkLines + "Morvane.exe|1000|" + b + "\n",
        // A malformed line is ignored by both as well.
        head + entries + "@chunks " + a + "\n"}) {
    const std::optional<Manifest> with = ParseManifest(platform::AsBytes(text));
    ASSERT_TRUE(with.has_value());
    EXPECT_EQ(ManifestRows(*with), ManifestRows(*without));
    EXPECT_EQ(with->Freshness().serial, without->Freshness().serial);
    EXPECT_EQ(with->Freshness().expires, without->Freshness().expires);
    // Chunk lines begin with "@" just as the serial and expiry lines do, and must not be taken for
    // damaged ones of those.
    EXPECT_FALSE(with->Freshness().malformed);
    EXPECT_EQ(OldLauncherRows(text), OldLauncherRows(plain));
    // Ties the two parsers together: the old rules applied to the extended text must give the rows
    // the current parser reads from the plain one.
    EXPECT_EQ(OldLauncherRows(text), ManifestRows(*without));
  }
}

}  // namespace
}  // namespace morvane::integrity
