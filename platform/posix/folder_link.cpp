#include "platform/folder_link.h"

#include <unistd.h>

#include <system_error>

namespace morvane::platform {

bool IsFolderLink(const std::filesystem::path& path) noexcept {
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec)) &&
         std::filesystem::is_directory(path, ec);
}

bool IsLink(const std::filesystem::path& path) noexcept {
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

bool RemoveLink(const std::filesystem::path& path) noexcept {
  // unlink(2) removes the name of a symbolic link, whatever it points to.
  return IsLink(path) && ::unlink(path.c_str()) == 0;
}

}  // namespace morvane::platform
