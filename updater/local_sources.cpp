/*
 * Finds content that is already on this machine, so that it need not be downloaded. InstalledFiles
 * looks up whole files by hash, and CopyWhenSame copies one while checking it. ChunkSource
 * describes the pieces of one file, either by cutting the file (Cut) or from a stored index
 * (FromIndex); both fill the same tables and must end with Sort, since the lookups are binary
 * searches. KeepIndexes maintains the stored indexes under "chunks" for FromIndex to read.
 */
#include "updater/local_sources.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <span>
#include <system_error>
#include <utility>

#include "integrity/chunk_index.h"
#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/text.h"

namespace morvane::updater {
namespace {

constexpr std::size_t kCopyBufferBytes = std::size_t{256} * 1024;

// Changes only A to F, independent of the locale. Add and Find both pass through it, so a hash
// matches whatever its case.
std::string LowerHex(std::string_view hash) {
  std::string out(hash);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

}  // namespace

void InstalledFiles::Add(std::string_view hash, std::filesystem::path path, std::string name) {
  // Files with the same hash gather under one key in the order they were added.
  byHash_[LowerHex(hash)].push_back(File{std::move(path), std::move(name)});
}

// Null for an unknown hash. The pointer refers into byHash_, so it must not outlive this object.
const std::vector<InstalledFiles::File>* InstalledFiles::Find(std::string_view hash) const {
  const auto it = byHash_.find(LowerHex(hash));
  return it == byHash_.end() ? nullptr : &it->second;
}

// Hashes the bytes as they are copied, in one pass, so the verdict concerns what was written even
// if the source changes meanwhile. Trouble with the source gives false; errors in creating or
// writing tmpPath are not caught and reach the caller.
bool CopyWhenSame(const std::filesystem::path& source, const std::filesystem::path& tmpPath,
                  std::string_view hash) {
  platform::File in;
  try {
    in =
        platform::File::OpenRegular(source, platform::FileShare::Read, platform::LinkAtEnd::Refuse);
  } catch (const platform::IoError&) {
    return false;
  }
  if (!in.IsOpen()) {
    return false;
  }
  // Created only once the source is open: an unusable source leaves an existing tmpPath untouched,
  // while from here on its old content is gone.
  platform::File out = platform::File::CreateWrite(tmpPath, platform::CreateMode::Truncate);
  platform::Sha256 digest;
  std::vector<std::uint8_t> buffer(kCopyBufferBytes);
  bool readable = true;
  for (;;) {
    std::size_t got = 0;
    try {
      got = in.Read(buffer);
    } catch (const platform::IoError&) {
      readable = false;
      break;
    }
    if (got == 0) {
      break;
    }
    const platform::ByteView piece(buffer.data(), got);
    digest.Update(piece);
    out.Write(piece);
  }
  // Closed before the removal below, because Windows may refuse to delete a file that is still
  // open.
  out.Close();
  if (readable && platform::EqualsIgnoreCase(platform::ToHex(digest.Final()), hash)) {
    return true;
  }
  std::error_code ec;
  // A download resuming at tmpPath would take these bytes for the start of its file. A failed
  // removal is not reported.
  platform::RemoveEntry(tmpPath, ec);
  return false;
}

// Writes 4 length bytes, lowest first, then the 32 digest bytes. A length of 70000 (0x11170)
// becomes 70 11 01 00. The order matters because section digests are taken over these bytes.
void AppendListEntry(platform::Bytes& list, std::uint32_t length,
                     const platform::Sha256Digest& digest) {
  for (int shift = 0; shift < 32; shift += 8) {
    list.push_back(static_cast<std::uint8_t>((length >> shift) & 0xFF));
  }
  list.insert(list.end(), digest.begin(), digest.end());
}

// Packs the first 8 digest bytes, highest first: a digest starting 01 02 03 04 05 06 07 08 gives
// 0x0102030405060708. Different digests can share a key, so an equal key is only a hint.
std::uint64_t ChunkSource::KeyOf(const platform::Sha256Digest& digest) {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    key = (key << 8) | digest[i];
  }
  return key;
}

std::optional<ChunkSource> ChunkSource::Cut(const std::filesystem::path& path) {
  ChunkSource source;
  source.path_ = path;
  try {
    platform::File in =
        platform::File::OpenRegular(path, platform::FileShare::Read, platform::LinkAtEnd::Refuse);
    if (!in.IsOpen()) {
      return std::nullopt;
    }
    // The list of the section being cut is hashed as it grows, 36 bytes at a time.
    std::unique_ptr<platform::Sha256> list = std::make_unique<platform::Sha256>();
    // The section being filled; it starts at offset 0 with chunk 0.
    Section open;
    platform::Bytes entry;
    integrity::Chunker chunker([&](const integrity::Chunker::Cut& cut) {
      // Stored before the section is closed below, so that inOrder_.size() is then the index of
      // the next section's first chunk.
      source.inOrder_.push_back(Chunk{KeyOf(cut.chunk.digest), cut.offset, cut.chunk.length});
      entry.clear();
      AppendListEntry(entry, cut.chunk.length, cut.chunk.digest);
      list->Update(entry);
      open.length += cut.chunk.length;
      ++open.chunkCount;
      // With chunks of 100, 200 and 300 bytes and a section end after the second, this stores
      // offset 0, length 300, two chunks from index 0; the next section opens at offset 300 with
      // firstChunk 2.
      if (cut.endsSection) {
        open.listDigest = list->Final();
        source.sections_.push_back(open);
        list = std::make_unique<platform::Sha256>();
        open = Section{};
        open.offset = cut.offset + cut.chunk.length;
        open.firstChunk = static_cast<std::uint32_t>(source.inOrder_.size());
      }
    });
    std::vector<std::uint8_t> buffer(kCopyBufferBytes);
    for (;;) {
      const std::size_t got = in.Read(buffer);
      if (got == 0) {
        break;
      }
      chunker.Feed(platform::ByteView(buffer.data(), got));
    }
    // Must precede the check for an open section, since finishing can still deliver cuts to the
    // callback.
    chunker.Finish();
    if (open.chunkCount > 0) {
      // The format ends a section with the file's last chunk; a cutter that did not say so
      // still leaves a list that can be found.
      open.listDigest = list->Final();
      source.sections_.push_back(open);
    }
  } catch (const platform::IoError&) {
    return std::nullopt;
  }
  source.Sort();
  return source;
}

// Builds the tables without reading the content of `path`: only its size is held against the
// index. Any short read or parse failure gives nothing, so no partly filled source is returned.
std::optional<ChunkSource> ChunkSource::FromIndex(const std::filesystem::path& path,
                                                  const std::filesystem::path& indexPath) {
  ChunkSource source;
  source.path_ = path;
  try {
    platform::File index = platform::File::OpenRegular(indexPath, platform::FileShare::Read,
                                                       platform::LinkAtEnd::Refuse);
    if (!index.IsOpen()) {
      return std::nullopt;
    }
    constexpr std::size_t kCountAt = 28;  // the header's section count
    std::vector<std::uint8_t> header(integrity::kChunkHeaderBytes);
    if (index.ReadAt(0, header) != header.size()) {
      return std::nullopt;
    }
    // Read by hand, lowest byte first, because the number of bytes ParseChunkTop needs depends on
    // it: 03 00 00 00 means 3 sections.
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      count |= static_cast<std::uint64_t>(header[kCountAt + i]) << (8 * i);
    }
    const std::uint64_t topBytes =
        integrity::kChunkHeaderBytes + count * integrity::kSectionEntryBytes;
    // Checked before the buffer is allocated, so a damaged count cannot demand more memory than
    // the index file has bytes.
    if (topBytes > static_cast<std::uint64_t>(index.Size())) {
      return std::nullopt;
    }
    std::vector<std::uint8_t> topBuffer(static_cast<std::size_t>(topBytes));
    if (index.ReadAt(0, topBuffer) != topBuffer.size()) {
      return std::nullopt;
    }
    const std::optional<integrity::ChunkTop> top = integrity::ParseChunkTop(topBuffer);
    if (!top || static_cast<std::uint64_t>(platform::File::FileSizeOrZero(path)) != top->fileSize) {
      return std::nullopt;
    }
    // Two positions advance side by side: `offset` in the described file, by chunk lengths, and
    // `at` in the index, where the section lists follow the top one after another.
    std::uint64_t offset = 0;
    std::uint64_t at = top->TopBytes();
    std::vector<std::uint8_t> list;
    for (std::size_t k = 0; k < top->sections.size(); ++k) {
      list.resize(static_cast<std::size_t>(top->ListBytes(k)));
      if (index.ReadAt(static_cast<std::int64_t>(at), list) != list.size()) {
        return std::nullopt;
      }
      at += list.size();
      const std::optional<std::vector<integrity::ChunkRef>> chunks =
          integrity::ParseSectionList(*top, k, list);
      if (!chunks) {
        return std::nullopt;
      }
      Section section;
      section.listDigest = top->sections[k].listDigest;
      // Taken before the chunk loop moves `offset` past this section.
      section.offset = offset;
      section.length = top->sections[k].length;
      section.firstChunk = static_cast<std::uint32_t>(source.inOrder_.size());
      section.chunkCount = static_cast<std::uint32_t>(chunks->size());
      for (const integrity::ChunkRef& chunk : *chunks) {
        source.inOrder_.push_back(Chunk{KeyOf(chunk.digest), offset, chunk.length});
        offset += chunk.length;
      }
      source.sections_.push_back(section);
    }
  } catch (const platform::IoError&) {
    return std::nullopt;
  }
  source.Sort();
  return source;
}

