#include "platform/message_box.h"

#include <windows.h>

#include <string>

#include "platform/text.h"

namespace morvane::platform {

void ShowWarningMessage(std::string_view caption, std::string_view text) noexcept {
  try {
    const std::wstring wideCaption = Utf8ToWide(caption);
    const std::wstring wideText = Utf8ToWide(text);
    // MB_SETFOREGROUND: with no owner window the box would otherwise open behind whatever the
    // user was looking at when the launcher was started a second time.
    MessageBoxW(nullptr, wideText.c_str(), wideCaption.c_str(),
                MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
  } catch (...) {
    // Out of memory for the texts: there is nothing left to show.
  }
}

}  // namespace morvane::platform
