// What an update can take from the installed release instead of the server: a whole file whose
// digest another installed file already has (a renamed, moved or duplicated file), and the
// chunks of the previous version of a file, found by their digests. Nothing read here is
// trusted: every byte is checked against a digest of the signed manifest's chain before it is
// used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "integrity/chunk_index.h"
#include "integrity/manifest.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/sha256.h"

namespace morvane::updater {

// Installed files by content: the files of the new manifest found current, and the files of
// the previous manifest copy that stand where it listed them (their content unproven until
// copied).
class InstalledFiles {
 public:
  struct File {
    std::filesystem::path path;
    std::string name;  // the manifest path, for the log
  };
  // `hash` as a manifest writes it (hex, any letter case).
  void Add(std::string_view hash, std::filesystem::path path, std::string name);
  // The files said to hold this content, in the order they were added.
  const std::vector<File>* Find(std::string_view hash) const;
  // Every file with its content's hash (lower-case hex).
  template <typename Visit>
  void ForEach(const Visit& visit) const {
    for (const auto& [hash, files] : byHash_) {
      for (const File& file : files) {
        visit(hash, file);
      }
    }
  }

 private:
  std::unordered_map<std::string, std::vector<File>> byHash_;
};

// Copies `source` into `tmpPath` (replacing it), hashing while it copies. True when the copy's
// digest is `hash`; otherwise the temporary file is removed and the source is no good. Read
// failures of the source make it no good too; a failure to write the temporary file throws.
bool CopyWhenSame(const std::filesystem::path& source, const std::filesystem::path& tmpPath,
                  std::string_view hash);

// The chunks of one local file, cut as the format cuts them: a compact table from a digest's
// first eight bytes to where the chunk lies (the full digest is checked when it is read), and
// the file's sections with the digest of each one's list, so that a section that did not change
// is found as a whole.
class ChunkSource {
 public:
  struct Chunk {
    std::uint64_t key = 0;  // the digest's first eight bytes
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
  };
  struct Section {
    platform::Sha256Digest listDigest{};
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint32_t firstChunk = 0;  // in file order
    std::uint32_t chunkCount = 0;
  };

  // Reads and cuts the file; nothing when it cannot be read (it is then no source).
  static std::optional<ChunkSource> Cut(const std::filesystem::path& path);
  // The chunks of the file at `path` as the index kept at `indexPath` lists them, read a list at
  // a time: nothing when the index cannot be read, does not hold together (each list checked
  // against its top) or is of another size than the file.
  static std::optional<ChunkSource> FromIndex(const std::filesystem::path& path,
                                              const std::filesystem::path& indexPath);

  const std::filesystem::path& Path() const { return path_; }
  // Chunks whose digest starts like `digest`, any of which may hold it.
  std::vector<Chunk> Candidates(const platform::Sha256Digest& digest) const;
  // The section whose list has this digest, when the file has one.
  const Section* SectionWithList(const platform::Sha256Digest& listDigest) const;
  // The chunks of a section, in file order.
  std::vector<Chunk> ChunksOf(const Section& section) const;

  static std::uint64_t KeyOf(const platform::Sha256Digest& digest);

 private:
  void Sort();  // the look-up tables, once the chunks and sections are in

  std::filesystem::path path_;
  std::vector<Chunk> inOrder_;         // file order
  std::vector<std::uint32_t> byKey_;   // positions in inOrder_, sorted by key
  std::vector<Section> sections_;      // file order
  std::vector<std::uint32_t> byList_;  // positions in sections_, sorted by list digest
};

// Where the data folder keeps the index of a content of the stored release.
std::filesystem::path KeptIndexPath(const std::filesystem::path& dataDir,
                                    std::string_view hexDigest);

// Keeps the index of every content of the stored release that `lines` name and that has none
// kept yet, cut from the installed file and kept only when its top is the signed one, and
// removes the kept indexes of contents the release no longer names. Best effort: an index that
// cannot be kept makes the next update of that file cut it again.
void KeepIndexes(const std::filesystem::path& dataDir, const std::filesystem::path& clientDir,
                 const integrity::Manifest& manifest,
                 const std::vector<integrity::ChunkLine>& lines);

// The 36 bytes a chunk takes in a section list.
void AppendListEntry(platform::Bytes& list, std::uint32_t length,
                     const platform::Sha256Digest& digest);

}  // namespace morvane::updater
