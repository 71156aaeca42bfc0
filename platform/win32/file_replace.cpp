// MOVEFILE_REPLACE_EXISTING renames over the target in one step on the same volume, and
// leaves the target untouched when it refuses. Without MOVEFILE_COPY_ALLOWED a move to another
// volume fails instead of degrading into a copy and delete that could leave half a file.
#include "platform/file_replace.h"

#include <windows.h>

#include <string>

#include "platform/errors.h"
#include "platform/text.h"

namespace morvane {
namespace {

std::string SystemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string out;
  if (n != 0 && buffer != nullptr) {
    out = text::WideToUtf8(std::wstring_view(buffer, n));
    LocalFree(buffer);
  }
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  return out.empty() ? "Windows error" : out;
}

}  // namespace

void MoveFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return;
  }
  const DWORD code = GetLastError();
  throw IoError("cannot move \"" + text::PathToUtf8(from) + "\" onto \"" + text::PathToUtf8(to) +
                    "\": " + SystemMessage(code) + " (" + std::to_string(code) + ")",
                static_cast<std::int64_t>(code));
}

}  // namespace morvane
