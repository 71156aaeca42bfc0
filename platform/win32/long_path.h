// The one place where a path becomes the name Win32 file calls are given. A full path of
// MAX_PATH characters or more reaches the file system only in the extended-length form
// ("\\?\C:\...", "\\?\UNC\server\share\..."), which also switches off the system's clean-up of
// the name; shorter paths keep their plain form, so device names and relative paths behave as
// they always have. Messages and logs keep the caller's path, never this form.
#pragma once

#include <filesystem>
#include <string>

namespace morvane::platform::win32 {

std::wstring ExtendedPath(const std::filesystem::path& path);

}  // namespace morvane::platform::win32
