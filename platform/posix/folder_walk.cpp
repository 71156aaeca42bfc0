#include "platform/folder_walk.h"

#include <string>
#include <vector>

#include "platform/folder_link.h"
#include "platform/text.h"

namespace morvane::platform {

std::error_code WalkFolder(const std::filesystem::path& folder, LinkRule links,
                           const std::function<WalkStep(const FolderEntry&)>& visit) {
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(folder, ec);
  if (ec) {
    return ec;
  }
  std::vector<std::string> segments;  // the relative path of the current entry, by depth
  for (const std::filesystem::recursive_directory_iterator end; it != end;) {
    const auto depth = static_cast<std::size_t>(it.depth());
    segments.resize(depth + 1);
    segments[depth] = PathToUtf8(it->path().filename());
    std::string relative;
    for (std::size_t i = 0; i <= depth; ++i) {
      relative += (i > 0 ? "/" : "");
      relative += segments[i];
    }

    std::error_code typeError;
    bool folderEntry = false;
    bool passOver = false;
    if (links == LinkRule::MeetLinks) {
      // A junction, which the Windows runtime would walk into as a plain folder, counts too.
      // Only what shows as a folder, or whose state cannot be read (a junction leading
      // nowhere), can be one: a plain file is never asked about.
      const bool symlink = it->is_symlink(typeError);
      const bool directory = !symlink && it->is_directory(typeError);
      const bool linked = symlink || ((directory || typeError) && IsFolderLink(it->path()));
      folderEntry = directory && !linked;
      if (linked) {
        it.disable_recursion_pending();
      }
    } else {
      folderEntry = it->is_directory(typeError);
      if (folderEntry && IsFolderLink(it->path())) {
        it.disable_recursion_pending();
        passOver = true;
      }
    }

    if (!passOver) {
      const WalkStep step =
          visit(FolderEntry{it->path(), relative, segments[depth], depth, folderEntry});
      if (step == WalkStep::Stop) {
        return {};
      }
      if (step == WalkStep::Skip) {
        it.disable_recursion_pending();
      }
    }
    it.increment(ec);
    if (ec) {
      return ec;
    }
  }
  return {};
}

}  // namespace morvane::platform
