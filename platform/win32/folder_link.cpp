// Every folder reparse point counts as a link: junctions, mount points and symbolic links lead
// elsewhere, and for the rest (cloud placeholders and the like) leaving them alone is the safe
// side of a clean-up.
#include "platform/folder_link.h"

#include <windows.h>

namespace morvane::platform {

bool IsFolderLink(const std::filesystem::path& path) noexcept {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace morvane::platform
