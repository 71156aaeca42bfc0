// What a launcher executable says about itself, read from the file without running it: that it
// is a 64-bit Windows image at all, the version the launcher will report once installed (the
// fixed file version, which the self-update compares), and the public key it was built with.
// The reading is bounded by the file's own bytes at every step, since the file may be anything.
#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file.h"
#include "platform/text.h"
#include "selfupdate/self_update.h"
#include "tools/publish/publish.h"
#include "tools/publish/publish_internal.h"

namespace morvane::publish {
namespace {

constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kOptionalMagicPe32Plus = 0x20B;
constexpr std::uint32_t kResourceDirectoryIndex = 2;
constexpr std::uint32_t kResourceTypeVersion = 16;
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr std::uint32_t kSubdirectoryFlag = 0x80000000U;
// Resource trees are three levels deep (type, name, language); anything deeper is not one.
constexpr int kResourceLevels = 3;

// A little-endian view of the image that refuses every read past its end.
class Image {
 public:
  explicit Image(platform::Bytes bytes) : bytes_(std::move(bytes)) {}

  bool Has(std::uint64_t offset, std::uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  std::uint16_t U16(std::uint64_t offset) const {
    Require(offset, 2);
    return static_cast<std::uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
  }
  std::uint32_t U32(std::uint64_t offset) const {
    return static_cast<std::uint32_t>(U16(offset)) |
           (static_cast<std::uint32_t>(U16(offset + 2)) << 16);
  }
  void Require(std::uint64_t offset, std::uint64_t length) const {
    if (!Has(offset, length)) {
      throw Broken();
    }
  }
  struct Broken {};

 private:
  platform::Bytes bytes_;
};

struct Section {
  std::uint32_t virtualAddress;
  std::uint32_t virtualSize;
  std::uint32_t rawSize;
  std::uint32_t rawOffset;
};

// The file offset of an address of the loaded image: sections map ranges of addresses onto
// ranges of the file.
std::uint64_t FileOffset(const std::vector<Section>& sections, std::uint32_t rva,
                         std::uint32_t length) {
  for (const Section& s : sections) {
    const std::uint64_t size = std::max(s.virtualSize, s.rawSize);
    if (rva >= s.virtualAddress && rva - s.virtualAddress < size) {
      const std::uint64_t within = rva - s.virtualAddress;
      if (within + length > s.rawSize) {
        throw Image::Broken();
      }
      return s.rawOffset + within;
    }
  }
  throw Image::Broken();
}

// The offset of one block's value and children: blocks are {length, value length, type, key
// in UTF-16 ending with a zero, padding to 4 bytes}, then the value, then the children.
struct Block {
  std::uint64_t start;
  std::uint64_t end;
  std::uint16_t valueLength;
  std::u16string key;
  std::uint64_t value;  // where the value starts (aligned)
};

std::uint64_t Align4(std::uint64_t offset) { return (offset + 3) & ~std::uint64_t{3}; }

Block ReadBlock(const Image& image, std::uint64_t at, std::uint64_t limit) {
  Block block{};
  block.start = at;
  const std::uint16_t length = image.U16(at);
  if (length < 6 || at + length > limit) {
    throw Image::Broken();
  }
  block.end = at + length;
  block.valueLength = image.U16(at + 2);
  std::uint64_t p = at + 6;
  for (;; p += 2) {
    if (p + 2 > block.end) {
      throw Image::Broken();
    }
    const char16_t c = image.U16(p);
    if (c == 0) {
      break;
    }
    block.key.push_back(c);
  }
  block.value = Align4(p + 2);
  return block;
}

// The children of a block, after its value of `valueBytes` bytes.
std::vector<Block> Children(const Image& image, const Block& parent, std::uint64_t valueBytes) {
  std::vector<Block> children;
  std::uint64_t p = Align4(parent.value + valueBytes);
  while (p + 6 <= parent.end) {
    Block child = ReadBlock(image, p, parent.end);
    p = Align4(child.end);
    children.push_back(std::move(child));
  }
  return children;
}

std::string Narrow(const Image& image, std::uint64_t at, std::uint64_t end) {
  std::u16string text;
  for (std::uint64_t p = at; p + 2 <= end; p += 2) {
    const char16_t c = image.U16(p);
    if (c == 0) {
      break;
    }
    text.push_back(c);
  }
  return platform::Utf16ToUtf8(text);
}

// Follows the first entry at each level of the resource tree below a directory, starting with
// the entry whose id is `type`; nothing when the image has no such resource.
std::optional<std::pair<std::uint32_t, std::uint32_t>> FindResource(
    const Image& image, const std::vector<Section>& sections, std::uint64_t root,
    std::uint32_t rootRva, std::uint32_t type) {
  std::uint64_t directory = root;
  for (int level = 0; level < kResourceLevels; ++level) {
    const std::uint32_t named = image.U16(directory + 12);
    const std::uint32_t ids = image.U16(directory + 14);
    std::optional<std::uint32_t> target;
    for (std::uint32_t i = 0; i < named + ids; ++i) {
      const std::uint64_t entry = directory + 16 + std::uint64_t{8} * i;
      const std::uint32_t name = image.U32(entry);
      if (level > 0 || ((name & kSubdirectoryFlag) == 0 && name == type)) {
        target = image.U32(entry + 4);
        break;
      }
    }
    if (!target) {
      return std::nullopt;
    }
    const std::uint32_t relative = *target & ~kSubdirectoryFlag;
    const bool isDirectory = (*target & kSubdirectoryFlag) != 0;
    if (isDirectory != (level < kResourceLevels - 1)) {
      throw Image::Broken();
    }
    const std::uint64_t next = FileOffset(sections, rootRva + relative, 16);
    if (!isDirectory) {
      return std::make_pair(image.U32(next), image.U32(next + 4));  // data address, size
    }
    directory = next;
  }
  return std::nullopt;
}

[[noreturn]] void NotALauncher(const std::filesystem::path& exe, std::string_view why) {
  throw PublishError("cannot publish " + detail::Quoted(platform::PathToUtf8(exe)) +
                     " as the launcher: " + std::string(why));
}

}  // namespace

LauncherExecutable ReadLauncherExecutable(const std::filesystem::path& exe) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(exe, ec);
  if (ec) {
    throw platform::IoError("cannot read " + platform::PathToUtf8(exe) + ": " + ec.message(),
                            ec.value());
  }
  if (size > static_cast<std::uintmax_t>(selfupdate::kMaxExecutableSize)) {
    NotALauncher(exe, "it is larger than the launcher accepts");
  }
  return ReadLauncherImage(platform::ReadAllBytes(exe), exe);
}

LauncherExecutable ReadLauncherImage(platform::Bytes bytes, const std::filesystem::path& exe) {
  const Image image(std::move(bytes));
  try {
    if (!image.Has(0, 64) || image.U16(0) != 0x5A4D) {  // "MZ"
      NotALauncher(exe, "it is not a Windows executable");
    }
    const std::uint64_t pe = image.U32(0x3C);
    if (!image.Has(pe, 24) || image.U32(pe) != 0x00004550) {  // "PE\0\0"
      NotALauncher(exe, "it is not a Windows executable");
    }
    const std::uint64_t header = pe + 4;
    const std::uint16_t machine = image.U16(header);
    const std::uint16_t sectionCount = image.U16(header + 2);
    const std::uint16_t optionalSize = image.U16(header + 16);
    const std::uint64_t optional = header + 20;
    if (machine != kMachineAmd64 || image.U16(optional) != kOptionalMagicPe32Plus) {
      NotALauncher(exe, "it is not a 64-bit (x86-64) Windows executable");
    }
    const std::uint32_t directoryCount = image.U32(optional + 108);
    if (directoryCount <= kResourceDirectoryIndex ||
        112 + std::uint64_t{8} * (kResourceDirectoryIndex + 1) > optionalSize) {
      NotALauncher(exe, "it has no version resource");
    }
    const std::uint32_t resourceRva =
        image.U32(optional + 112 + std::uint64_t{8} * kResourceDirectoryIndex);
    std::vector<Section> sections;
    const std::uint64_t table = optional + optionalSize;
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
      const std::uint64_t s = table + std::uint64_t{40} * i;
      sections.push_back(
          Section{image.U32(s + 12), image.U32(s + 8), image.U32(s + 16), image.U32(s + 20)});
    }
    if (resourceRva == 0) {
      NotALauncher(exe, "it has no version resource");
    }
    const std::uint64_t root = FileOffset(sections, resourceRva, 16);
    const auto found = FindResource(image, sections, root, resourceRva, kResourceTypeVersion);
    if (!found) {
      NotALauncher(exe, "it has no version resource");
    }
    const std::uint64_t start = FileOffset(sections, found->first, found->second);
    const std::uint64_t end = start + found->second;

    const Block info = ReadBlock(image, start, end);
    if (info.key != u"VS_VERSION_INFO" || info.valueLength < 52 ||
        image.U32(info.value) != kFixedInfoSignature) {
      NotALauncher(exe, "its version resource is malformed");
    }
    LauncherExecutable facts;
    const std::uint32_t ms = image.U32(info.value + 8);
    const std::uint32_t ls = image.U32(info.value + 12);
    facts.version = std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
                    std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF);
    for (const Block& child : Children(image, info, info.valueLength)) {
      if (child.key != u"StringFileInfo") {
        continue;
      }
      for (const Block& strings : Children(image, child, 0)) {
        for (const Block& value : Children(image, strings, 0)) {
          if (value.key == kExecutableKeyValueName) {
            facts.publicKey = Narrow(image, value.value, value.end);
          }
        }
      }
    }
    return facts;
  } catch (const Image::Broken&) {
    NotALauncher(exe, "its headers or resources run past the end of the file or are malformed");
  }
}

}  // namespace morvane::publish
