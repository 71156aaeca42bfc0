// The debug sections a Windows executable carries in itself. A launcher release is downloaded by
// every self-update, so the operator is told when the executable still holds them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/bytes.h"

namespace morvane::publish {

struct DebugSections {
  std::vector<std::string> names;  // in the order of the section table
  std::uint64_t bytes = 0;         // their size in the file
};

// The sections of a PE image whose names begin with ".debug" or ".zdebug" (the DWARF sections
// of GNU tool chains; long names are looked up in the image's string table). Nothing for bytes
// that are no PE image; a table or name that runs past the end counts only as far as it is
// there.
DebugSections FindDebugSections(platform::ByteView image);
// The same for a file; nothing when it cannot be read.
DebugSections FindDebugSections(const std::filesystem::path& exe);

}  // namespace morvane::publish
