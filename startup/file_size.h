// The length of a file as the update log and the updater test it.
#pragma once

#include <cstdint>
#include <filesystem>

namespace morvane::updater {

// The length in bytes of the file at `path`, or 0 when it does not exist or its length cannot
// be read for any reason (a folder, no access, a bad name).
std::int64_t FileSize(const std::filesystem::path& path) noexcept;

}  // namespace morvane::updater
