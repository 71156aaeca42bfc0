// Read on every call: the query is cheap, and a player who changes the regional settings sees
// the change in the next progress line, as every other program does.
#include "platform/number_format_decimal.h"

#include <windows.h>

#include "platform/text.h"

namespace morvane::platform {

std::string UserDecimalSeparator() {
  // LOCALE_SDECIMAL allows at most three characters plus the terminator.
  wchar_t buffer[8] = {};
  const int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, buffer,
                                static_cast<int>(sizeof(buffer) / sizeof(buffer[0])));
  if (n <= 1) {
    return ".";
  }
  try {
    return WideToUtf8(std::wstring_view(buffer, static_cast<std::size_t>(n - 1)));
  } catch (...) {
    return ".";
  }
}

}  // namespace morvane::platform
