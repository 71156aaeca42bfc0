#include "integrity/manifest.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <utility>

#include "platform/decimal.h"
#include "platform/text.h"

namespace morvane::integrity {
namespace {

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// Hash of the case-folded path. Manifests are nearly always ASCII, and folding ASCII needs no
// decoding or copy; the bytes hashed are the same as platform::FoldCase gives.
std::uint32_t FoldedHash(std::string_view path) {
  std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  const auto mix = [&h](char c) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  };
  if (IsAscii(path)) {
    for (const char c : path) {
      mix(FoldAscii(c));
    }
  } else {
    for (const char c : platform::FoldCase(path)) {
      mix(c);
    }
  }
  h ^= h >> 33;  // FNV's low bits are weak; the slot index is taken from them
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return static_cast<std::uint32_t>(h);
}

bool FoldedEqual(std::string_view a, std::string_view b) {
  if (a.size() == b.size()) {
    std::size_t i = 0;
    for (; i < a.size(); ++i) {
      if (static_cast<unsigned char>(a[i] | b[i]) >= 0x80) {
        break;
      }
      if (FoldAscii(a[i]) != FoldAscii(b[i])) {
        return false;
      }
    }
    if (i == a.size()) {
      return true;
    }
  }
  return platform::FoldCase(a) == platform::FoldCase(b);
}

bool IsAsciiByte(char c) { return static_cast<unsigned char>(c) < 0x80; }

// platform::Trim decodes every code point of the line; the ends of a manifest line are nearly
// always ASCII, and an ASCII byte is always a whole code point, so the full decoding is needed only
// when a non-ASCII character is left at either end. The result is the same.
std::string_view TrimLine(std::string_view s) {
  while (!s.empty() && IsAsciiByte(s.front()) && platform::IsUnicodeWhiteSpace(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && IsAsciiByte(s.back()) && platform::IsUnicodeWhiteSpace(s.back())) {
    s.remove_suffix(1);
  }
  if (!s.empty() && (!IsAsciiByte(s.front()) || !IsAsciiByte(s.back()))) {
    return platform::Trim(s);
  }
  return s;
}

// A signed 64-bit decimal as the usual integer parsing accepts it; anything else is -1.
std::int64_t ParseSize(std::string_view s) { return platform::ParseInt64(s).value_or(-1); }

bool AsciiEqualIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return FoldAscii(x) == FoldAscii(y);
         });
}

// "CON", "COM7", "LPT3" and the like, in any letter case. Windows reserves the ports with
// the superscript digits one to three (U+00B9, U+00B2, U+00B3) as well as with 0 to 9.
bool IsDeviceName(std::string_view base) {
  constexpr std::array<std::string_view, 6> kNames = {"CON", "PRN",    "AUX",
                                                      "NUL", "CONIN$", "CONOUT$"};
  for (const std::string_view name : kNames) {
    if (AsciiEqualIgnoreCase(base, name)) {
      return true;
    }
  }
  if (base.size() < 4 || !(AsciiEqualIgnoreCase(base.substr(0, 3), "COM") ||
                           AsciiEqualIgnoreCase(base.substr(0, 3), "LPT"))) {
    return false;
  }
  const std::string_view number = base.substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

std::size_t Manifest::SlotOf(std::string_view path, std::uint32_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t pos = hash & mask;; pos = (pos + 1) & mask) {
    const Slot& slot = slots_[pos];
    if (slot.index == kFree) {
      return pos;
    }
    if (slot.hash == hash) {
      const Entry& e = entries_[slot.index];
      if (FoldedEqual(Text(e.path, e.pathSize), path)) {
        return pos;
      }
    }
  }
}

void Manifest::Grow() {
  std::vector<Slot> old =
      std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(16, slots_.size() * 2)));
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.index != kFree) {
      std::size_t pos = slot.hash & mask;
      while (slots_[pos].index != kFree) {
        pos = (pos + 1) & mask;
      }
      slots_[pos] = slot;
    }
  }
}

std::uint32_t Manifest::Append(std::string_view s) {
  if (text_.size() + s.size() >= kFree) {
    throw std::length_error("manifest too large");
  }
  const auto at = static_cast<std::uint32_t>(text_.size());
  text_.insert(text_.end(), s.begin(), s.end());
  return at;
}

