// The client manifest: the signed text that lists every file of the game client with its size and
// SHA-256 digest, its parser, and the small path rules that every user of the parsed map shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrity/freshness.h"
#include "platform/bytes.h"

namespace morvane::integrity {

// The magic line that opens every client manifest.
inline constexpr std::string_view kManifestMagic = "MORVANE-MANIFEST-1";

struct ManifestEntry {
  std::string Hash;        // as written; normally 64 hex digits, compared ignoring case
  std::int64_t Size = -1;  // -1 when the size field was invalid; <= 0 means "unknown"
};

// Paths in their first-seen order, each with its entry; paths are matched ignoring letter case
// (ordinal, simple case mapping) and keep the spelling of their first occurrence.
class Manifest {
 public:
  struct Item {
    std::string path;
    ManifestEntry entry;
  };
  using const_iterator = std::vector<Item>::const_iterator;

  // Adds the path at the end, or, when a path equal to it ignoring case is already present,
  // replaces that item's entry and leaves its position and spelling alone.
  void Set(std::string_view path, ManifestEntry entry);

  const ManifestEntry* Find(std::string_view path) const;
  bool Contains(std::string_view path) const { return Find(path) != nullptr; }

  // The "@serial" and "@expires" lines, beside the paths.
  const ManifestFreshness& Freshness() const { return freshness_; }
  void SetFreshness(const ManifestFreshness& freshness) { freshness_ = freshness; }

  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  // The i-th entry in manifest order (i < size()).
  const Item& At(std::size_t i) const { return items_[i]; }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

 private:
  // Open addressing with linear probing over positions in items_: one flat array, no node per
  // path and no second copy of the path, so a manifest of hundreds of thousands of files
  // builds in linear time with two allocations per entry (its path and its hash).
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t index = kFree;
  };
  static constexpr std::uint32_t kFree = 0xFFFFFFFF;

  std::size_t SlotOf(std::string_view path, std::uint32_t hash) const;
  void Grow();

  std::vector<Item> items_;
  std::vector<Slot> slots_;  // size is zero or a power of two, at most half full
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
// a malformed "@serial" or "@expires" line is only noted in the freshness.
ManifestParseResult ParseManifestDetailed(platform::ByteView bytes);
// The map, or nothing when the format is unknown or no entry survived.
std::optional<Manifest> ParseManifest(platform::ByteView bytes);
// The freshness lines alone, without building the map; nothing when the format is unknown.
std::optional<ManifestFreshness> ReadManifestFreshness(platform::ByteView bytes);

// True when a manifest path stays below the client folder on both targets; the parser keeps
// only such paths.
bool IsSafeManifestPath(std::string_view path);

// The file a manifest path names below the client folder ("/" becomes the platform separator).
std::filesystem::path ClientFilePath(const std::filesystem::path& clientDir,
                                     std::string_view manifestPath);

// True when the first "/"-separated segment is "setup" or "records" (ignoring case): those
// top-level folders hold unlisted files that are never unauthorised and never removed.
bool IsToleratedTopFolder(std::string_view path);

}  // namespace morvane::integrity