// Sorts arrays of positions and leaves inOrder_ and sections_ in file order, because firstChunk
// counts on that order. Keys 9, 3, 5 give byKey_ 1, 2, 0. Entries with equal keys come in no
// particular order.
void ChunkSource::Sort() {
  byKey_.resize(inOrder_.size());
  for (std::uint32_t i = 0; i < byKey_.size(); ++i) {
    byKey_[i] = i;
  }
  std::sort(byKey_.begin(), byKey_.end(),
            [&](std::uint32_t a, std::uint32_t b) { return inOrder_[a].key < inOrder_[b].key; });
  byList_.resize(sections_.size());
  for (std::uint32_t i = 0; i < byList_.size(); ++i) {
    byList_[i] = i;
  }
  std::sort(byList_.begin(), byList_.end(), [&](std::uint32_t a, std::uint32_t b) {
    return sections_[a].listDigest < sections_[b].listDigest;
  });
  inOrder_.shrink_to_fit();
}

// KeepIndexes spells the same "<hex>.idx" name for its clean-up; a change here alone would make it
// delete the indexes it has just written.
std::filesystem::path KeptIndexPath(const std::filesystem::path& dataDir,
                                    std::string_view hexDigest) {
  return dataDir / "chunks" / platform::PathFromUtf8(std::string(hexDigest) + ".idx");
}

