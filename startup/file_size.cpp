/*
 * Forwards the length query to the shared file helper, adding no checks.
 */
#include "startup/file_size.h"

#include "platform/file.h"

namespace morvane::updater {

std::int64_t FileSize(const std::filesystem::path& path) noexcept {
  return File::FileSizeOrZero(path);
}

}  // namespace morvane::updater
