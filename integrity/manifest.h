// The client manifest: the signed text that lists every file of the game client with its size and
// SHA-256 digest, its parser, and the small path rules that every user of the parsed map shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrity/freshness.h"
#include "platform/bytes.h"

namespace morvane::integrity {

// The magic line that opens every client manifest.
inline constexpr std::string_view kManifestMagic = "MORVANE-MANIFEST-1";

// An entry as given to Manifest::Set.
struct ManifestEntry {
  std::string Hash;        // as written; normally 64 hex digits, compared ignoring case
  std::int64_t Size = -1;  // -1 when the size field was invalid; <= 0 means "unknown"
};

// An entry as the map gives it back: views into the map, valid while it lives unchanged.
struct ManifestEntryView {
  std::string_view Hash;
  std::int64_t Size = -1;
};

// Paths in their first-seen order, each with its entry; paths are matched ignoring letter case
// (ordinal, simple case mapping) and keep the spelling of their first occurrence.
//
// Paths and hashes stay where they stand in the parsed bytes, which the map keeps: a manifest
// of many thousands of files then costs little more than its own text, with no allocation per
// entry.
class Manifest {
 public:
  struct Item {
    std::string_view path;
    ManifestEntryView entry;
  };

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Item;
    const_iterator() = default;
    const_iterator(const Manifest* manifest, std::size_t index)
        : manifest_(manifest), index_(index) {}
    Item operator*() const { return manifest_->At(index_); }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++index_;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.index_ == b.index_;
    }

   private:
    const Manifest* manifest_ = nullptr;
    std::size_t index_ = 0;
  };

  // Adds the path at the end, or, when a path equal to it ignoring case is already present,
  // replaces that item's entry and leaves its position and spelling alone.
  void Set(std::string_view path, const ManifestEntry& entry);

  std::optional<ManifestEntryView> Find(std::string_view path) const;
  // The position of the path in manifest order, matched ignoring case.
  std::optional<std::size_t> IndexOf(std::string_view path) const;
  bool Contains(std::string_view path) const { return IndexOf(path).has_value(); }

  // The "@serial" and "@expires" lines, beside the paths.
  const ManifestFreshness& Freshness() const { return freshness_; }
  void SetFreshness(const ManifestFreshness& freshness) { freshness_ = freshness; }

  // The exact bytes the map was parsed from (empty for a map built with Set alone).
  platform::ByteView Source() const { return platform::ByteView(text_.data(), sourceSize_); }

  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, entries_.size()); }
  // The i-th entry in manifest order (i < size()).
  Item At(std::size_t i) const {
    const Entry& e = entries_[i];
    return Item{Text(e.path, e.pathSize), ManifestEntryView{Text(e.hash, e.hashSize), e.size}};
  }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  friend struct ManifestBuilder;

  // Offsets into text_: the parsed bytes first, then what Set and the parser's decoding of an
  // invalid line added behind them.
  struct Entry {
    std::uint32_t path = 0;
    std::uint32_t pathSize = 0;
    std::uint32_t hash = 0;
    std::uint32_t hashSize = 0;
    std::int64_t size = -1;
  };
  // Open addressing with linear probing over positions in entries_: one flat array, no node per
  // path and no second copy of the path.
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t index = kFree;
  };
  static constexpr std::uint32_t kFree = 0xFFFFFFFF;

  std::string_view Text(std::uint32_t at, std::uint32_t size) const {
    return std::string_view(reinterpret_cast<const char*>(text_.data()) + at, size);
  }
  std::uint32_t Append(std::string_view s);
  // Sets an entry whose path and hash already stand in text_.
  void SetStored(std::uint32_t path, std::uint32_t pathSize, std::uint32_t hash,
                 std::uint32_t hashSize, std::int64_t size);
  std::size_t SlotOf(std::string_view path, std::uint32_t hash) const;
  void Grow();

  platform::Bytes text_;
  std::size_t sourceSize_ = 0;
  std::vector<Entry> entries_;
  std::vector<Slot> slots_;  // size is zero or a power of two, at most three quarters full
  ManifestFreshness freshness_;
};

enum class ManifestStatus {
  Ok,
  UnknownFormat,  // the first non-empty line is not the magic line, or there is no line at all
  Empty,          // the magic line is right but no entry line survived
};

struct ManifestParseResult {
  ManifestStatus status = ManifestStatus::UnknownFormat;
  Manifest manifest;  // empty unless status is Ok
};

// Parses the exact bytes of "manifest.bin". Malformed entry lines are skipped, never an error;
// a malformed "@serial" or "@expires" line is only noted in the freshness. The map keeps the
// bytes (Source); the overloads that take them over spare the copy.
ManifestParseResult ParseManifestDetailed(platform::ByteView bytes);
ManifestParseResult ParseManifestDetailed(platform::Bytes&& bytes);
// The map, or nothing when the format is unknown or no entry survived.
std::optional<Manifest> ParseManifest(platform::ByteView bytes);
std::optional<Manifest> ParseManifest(platform::Bytes&& bytes);
// The freshness lines alone, without building the map; nothing when the format is unknown.
std::optional<ManifestFreshness> ReadManifestFreshness(platform::ByteView bytes);

// Why Windows cannot keep a file or folder under this one name as written, on any volume: a
// device's name ("NUL", "com1.pak", "CONOUT$", "LPT" with a superscript digit: the part before
// the first dot, trailing spaces dropped), a character it refuses (< > : " | ? * and the
// backslash), a control character, or a last dot or space, which it drops, so that "a." and "a"
// would be one file. None when the name is fine.
enum class WindowsNameProblem {
  None,
  Empty,
  DeviceName,
  ForbiddenCharacter,
  ControlCharacter,
  TrailingDotOrSpace
};
WindowsNameProblem WindowsNameProblemOf(std::string_view name);

// True when a manifest path stays below the client folder on both targets and names the same
// file on both (every segment passes WindowsNameProblemOf); the parser keeps only such paths,
// and the publisher refuses to list any other.
bool IsSafeManifestPath(std::string_view path);

// The file a manifest path names below the client folder ("/" becomes the platform separator).
std::filesystem::path ClientFilePath(const std::filesystem::path& clientDir,
                                     std::string_view manifestPath);

// True when the first "/"-separated segment is "setup" or "records" (ignoring case): those
// top-level folders hold unlisted files that are never unauthorised and never removed.
bool IsToleratedTopFolder(std::string_view path);

}  // namespace morvane::integrity
