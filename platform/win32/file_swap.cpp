// Without MOVEFILE_REPLACE_EXISTING, MoveFileExW refuses an existing target
// (ERROR_ALREADY_EXISTS) and moves nothing; without MOVEFILE_COPY_ALLOWED a move to another
// volume fails rather than turning into a copy that could leave half a file behind.
#include "platform/file_swap.h"

#include <windows.h>

#include <string>

#include "platform/errors.h"
#include "platform/text.h"
#include "platform/win32/long_path.h"
#include "platform/win32/system_message.h"

namespace morvane::platform {
using win32::SystemMessage;

void MoveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (MoveFileExW(win32::ExtendedPath(from).c_str(), win32::ExtendedPath(to).c_str(),
                  MOVEFILE_WRITE_THROUGH)) {
    return;
  }
  const DWORD code = GetLastError();
  throw IoError("cannot move \"" + PathToUtf8(from) + "\" to \"" + PathToUtf8(to) +
                    "\": " + SystemMessage(code) + " (" + std::to_string(code) + ")",
                static_cast<std::int64_t>(code));
}

void CopyExecutablePermissions(const std::filesystem::path& /*from*/,
                               const std::filesystem::path& /*to*/) {}

}  // namespace morvane::platform
