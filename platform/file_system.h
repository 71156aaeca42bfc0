// What stands at a path, folder listings, removal and folder creation, for paths of any length:
// on Windows these go through Win32 with the extended-length form where a path needs it (the
// runtime's own std::filesystem stops at MAX_PATH there), on Linux through std::filesystem.
#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/file.h"

namespace morvane::platform {

enum class EntryKind { Missing, File, Folder, Link, Other };

// What stands at `path`. With LinkAtEnd::Follow a link as the last part is followed (and a
// link leading nowhere is Missing); with LinkAtEnd::Refuse it is Link. A state that cannot be
// read gives Missing and sets `ec`; a path that is simply not there leaves `ec` empty.
EntryKind KindOf(const std::filesystem::path& path, LinkAtEnd link, std::error_code& ec) noexcept;

// The full paths of the entries directly in `folder`, "." and ".." left out.
std::error_code ListFolder(const std::filesystem::path& folder,
                           std::vector<std::filesystem::path>& entries);

// Removes a file, a link (never its target) or an empty folder. False with `ec` empty when
// nothing was there.
bool RemoveEntry(const std::filesystem::path& path, std::error_code& ec) noexcept;

// Creates the folder and any missing folder above it; an existing folder is no error.
void CreateFolders(const std::filesystem::path& folder);

// The number of names the file at `path` has (hard links); 0 with `ec` set when unknown.
std::uint32_t HardLinkCount(const std::filesystem::path& path, std::error_code& ec) noexcept;

// Whether the two paths name the same file (the same volume and file number); false with `ec`
// set when either cannot be opened.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b,
              std::error_code& ec) noexcept;

}  // namespace morvane::platform
