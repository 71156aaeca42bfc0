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
  byHash_[LowerHex(hash)].push_back(File{std::move(path), std::move(name)});
}

const std::vector<InstalledFiles::File>* InstalledFiles::Find(std::string_view hash) const {
  const auto it = byHash_.find(LowerHex(hash));
  return it == byHash_.end() ? nullptr : &it->second;
}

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
  out.Close();
  if (readable && platform::EqualsIgnoreCase(platform::ToHex(digest.Final()), hash)) {
    return true;
  }
  std::error_code ec;
  platform::RemoveEntry(tmpPath, ec);
  return false;
}

void AppendListEntry(platform::Bytes& list, std::uint32_t length,
                     const platform::Sha256Digest& digest) {
  for (int shift = 0; shift < 32; shift += 8) {
    list.push_back(static_cast<std::uint8_t>((length >> shift) & 0xFF));
  }
  list.insert(list.end(), digest.begin(), digest.end());
}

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
    Section open;
    platform::Bytes entry;
    integrity::Chunker chunker([&](const integrity::Chunker::Cut& cut) {
      source.inOrder_.push_back(Chunk{KeyOf(cut.chunk.digest), cut.offset, cut.chunk.length});
      entry.clear();
      AppendListEntry(entry, cut.chunk.length, cut.chunk.digest);
      list->Update(entry);
      open.length += cut.chunk.length;
      ++open.chunkCount;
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
  source.byKey_.resize(source.inOrder_.size());
  for (std::uint32_t i = 0; i < source.byKey_.size(); ++i) {
    source.byKey_[i] = i;
  }
  std::sort(source.byKey_.begin(), source.byKey_.end(), [&](std::uint32_t a, std::uint32_t b) {
    return source.inOrder_[a].key < source.inOrder_[b].key;
  });
  source.byList_.resize(source.sections_.size());
  for (std::uint32_t i = 0; i < source.byList_.size(); ++i) {
    source.byList_[i] = i;
  }
  std::sort(source.byList_.begin(), source.byList_.end(), [&](std::uint32_t a, std::uint32_t b) {
    return source.sections_[a].listDigest < source.sections_[b].listDigest;
  });
  source.inOrder_.shrink_to_fit();
  return source;
}

std::vector<ChunkSource::Chunk> ChunkSource::Candidates(
    const platform::Sha256Digest& digest) const {
  const std::uint64_t key = KeyOf(digest);
  auto it = std::lower_bound(byKey_.begin(), byKey_.end(), key,
                             [&](std::uint32_t i, std::uint64_t k) { return inOrder_[i].key < k; });
  std::vector<Chunk> found;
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
  if (it == byList_.end() || sections_[*it].listDigest != listDigest) {
    return nullptr;
  }
  return &sections_[*it];
}

std::vector<ChunkSource::Chunk> ChunkSource::ChunksOf(const Section& section) const {
  const auto first = inOrder_.begin() + section.firstChunk;
  return std::vector<Chunk>(first, first + section.chunkCount);
}

}  // namespace morvane::updater
