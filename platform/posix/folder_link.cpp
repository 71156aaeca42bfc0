#include "platform/folder_link.h"

#include <system_error>

namespace morvane::platform {

bool IsFolderLink(const std::filesystem::path& path) noexcept {
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec)) &&
         std::filesystem::is_directory(path, ec);
}

}  // namespace morvane::platform
