// Telling a link (a symbolic link, or on Windows a junction or any other reparse point) from a
// real file or folder, and removing the link itself, so that nothing the updater writes,
// deletes or walks through ever reaches past the client folder. std::filesystem cannot be
// trusted with this on Windows: the MinGW runtime reports no links at all and follows junctions
// as plain folders.
#pragma once

#include <filesystem>

namespace morvane::platform {

// True when `path` is a folder reached through a link. False for real folders, files and
// anything whose attributes cannot be read.
bool IsFolderLink(const std::filesystem::path& path) noexcept;

// True when `path` itself is a link of any kind, to a folder, to a file or to nothing. The last
// part of the path is not followed; the folders above it are.
bool IsLink(const std::filesystem::path& path) noexcept;

// Removes the link at `path` itself, never what it leads to. False when it could not be
// removed (or `path` was no link).
bool RemoveLink(const std::filesystem::path& path) noexcept;

}  // namespace morvane::platform