void KeepIndexes(const std::filesystem::path& dataDir, const std::filesystem::path& clientDir,
                 const integrity::Manifest& manifest,
                 const std::vector<integrity::ChunkLine>& lines) {
  const std::filesystem::path folder = dataDir / "chunks";
  std::error_code ec;
  // Without lines there is nothing to build, and without a folder nothing to clear. With a folder
  // present the run goes on, and the clean-up empties it.
  if (lines.empty() &&
      platform::KindOf(folder, platform::LinkAtEnd::Refuse, ec) == platform::EntryKind::Missing) {
    return;
  }
  std::unordered_map<std::string, std::string> pathByHash;
  for (const integrity::Manifest::Item item : manifest) {
    // When several files share a hash, emplace keeps the first path; the others list the same
    // content, so one is enough.
    pathByHash.emplace(LowerHex(item.entry.Hash), std::string(item.path));
  }
  std::vector<std::string> kept;
  for (const integrity::ChunkLine& line : lines) {
    const std::string hex = platform::ToHex(line.file);
    const auto listed = pathByHash.find(hex);
    if (listed == pathByHash.end()) {
      continue;
    }
    // Noted before the early exits below, so the clean-up spares an index that already exists.
    kept.push_back(hex + ".idx");
    const std::filesystem::path target = KeptIndexPath(dataDir, hex);
    // A non-empty index is left as it is; a missing or empty one is built.
    if (platform::File::FileSizeOrZero(target) > 0) {
      continue;
    }
    try {
      platform::File in =
          platform::File::OpenRegular(integrity::ClientFilePath(clientDir, listed->second),
                                      platform::FileShare::Read, platform::LinkAtEnd::Refuse);
      if (!in.IsOpen()) {
        continue;
      }
      const platform::Bytes index = integrity::BuildChunkIndex(
          [&](std::span<std::uint8_t> buffer) { return in.Read(buffer); });
      // The length test comes first because the view over topLength bytes must lie within the
      // index.
      if (index.size() < line.topLength ||
          platform::Sha256Of(platform::ByteView(
              index.data(), static_cast<std::size_t>(line.topLength))) != line.topDigest) {
        continue;  // not the signed content after all
      }
      platform::CreateFolders(folder);
      platform::WriteAllBytesReplace(target, index);
    } catch (const std::exception&) {
      // Not kept: the next update of this file cuts it again.
    }
  }
  std::vector<std::filesystem::path> entries;
  platform::ListFolder(folder, entries);
  for (const std::filesystem::path& entry : entries) {
    const std::string name = platform::PathToUtf8(entry.filename());
    // Removes whatever this manifest's lines do not account for, such as the index of a replaced
    // file. A failed removal does not stop the others.
    if (std::find(kept.begin(), kept.end(), name) == kept.end()) {
      std::error_code removeError;
      platform::RemoveEntry(entry, removeError);
    }
  }
}