void Manifest::SetStored(std::uint32_t path, std::uint32_t pathSize, std::uint32_t hash,
                         std::uint32_t hashSize, std::int64_t size) {
  if ((entries_.size() + 1) * 4 > slots_.size() * 3) {
    if (entries_.size() >= kFree) {
      throw std::length_error("manifest too large");
    }
    Grow();
  }
  const std::string_view name = Text(path, pathSize);
  const std::uint32_t folded = FoldedHash(name);
  Slot& slot = slots_[SlotOf(name, folded)];
  if (slot.index != kFree) {
    Entry& e = entries_[slot.index];
    e.hash = hash;
    e.hashSize = hashSize;
    e.size = size;
    return;
  }
  entries_.push_back(Entry{path, pathSize, hash, hashSize, size});
  slot = Slot{folded, static_cast<std::uint32_t>(entries_.size() - 1)};
}

void Manifest::Set(std::string_view path, const ManifestEntry& entry) {
  const std::uint32_t pathAt = Append(path);
  const std::uint32_t hashAt = Append(entry.Hash);
  SetStored(pathAt, static_cast<std::uint32_t>(path.size()), hashAt,
            static_cast<std::uint32_t>(entry.Hash.size()), entry.Size);
}

std::optional<std::size_t> Manifest::IndexOf(std::string_view path) const {
  if (slots_.empty()) {
    return std::nullopt;
  }
  const Slot& slot = slots_[SlotOf(path, FoldedHash(path))];
  if (slot.index == kFree) {
    return std::nullopt;
  }
  return slot.index;
}

std::optional<ManifestEntryView> Manifest::Find(std::string_view path) const {
  const std::optional<std::size_t> index = IndexOf(path);
  if (!index) {
    return std::nullopt;
  }
  return At(*index).entry;
}

WindowsNameProblem WindowsNameProblemOf(std::string_view name) {
  if (name.empty()) {
    return WindowsNameProblem::Empty;
  }
  for (const char ch : name) {
    if (static_cast<unsigned char>(ch) < 0x20) {
      return WindowsNameProblem::ControlCharacter;
    }
    if (std::string_view("<>:\"|?*\\").find(ch) != std::string_view::npos) {
      return WindowsNameProblem::ForbiddenCharacter;
    }
  }
  if (name.back() == '.' || name.back() == ' ') {
    return WindowsNameProblem::TrailingDotOrSpace;
  }
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') {
    base.remove_suffix(1);
  }
  return IsDeviceName(base) ? WindowsNameProblem::DeviceName : WindowsNameProblem::None;
}

// The manifest is signed, but a path from it is still joined to the client folder and then
// written, replaced or deleted; a path that could name something outside that folder, a device,
// or a different file on one of the two targets is therefore dropped like a malformed line.
bool IsSafeManifestPath(std::string_view path) {
  if (path.empty() || path.front() == '/') {
    return false;  // empty, absolute, or a "//server/share" name
  }
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    // ":" covers drive letters and alternate data streams; "\" is a separator on Windows only.
    if (c < 0x20 || c == 0x7F || ch == ':' || ch == '\\') {
      return false;
    }
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Windows drops trailing dots and spaces from names, so "..." or ".. " may act as "." or
    // "..", and "a." is "a"; an empty segment ("a//b", a trailing "/") names no file.
    if (WindowsNameProblemOf(segment) != WindowsNameProblem::None) {
      return false;
    }
    if (slash == std::string_view::npos) {
      return true;
    }
    start = slash + 1;
  }
}

