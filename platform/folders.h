// Where the operating system keeps the user's per-machine application data, and where the
// running program lives. Both answer an empty path when the system cannot tell; callers
// choose their own fallback.
#pragma once

#include <filesystem>

namespace morvane::platform {

// The user's local (non-roaming) application-data folder: %LOCALAPPDATA% on Windows,
// $XDG_DATA_HOME or ~/.local/share on Linux.
std::filesystem::path LocalAppDataDir();

// The full path of the running executable.
std::filesystem::path ExecutablePath();

}  // namespace morvane::platform
