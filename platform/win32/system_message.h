// The system's own text for a Windows error code, for the messages of the project's errors.
#pragma once

#include <windows.h>

#include <string>

namespace morvane::platform::win32 {

// FormatMessageW's text without its trailing line break and full stop; "Windows error" when
// the system has none.
std::string SystemMessage(DWORD code);

}  // namespace morvane::platform::win32