// Returns copies of the chunks whose key matches. As the key covers only 8 of the 32 digest bytes,
// the caller still has to check the content against the full digest.
std::vector<ChunkSource::Chunk> ChunkSource::Candidates(
    const platform::Sha256Digest& digest) const {
  const std::uint64_t key = KeyOf(digest);
  auto it = std::lower_bound(byKey_.begin(), byKey_.end(), key,
                             [&](std::uint32_t i, std::uint64_t k) { return inOrder_[i].key < k; });
  std::vector<Chunk> found;
  // Equal keys lie side by side: with sorted keys 3, 5, 5, 9 a search for 5 starts at the second
  // entry and stops at 9.
  for (; it != byKey_.end() && inOrder_[*it].key == key; ++it) {
    found.push_back(inOrder_[*it]);
  }
  return found;
}

const ChunkSource::Section* ChunkSource::SectionWithList(
    const platform::Sha256Digest& listDigest) const {
  const auto it = std::lower_bound(byList_.begin(), byList_.end(), listDigest,
                                   [&](std::uint32_t i, const platform::Sha256Digest& d) {
                                     return sections_[i].listDigest < d;
                                   });
  // lower_bound gives the first digest not less than the wanted one, which may be a different one,
  // hence the comparison. Here whole digests are compared, unlike in Candidates.
  if (it == byList_.end() || sections_[*it].listDigest != listDigest) {
    return nullptr;
  }
  return &sections_[*it];
}

// The section must come from this source, since its numbers index this inOrder_. With firstChunk 2
// and chunkCount 3 it returns chunks 2, 3 and 4.
std::vector<ChunkSource::Chunk> ChunkSource::ChunksOf(const Section& section) const {
  const auto first = inOrder_.begin() + section.firstChunk;
  return std::vector<Chunk>(first, first + section.chunkCount);
}

}  // namespace morvane::updater
