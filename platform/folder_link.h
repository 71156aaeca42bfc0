// Telling a folder that leads elsewhere (a symbolic link, or on Windows a junction or any other
// reparse point) from a real subfolder, so that the clean-up of the client folder never walks
// out of it. std::filesystem cannot be trusted with this on Windows: the MinGW runtime reports
// no links at all and follows junctions as plain folders.
#pragma once

#include <filesystem>

namespace morvane::platform {

// True when `path` is a folder reached through a link. False for real folders, files and
// anything whose attributes cannot be read.
bool IsFolderLink(const std::filesystem::path& path) noexcept;

}  // namespace morvane::platform
