#include "tools/publish/debug_sections.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

namespace morvane::publish {
namespace {

// Offsets in the PE/COFF format.
constexpr std::uint64_t kPeOffsetField = 0x3C;
constexpr std::uint64_t kCoffHeaderSize = 20;
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr std::uint64_t kSymbolSize = 18;
constexpr std::uint64_t kShortNameSize = 8;

class Reader {
 public:
  explicit Reader(platform::ByteView bytes) : bytes_(bytes) {}

  std::optional<std::uint32_t> U16(std::uint64_t at) const { return Le(at, 2); }
  std::optional<std::uint32_t> U32(std::uint64_t at) const { return Le(at, 4); }
  bool Has(std::uint64_t at, std::uint64_t length) const {
    return at <= bytes_.size() && length <= bytes_.size() - at;
  }
  // Up to `limit` bytes from `at`, ending before the first NUL.
  std::string Text(std::uint64_t at, std::uint64_t limit) const {
    std::string text;
    for (std::uint64_t i = at; i < bytes_.size() && i - at < limit && bytes_[i] != 0; ++i) {
      text.push_back(static_cast<char>(bytes_[i]));
    }
    return text;
  }

 private:
  std::optional<std::uint32_t> Le(std::uint64_t at, unsigned width) const {
    if (!Has(at, width)) {
      return std::nullopt;
    }
    std::uint32_t value = 0;
    for (unsigned i = width; i-- > 0;) {
      value = (value << 8) | bytes_[at + i];
    }
    return value;
  }

  platform::ByteView bytes_;
};

bool IsDebugName(std::string_view name) {
  return name.starts_with(".debug") || name.starts_with(".zdebug");
}

}  // namespace

DebugSections FindDebugSections(platform::ByteView image) {
  DebugSections found;
  const Reader r(image);
  if (!r.Has(0, kPeOffsetField + 4) || image[0] != 'M' || image[1] != 'Z') {
    return found;
  }
  const std::uint64_t pe = *r.U32(kPeOffsetField);
  if (!r.Has(pe, 4 + kCoffHeaderSize) || image[pe] != 'P' || image[pe + 1] != 'E' ||
      image[pe + 2] != 0 || image[pe + 3] != 0) {
    return found;
  }
  const std::uint64_t coff = pe + 4;
  const std::uint32_t sectionCount = *r.U16(coff + 2);
  const std::uint64_t symbolTable = *r.U32(coff + 8);
  const std::uint64_t symbolCount = *r.U32(coff + 12);
  const std::uint64_t optionalHeaderSize = *r.U16(coff + 16);
  // Names longer than eight characters are "/" and a decimal offset into the string table,
  // which follows the symbol table.
  const std::uint64_t stringTable = symbolTable + symbolCount * kSymbolSize;
  const std::uint64_t sections = coff + kCoffHeaderSize + optionalHeaderSize;
  for (std::uint32_t i = 0; i < sectionCount; ++i) {
    const std::uint64_t header = sections + i * kSectionHeaderSize;
    if (!r.Has(header, kSectionHeaderSize)) {
      break;
    }
    std::string name = r.Text(header, kShortNameSize);
    if (name.size() > 1 && name[0] == '/' && symbolTable != 0) {
      std::uint64_t offset = 0;
      bool digits = true;
      for (const char c : std::string_view(name).substr(1)) {
        digits = digits && c >= '0' && c <= '9';
        offset = offset * 10 + static_cast<std::uint64_t>(c - '0');
      }
      name = digits && r.Has(stringTable + offset, 1) ? r.Text(stringTable + offset, 256) : "";
    }
    if (IsDebugName(name)) {
      found.bytes += *r.U32(header + 16);  // SizeOfRawData
      found.names.push_back(std::move(name));
    }
  }
  return found;
}

DebugSections FindDebugSections(const std::filesystem::path& exe) {
  std::ifstream in(exe, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  if (!in && !in.eof()) {
    return {};
  }
  return FindDebugSections(platform::ByteView(bytes));
}

}  // namespace morvane::publish
