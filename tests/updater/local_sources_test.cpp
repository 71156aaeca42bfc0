/*
 * Builds two ChunkSource values over one generated file, one by cutting it and one from a kept
 * index, and walks the index's sections to require the same offsets, lengths and chunk keys from
 * both. It then damages the files on disk step by step and expects FromIndex to return nothing
 * each time. Both halves share one temporary folder, so the comparison has to come before the
 * damage.
 */
#include "updater/local_sources.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/test_server.h"
#include "tests/support/test_support.h"
#include "tests/updater/chunked_release.h"

namespace morvane::updater {
namespace {

using test::MakeBody;
using test::ReadFileText;
using test::TempDir;
using test::WriteFileText;

// A kept index stands for the chunks of the file it was made from exactly as cutting the file
// again does; one that does not hold together, or belongs to a file of another size, is none.
TEST(ChunkSource, AKeptIndexGivesTheChunksThatCuttingGives) {
  TempDir dir;
  const std::string content = MakeBody(5 * 1024 * 1024, 3);
  WriteFileText(dir / "file.bin", content);
  const std::string index = test_support::IndexOf(content);
  WriteFileText(dir / "file.idx", index);

  const std::optional<ChunkSource> cut = ChunkSource::Cut(dir / "file.bin");
  const std::optional<ChunkSource> kept =
      ChunkSource::FromIndex(dir / "file.bin", dir / "file.idx");
  ASSERT_TRUE(cut);
  ASSERT_TRUE(kept);
  const std::optional<integrity::ChunkTop> top = test_support::TopOf(index);
  ASSERT_TRUE(top);
  // Running sum of the section lengths: the first section must start at 0, the next at the first
  // one's length, and so on without gaps.
  std::uint64_t offset = 0;
  for (const integrity::SectionRef& section : top->sections) {
    // Lookup goes by list digest, so the offset checks hold only while no two sections of the body
    // share a digest.
    const ChunkSource::Section* a = cut->SectionWithList(section.listDigest);
    const ChunkSource::Section* b = kept->SectionWithList(section.listDigest);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->offset, offset);
    EXPECT_EQ(b->offset, offset);
    EXPECT_EQ(a->length, section.length);
    EXPECT_EQ(b->length, section.length);
    const auto chunksA = cut->ChunksOf(*a);
    const auto chunksB = kept->ChunksOf(*b);
    // Stops the test on unequal counts, since the loop indexes both lists by chunksA's size.
    ASSERT_EQ(chunksA.size(), chunksB.size());
    for (std::size_t i = 0; i < chunksA.size(); ++i) {
      EXPECT_EQ(chunksA[i].key, chunksB[i].key);
      EXPECT_EQ(chunksA[i].offset, chunksB[i].offset);
      EXPECT_EQ(chunksA[i].length, chunksB[i].length);
    }
    offset += section.length;
  }

  struct Spoiled {
    const char* name;
    std::function<void()> spoil;
  };
  const Spoiled spoiled[] = {
      {"a list byte",
       [&] {
         std::string bad = index;
         // Flips one bit and keeps the length, so size alone cannot reveal the damage.
         bad[bad.size() - 3] ^= 0x01;
         WriteFileText(dir / "file.idx", bad);
       }},
      {"cut short", [&] { WriteFileText(dir / "file.idx", index.substr(0, index.size() - 36)); }},
      {"only a header", [&] { WriteFileText(dir / "file.idx", index.substr(0, 40)); }},
      {"a file of another size",
       [&] {
         // Puts the good index back, leaving the extra byte in file.bin as the only mismatch. No
         // entry restores file.bin, so this one stays last.
         WriteFileText(dir / "file.idx", index);
         WriteFileText(dir / "file.bin", content + "x");
       }},
  };
  for (const Spoiled& s : spoiled) {
    SCOPED_TRACE(s.name);
    s.spoil();
    EXPECT_FALSE(ChunkSource::FromIndex(dir / "file.bin", dir / "file.idx"));
  }
  EXPECT_FALSE(ChunkSource::FromIndex(dir / "file.bin", dir / "missing.idx"));
}

}  // namespace
}  // namespace morvane::updater
