// The smallest executable that morvane-publish takes for a launcher: a PE32+ x86-64 image
// holding nothing but a version resource, with the version and the built-in key as asked, and
// the ways to get each part of it wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane::publish {

struct PeFixture {
  std::uint16_t machine = 0x8664;
  std::uint16_t optionalMagic = 0x20B;
  bool versionResource = true;
  std::uint32_t versionMs = (2U << 16) | 1U;  // 2.1
  std::uint32_t versionLs = (3U << 16) | 0U;  // .3.0
  // Without a value the string is left out altogether, not stored empty.
  std::optional<std::string> publicKey;       // ASCII; the "PublicKey" string when given
  std::size_t truncateTo = 0;                 // 0: the whole image
};

namespace pe_detail {

// Overwrites bytes that must already exist, as nothing here grows the vector; bits above the
// lowest 16 are dropped.
inline void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}
inline void Pad4(std::vector<std::uint8_t>& b) {
  while (b.size() % 4 != 0) b.push_back(0);
}
// Widens each ASCII character to a UTF-16 unit and ends with a zero unit, so "x" takes four bytes.
inline void Append16(std::vector<std::uint8_t>& b, const std::string& ascii) {
  for (const char c : ascii) {
    b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(0);
  }
  b.push_back(0);
  b.push_back(0);
}

// One version-resource block: length, value length, type, key, padding, value, children.
inline std::vector<std::uint8_t> Block(const std::string& key,
                                       const std::vector<std::uint8_t>& value,
                                       std::uint16_t valueLength, std::uint16_t type,
                                       const std::vector<std::vector<std::uint8_t>>& children) {
  // Six bytes are held for the three header fields, which are filled in last because the length is
  // known only then.
  std::vector<std::uint8_t> b(6, 0);
  Append16(b, key);
  Pad4(b);
  b.insert(b.end(), value.begin(), value.end());
  for (const auto& child : children) {
    // Padding before a child counts towards the parent's length but not towards that of the child
    // before it.
    Pad4(b);
    b.insert(b.end(), child.begin(), child.end());
  }
  Put16(b, 0, static_cast<std::uint32_t>(b.size()));
  Put16(b, 2, valueLength);
  Put16(b, 4, type);
  return b;
}

inline std::vector<std::uint8_t> StringValue(const std::string& key, const std::string& text) {
  std::vector<std::uint8_t> value;
  Append16(value, text);
  // The value length of a text block counts characters with the terminator, not bytes: "x" gives
  // 2.
  return Block(key, value, static_cast<std::uint16_t>(text.size() + 1), 1, {});
}

}  // namespace pe_detail

inline std::vector<std::uint8_t> MakePe(const PeFixture& f) {
  using namespace pe_detail;
  std::vector<std::uint8_t> fixed(52, 0);
  Put32(fixed, 0, 0xFEEF04BD);
  Put32(fixed, 4, 0x10000);
  Put32(fixed, 8, f.versionMs);
  Put32(fixed, 12, f.versionLs);
  Put32(fixed, 16, f.versionMs);
  Put32(fixed, 20, f.versionLs);
  std::vector<std::vector<std::uint8_t>> strings = {StringValue("FileVersion", "x")};
  if (f.publicKey) strings.push_back(StringValue("PublicKey", *f.publicKey));
  const auto table = Block("040904b0", {}, 0, 1, strings);
  const auto info =
      Block("VS_VERSION_INFO", fixed, 52, 0, {Block("StringFileInfo", {}, 0, 1, {table})});

  constexpr std::uint32_t kRawOffset = 0x200;
  constexpr std::uint32_t kRva = 0x1000;
  // Three directories of 16 + 8 bytes make 0x48, and the 16-byte data entry brings it to 0x58.
  constexpr std::uint32_t kBlobAt = 0x58;  // after three directories and one data entry
  std::vector<std::uint8_t> rsrc(kBlobAt, 0);
  // Type 16 (version) -> name 1 -> language 0x409 -> the data entry.
  Put16(rsrc, 0x0E, 1);
  Put32(rsrc, 0x10, 16);
  // The high bit marks an offset to another directory; the last level leaves it clear and so
  // points to the data entry.
  Put32(rsrc, 0x14, 0x80000000U | 0x18);
  Put16(rsrc, 0x18 + 0x0E, 1);
  Put32(rsrc, 0x18 + 0x10, 1);
  Put32(rsrc, 0x18 + 0x14, 0x80000000U | 0x30);
  Put16(rsrc, 0x30 + 0x0E, 1);
  Put32(rsrc, 0x30 + 0x10, 0x409);
  Put32(rsrc, 0x30 + 0x14, 0x48);
  // A data entry holds an address in the loaded image, not an offset in the section: 0x1000 + 0x58
  // = 0x1058.
  Put32(rsrc, 0x48, kRva + kBlobAt);
  Put32(rsrc, 0x4C, static_cast<std::uint32_t>(info.size()));
  rsrc.insert(rsrc.end(), info.begin(), info.end());
  Pad4(rsrc);

  std::vector<std::uint8_t> image(kRawOffset, 0);
  image[0] = 'M';
  image[1] = 'Z';
  Put32(image, 0x3C, 0x40);
  image[0x40] = 'P';
  image[0x41] = 'E';
  const std::size_t coff = 0x44;
  Put16(image, coff, f.machine);
  Put16(image, coff + 2, 1);
  Put16(image, coff + 16, 240);
  const std::size_t opt = coff + 20;
  Put16(image, opt, f.optionalMagic);
  Put32(image, opt + 108, 16);
  if (f.versionResource) {
    Put32(image, opt + 112 + 16, kRva);
    Put32(image, opt + 112 + 20, static_cast<std::uint32_t>(rsrc.size()));
  }
  const std::size_t section = opt + 240;
  const char name[] = ".rsrc";
  for (std::size_t i = 0; i < 5; ++i) image[section + i] = static_cast<std::uint8_t>(name[i]);
  Put32(image, section + 8, static_cast<std::uint32_t>(rsrc.size()));
  Put32(image, section + 12, kRva);
  Put32(image, section + 16, static_cast<std::uint32_t>(rsrc.size()));
  Put32(image, section + 20, kRawOffset);
  image.insert(image.end(), rsrc.begin(), rsrc.end());
  // Cutting comes last, so the headers still state the full sizes.
  if (f.truncateTo != 0 && f.truncateTo < image.size()) image.resize(f.truncateTo);
  return image;
}

}  // namespace morvane::publish
