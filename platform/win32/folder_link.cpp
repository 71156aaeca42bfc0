// Every reparse point counts as a link: junctions, mount points and symbolic links lead
// elsewhere, and for the rest (cloud placeholders and the like) leaving them alone is the safe
// side of a clean-up.
#include "platform/folder_link.h"

#include <windows.h>

#include <string>

#include "platform/win32/long_path.h"

namespace morvane::platform {

bool IsFolderLink(const std::filesystem::path& path) noexcept {
  const DWORD attributes = GetFileAttributesW(win32::ExtendedPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsLink(const std::filesystem::path& path) noexcept {
  // GetFileAttributesW reports the reparse point itself, not its target.
  const DWORD attributes = GetFileAttributesW(win32::ExtendedPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool RemoveLink(const std::filesystem::path& path) noexcept {
  const std::wstring name = win32::ExtendedPath(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return false;
  }
  // A folder link (a junction or a folder symbolic link) goes with RemoveDirectoryW and a file
  // link with DeleteFileW; both remove the reparse point and leave its target alone.
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(name.c_str()) != 0
                                                      : DeleteFileW(name.c_str()) != 0;
}

}  // namespace morvane::platform
