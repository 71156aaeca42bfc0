// MOVEFILE_REPLACE_EXISTING renames over the target in one step on the same volume, and
// leaves the target untouched when it refuses. Without MOVEFILE_COPY_ALLOWED a move to another
// volume fails instead of degrading into a copy and delete that could leave half a file.
#include "platform/file_replace.h"

#include <windows.h>

#include <string>

#include "platform/errors.h"
#include "platform/text.h"
#include "platform/win32/system_message.h"

namespace morvane::platform {
using win32::SystemMessage;

void MoveFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return;
  }
  const DWORD code = GetLastError();
  throw IoError("cannot move \"" + PathToUtf8(from) + "\" onto \"" + PathToUtf8(to) +
                    "\": " + SystemMessage(code) + " (" + std::to_string(code) + ")",
                static_cast<std::int64_t>(code));
}

void CopyFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (CopyFileW(from.c_str(), to.c_str(), FALSE)) {
    return;
  }
  const DWORD code = GetLastError();
  throw IoError("cannot copy \"" + PathToUtf8(from) + "\" onto \"" + PathToUtf8(to) +
                    "\": " + SystemMessage(code) + " (" + std::to_string(code) + ")",
                static_cast<std::int64_t>(code));
}

}  // namespace morvane::platform
