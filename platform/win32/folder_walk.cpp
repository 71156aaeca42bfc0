// The walk lists each folder with FindFirstFileExW on its extended-length name: the runtime's
// directory iterator cannot open a folder whose path passes MAX_PATH. The attributes of each
// found entry are those of the entry itself, so a reparse point (a junction, a symbolic link)
// is known without another look-up and is never entered.
#include "platform/folder_walk.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/win32/long_path.h"

namespace morvane::platform {
namespace {

class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) noexcept : handle_(handle) {}
  ~FindHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) {
      FindClose(handle_);
    }
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  HANDLE Get() const noexcept { return handle_; }

 private:
  HANDLE handle_;
};

struct Walk {
  LinkRule links;
  const std::function<WalkStep(const FolderEntry&)>& visit;
  std::vector<std::string> segments;  // the relative path of the current entry, by depth
  bool stopped = false;

  std::error_code List(const std::filesystem::path& folder, std::size_t depth) {
    const std::wstring pattern = win32::ExtendedPath(folder / L"*");
    WIN32_FIND_DATAW found{};
    FindHandle find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0));
    if (find.Get() == INVALID_HANDLE_VALUE) {
      return {static_cast<int>(GetLastError()), std::system_category()};
    }
    do {
      const std::wstring_view name = found.cFileName;
      if (name == L"." || name == L"..") {
        continue;
      }
      const bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      const bool linked = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if (links == LinkRule::PassOverFolderLinks && directory && linked) {
        continue;
      }
      const std::filesystem::path path = folder / std::wstring(name);
      segments.resize(depth + 1);
      segments[depth] = PathToUtf8(std::filesystem::path(std::wstring(name)));
      std::string relative;
      for (std::size_t i = 0; i <= depth; ++i) {
        relative += (i > 0 ? "/" : "");
        relative += segments[i];
      }
      const bool folderEntry = directory && !linked;
      const WalkStep step = visit(FolderEntry{path, relative, segments[depth], depth, folderEntry});
      if (step == WalkStep::Stop) {
        stopped = true;
        return {};
      }
      if (folderEntry && step != WalkStep::Skip) {
        const std::error_code ec = List(path, depth + 1);
        if (ec || stopped) {
          return ec;
        }
      }
    } while (FindNextFileW(find.Get(), &found));
    const DWORD code = GetLastError();
    if (code != ERROR_NO_MORE_FILES) {
      return {static_cast<int>(code), std::system_category()};
    }
    return {};
  }
};

}  // namespace

std::error_code WalkFolder(const std::filesystem::path& folder, LinkRule links,
                           const std::function<WalkStep(const FolderEntry&)>& visit) {
  Walk walk{links, visit, {}};
  return walk.List(folder, 0);
}

}  // namespace morvane::platform