// Fills a map over bytes it has taken over: entries point into them wherever the line is
// valid UTF-8, and only a decoded line is copied behind them.
struct ManifestBuilder {
  // With `entries`, the map takes `bytes` over; without, only the freshness lines are read
  // from `view`.
  static ManifestParseResult Parse(platform::ByteView view, platform::Bytes&& bytes, bool entries) {
    ManifestParseResult result;
    Manifest& m = result.manifest;
    if (entries) {
      if (bytes.size() >= Manifest::kFree) {
        throw std::length_error("manifest too large");
      }
      m.text_ = std::move(bytes);
      m.sourceSize_ = m.text_.size();
    }
    // The start is looked up again for every line: a decoded line appended to text_ may move it.
    const auto base = [&] {
      return reinterpret_cast<const char*>(entries ? m.text_.data() : view.data());
    };
    const std::size_t sourceSize = entries ? m.sourceSize_ : view.size();
    ManifestFreshness freshness;
    bool sawMagic = false;
    std::string decoded;  // used only for a line that is not valid UTF-8
    std::size_t pos = 0;
    while (true) {
      const std::string_view text(base(), sourceSize);
      const std::size_t lf = text.find('\n', pos);
      const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
      std::string_view line = text.substr(pos, end - pos);
      bool copied = false;
      if (!IsAscii(line) && !platform::IsValidUtf8(line)) {
        // The text is read as UTF-8 with undecodable bytes replaced by U+FFFD; LF never belongs
        // to a multi-byte sequence, so replacing line by line gives the same text.
        decoded = platform::Utf16ToUtf8(platform::Utf8ToUtf16(line));
        line = decoded;
        copied = true;
      }
      line = TrimLine(line);
      if (!line.empty()) {
        if (!sawMagic) {
          if (line != kManifestMagic) {
            result.manifest = Manifest();
            return result;  // UnknownFormat
          }
          sawMagic = true;
        } else {
          const std::size_t first = line.find('|');
          const std::size_t last = line.rfind('|');
          if (first == std::string_view::npos && IsFreshnessLine(line)) {
            ReadFreshnessLine(line, freshness);
          } else if (entries && first != std::string_view::npos && first > 0 && first < last) {
            const std::string_view path = line.substr(0, first);
            if (IsSafeManifestPath(path)) {
              const std::int64_t size = ParseSize(line.substr(first + 1, last - first - 1));
              const std::string_view hash = line.substr(last + 1);
              if (copied) {
                m.Set(path, ManifestEntry{std::string(hash), size});
              } else {
                m.SetStored(static_cast<std::uint32_t>(path.data() - base()),
                            static_cast<std::uint32_t>(path.size()),
                            static_cast<std::uint32_t>(hash.data() - base()),
                            static_cast<std::uint32_t>(hash.size()), size);
              }
            }
          }
        }
      }
      if (lf == std::string_view::npos) {
        break;
      }
      pos = lf + 1;
    }
    if (!sawMagic) {
      result.manifest = Manifest();
      return result;
    }
    // The map lives on while every file is hashed and held: it keeps no room it does not use.
    m.entries_.shrink_to_fit();
    result.status = m.empty() ? ManifestStatus::Empty : ManifestStatus::Ok;
    m.SetFreshness(freshness);
    return result;
  }
};

ManifestParseResult ParseManifestDetailed(platform::ByteView bytes) {
  return ManifestBuilder::Parse({}, platform::Bytes(bytes.begin(), bytes.end()), true);
}

ManifestParseResult ParseManifestDetailed(platform::Bytes&& bytes) {
  return ManifestBuilder::Parse({}, std::move(bytes), true);
}

std::optional<ManifestFreshness> ReadManifestFreshness(platform::ByteView bytes) {
  ManifestParseResult parsed = ManifestBuilder::Parse(bytes, platform::Bytes(), false);
  if (parsed.status == ManifestStatus::UnknownFormat) {
    return std::nullopt;
  }
  return parsed.manifest.Freshness();
}

std::optional<Manifest> ParseManifest(platform::ByteView bytes) {
  ManifestParseResult parsed = ParseManifestDetailed(bytes);
  if (parsed.status != ManifestStatus::Ok) {
    return std::nullopt;
  }
  return std::move(parsed.manifest);
}

std::optional<Manifest> ParseManifest(platform::Bytes&& bytes) {
  ManifestParseResult parsed = ParseManifestDetailed(std::move(bytes));
  if (parsed.status != ManifestStatus::Ok) {
    return std::nullopt;
  }
  return std::move(parsed.manifest);
}

std::filesystem::path ClientFilePath(const std::filesystem::path& clientDir,
                                     std::string_view manifestPath) {
  std::string relative(manifestPath);
  if constexpr (std::filesystem::path::preferred_separator != '/') {
    std::replace(relative.begin(), relative.end(), '/',
                 static_cast<char>(std::filesystem::path::preferred_separator));
  }
  return clientDir / platform::PathFromUtf8(relative);
}

bool IsToleratedTopFolder(std::string_view path) {
  const std::string_view first = path.substr(0, path.find('/'));
  return platform::EqualsIgnoreCase(first, "setup") || platform::EqualsIgnoreCase(first, "records");
}

}  // namespace morvane::integrity
