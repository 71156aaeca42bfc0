// A small PE image with a section table of one's choosing, for the tests of what the
// publishing tool says about an executable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace morvane::publish::pe_image {

struct Section {
  std::string name;  // more than eight characters: stored in the string table
  std::uint32_t rawSize;
};

inline void PutLe(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) {
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// A PE image with the given section table, no optional header, and a string table right after
// the section table (no symbols).
inline std::vector<std::uint8_t> MakeImage(const std::vector<Section>& sections) {
  constexpr std::size_t kPe = 0x40;
  constexpr std::size_t kTable = kPe + 4 + 20;
  const std::size_t stringTable = kTable + 40 * sections.size();
  std::vector<std::uint8_t> b(stringTable + 4, 0);
  b[0] = 'M';
  b[1] = 'Z';
  PutLe(b, 0x3C, kPe, 4);
  b[kPe] = 'P';
  b[kPe + 1] = 'E';
  PutLe(b, kPe + 4, 0x8664, 2);
  PutLe(b, kPe + 6, static_cast<std::uint32_t>(sections.size()), 2);
  PutLe(b, kPe + 12, static_cast<std::uint32_t>(stringTable), 4);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const std::size_t header = kTable + 40 * i;
    std::string name = sections[i].name;
    if (name.size() > 8) {
      const std::size_t offset = b.size() - stringTable;
      b.insert(b.end(), name.begin(), name.end());
      b.push_back(0);
      name = "/" + std::to_string(offset);
    }
    for (std::size_t k = 0; k < name.size(); ++k) {
      b[header + k] = static_cast<std::uint8_t>(name[k]);
    }
    PutLe(b, header + 16, sections[i].rawSize, 4);
  }
  PutLe(b, stringTable, static_cast<std::uint32_t>(b.size() - stringTable), 4);
  return b;
}

}  // namespace morvane::publish::pe_image
