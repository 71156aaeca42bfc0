// The chunk indexes of a published client folder: which files get one, the "@chunks" lines
// that bind them in the signed manifest, the name the client may not use, and what --prune
// keeps and removes in the indexes' folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "integrity/chunk_index.h"
#include "integrity/integrity_check.h"
#include "integrity/manifest.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "tools/publish/publish.h"

namespace morvane::publish {
namespace {

namespace fs = std::filesystem;
using integrity::kChunkedMinimumSize;

constexpr std::size_t kLarge = static_cast<std::size_t>(kChunkedMinimumSize);

std::string Content(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  std::uint64_t state = seed;
  for (char& c : out) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = static_cast<char>(state >> 24);
  }
  return out;
}

const platform::EcdsaKeyPair& RunKey() {
  static const platform::EcdsaKeyPair key = platform::EcdsaP256GenerateKey();
  return key;
}

platform::Sha256Digest DigestOf(const std::string& content) {
  return platform::Sha256Of(platform::AsBytes(content));
}

fs::path IndexFile(const fs::path& out, const std::string& content) {
  return out / platform::PathFromUtf8(integrity::ChunkIndexPath(DigestOf(content)));
}

std::vector<std::string> IndexNames(const fs::path& out) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(out / "manifest.chunks", ec)) {
    names.push_back(platform::PathToUtf8(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

platform::Bytes IndexOfContent(const std::string& content) {
  std::size_t at = 0;
  return integrity::BuildChunkIndex([&](std::span<std::uint8_t> buffer) {
    const std::size_t n = std::min(buffer.size(), content.size() - at);
    std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(at), n, buffer.begin());
    at += n;
    return n;
  });
}

TEST(PublishChunks, LargeContentsGetOneIndexEachBoundInTheManifest) {
  test::TempDir tmp;
  const fs::path client = tmp / "client";
  const fs::path out = tmp / "www";
  const std::string archive = Content(kLarge + 1'000'000, 1);
  const std::string exactly = Content(kLarge, 2);
  const std::string below = Content(kLarge - 1, 3);
  test::WriteFileText(client / "packs" / "archive.pak", archive);
  test::WriteFileText(client / "copy" / "archive-again.pak", archive);  // the same content
  test::WriteFileText(client / "exactly.pak", exactly);
  test::WriteFileText(client / "below.pak", below);
  test::WriteFileText(client / "Morvane.exe", "game");

  WriteClientFolder(client, out, RunKey().privateKeyPkcs8);
  std::vector<std::string> expected = {platform::ToHex(DigestOf(archive)) + ".idx",
                                       platform::ToHex(DigestOf(exactly)) + ".idx"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(IndexNames(out), expected);
  EXPECT_EQ(platform::ReadAllBytes(IndexFile(out, archive)), IndexOfContent(archive));

  // One line per index, after the entries, in the order of the files that first named them;
  // the signed text binds each index's top.
  const platform::Bytes manifest = platform::ReadAllBytes(out / "manifest.bin");
  const std::vector<integrity::ChunkLine> lines = integrity::ReadChunkLines(manifest);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].file, DigestOf(archive));  // "copy/..." sorts first and names it
  EXPECT_EQ(lines[1].file, DigestOf(exactly));
  for (const integrity::ChunkLine& line : lines) {
    const platform::Bytes index =
        platform::ReadAllBytes(out / platform::PathFromUtf8(integrity::ChunkIndexPath(line.file)));
    EXPECT_EQ(line, integrity::ChunkLineFor(line.file, index));
  }
  const std::string text(platform::AsText(manifest));
  EXPECT_LT(text.rfind('|'), text.find("@chunks")) << text;

  // The entries are what `manifest` lists, which writes no "@chunks" line: it writes no index.
  const std::string plain = BuildManifest(client);
  EXPECT_TRUE(integrity::ReadChunkLines(platform::AsBytes(plain)).empty());
  EXPECT_EQ(text.substr(0, plain.size()), plain);
  const auto result = integrity::CheckIntegrity(client, out / "manifest.bin", out / "manifest.sig",
                                                RunKey().publicKeySpki);
  EXPECT_TRUE(result.success) << result.message;

  // Published again unchanged: the same indexes byte for byte, so caches and uploads keep them.
  const platform::Bytes before = platform::ReadAllBytes(IndexFile(out, exactly));
  WriteClientFolder(client, out, RunKey().privateKeyPkcs8);
  EXPECT_EQ(platform::ReadAllBytes(IndexFile(out, exactly)), before);
  EXPECT_EQ(platform::ReadAllBytes(out / "manifest.bin"), manifest);
}

TEST(PublishChunks, TheIndexesFolderNameIsTheServers) {
  for (const char* path : {"manifest.chunks/a.idx", "MANIFEST.CHUNKS", "Manifest.Chunks/x/y.bin"}) {
    SCOPED_TRACE(path);
    test::TempDir tmp;
    test::WriteFileText(tmp / "client" / "a.txt", "a");
    test::WriteFileText(tmp / "client" / platform::PathFromUtf8(path), "x");
    try {
      WriteClientFolder(tmp / "client", tmp / "out", RunKey().privateKeyPkcs8);
      ADD_FAILURE() << "published";
    } catch (const PublishError& e) {
      EXPECT_NE(std::string(e.what()).find(
                    "the update server's own 'manifest.chunks' stands at that place"),
                std::string::npos)
          << e.what();
    }
    EXPECT_FALSE(fs::exists(tmp / "out" / "manifest.bin"));
  }
  // Below the top level it is an ordinary name.
  test::TempDir tmp;
  test::WriteFileText(tmp / "client" / "packs" / "manifest.chunks", "x");
  EXPECT_NO_THROW(WriteClientFolder(tmp / "client", tmp / "out", RunKey().privateKeyPkcs8));
}

TEST(PublishChunks, PruneRemovesTheIndexesOfContentsNoLongerListed) {
  test::TempDir tmp;
  const fs::path client = tmp / "client";
  const fs::path out = tmp / "www";
  const std::string kept = Content(kLarge, 10);
  const std::string replaced = Content(kLarge, 11);
  const std::string shrunk = Content(kLarge, 12);
  test::WriteFileText(client / "kept.pak", kept);
  test::WriteFileText(client / "changed.pak", replaced);
  test::WriteFileText(client / "shrinks.pak", shrunk);
  WriteClientFolder(client, out, RunKey().privateKeyPkcs8);
  ASSERT_EQ(IndexNames(out).size(), 3u);
  test::WriteFileText(out / "manifest.chunks" / "left-over.tmp", "x");

  // Release 2: one content changes, one falls below the size that gets an index, one file is
  // renamed and keeps its content (and so its index).
  const std::string changed = Content(kLarge, 13);
  test::WriteFileText(client / "changed.pak", changed);
  test::WriteFileText(client / "shrinks.pak", "small now");
  fs::rename(client / "kept.pak", client / "renamed.pak");
  const std::vector<ManifestFile> files = WriteClientFolder(client, out, RunKey().privateKeyPkcs8);

  const std::string stale = "manifest.chunks/" + platform::ToHex(DigestOf(replaced)) + ".idx";
  const std::string staleSmall = "manifest.chunks/" + platform::ToHex(DigestOf(shrunk)) + ".idx";
  std::vector<std::string> expected = {"kept.pak", "manifest.chunks/left-over.tmp", stale,
                                       staleSmall};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(UnlistedFiles(out, files), expected);
  RemoveUnlistedFiles(out, UnlistedFiles(out, files));
  std::vector<std::string> left = {platform::ToHex(DigestOf(kept)) + ".idx",
                                   platform::ToHex(DigestOf(changed)) + ".idx"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(IndexNames(out), left);
  EXPECT_TRUE(UnlistedFiles(out, files).empty());

  // A release without large files leaves the folder to be removed whole.
  fs::remove(client / "renamed.pak");
  fs::remove(client / "changed.pak");
  const std::vector<ManifestFile> small = WriteClientFolder(client, out, RunKey().privateKeyPkcs8);
  RemoveUnlistedFiles(out, UnlistedFiles(out, small));
  EXPECT_FALSE(fs::exists(out / "manifest.chunks"));
}

TEST(PublishChunks, ResigningKeepsTheChunkLines) {
  test::TempDir tmp;
  const fs::path out = tmp / "www";
  test::WriteFileText(tmp / "client" / "big.pak", Content(kLarge, 20));
  WriteClientFolder(tmp / "client", out, RunKey().privateKeyPkcs8, ManifestStamp{5, std::nullopt});
  const auto before = integrity::ReadChunkLines(platform::ReadAllBytes(out / "manifest.bin"));
  ASSERT_EQ(before.size(), 1u);
  ResignClientFolder(out, RunKey().privateKeyPkcs8, RunKey().publicKeySpki,
                     ManifestStamp{6, std::nullopt});
  const platform::Bytes after = platform::ReadAllBytes(out / "manifest.bin");
  EXPECT_EQ(integrity::ReadChunkLines(after), before);
  EXPECT_EQ(integrity::ReadManifestFreshness(after)->serial, 6);
}

}  // namespace
}  // namespace morvane::publish
