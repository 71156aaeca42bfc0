// Walks every entry below a folder, depth first, with each entry's "/"-separated UTF-8 path
// relative to the folder, and never follows a link into another folder: what the updater
// cleans and the integrity check judges must never lie outside the client folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace morvane::platform {

// What a link below the walked folder is to the walker's caller. Neither kind is ever entered.
enum class LinkRule {
  // A link of any kind (to a folder, to a file or to nothing) is met as one entry, never as a
  // folder: a caller that judges every entry judges the link itself.
  MeetLinks,
  // A link that leads to a folder is passed over without a word; a link to a file, or to
  // nothing, is met like a file: a caller that removes entries removes only the link.
  PassOverFolderLinks,
};

struct FolderEntry {
  const std::filesystem::path& path;
  std::string_view relative;  // letter case as on disk
  std::string_view name;      // the last part of `relative`
  std::size_t depth;          // 0: directly in the walked folder
  bool folder;                // a real folder, entered after this entry unless Skip is asked
};

enum class WalkStep { Continue, Skip, Stop };  // Skip: do not enter this folder

// Calls `visit` for every entry below `folder` until it answers Stop. Returns the error that
// cut the listing short (also when `folder` itself cannot be listed); empty when it ended.
std::error_code WalkFolder(const std::filesystem::path& folder, LinkRule links,
                           const std::function<WalkStep(const FolderEntry&)>& visit);

}  // namespace morvane::platform
