// A modal warning message with a single OK button, shown before any window of ours exists.
#pragma once

#include <string_view>

namespace morvane::platform {

// Windows: a message box with no owner window and the warning icon; returns when the user
// presses OK (at once under Wine without a display). Linux: the caption and text on stderr.
void ShowWarningMessage(std::string_view caption, std::string_view text) noexcept;

}  // namespace morvane::platform
