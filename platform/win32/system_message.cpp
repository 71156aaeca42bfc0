/*
 * Fetches the system's message for an error code, converts it to UTF-8 and trims its end.
 */
#include "platform/win32/system_message.h"

#include "platform/text.h"

namespace morvane::platform::win32 {

std::string SystemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own memory, hence the cast address.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string out;
  if (n != 0 && buffer != nullptr) {
    out = WideToUtf8(std::wstring_view(buffer, n));
    LocalFree(buffer);
  }
  // "Access is denied.\r\n" loses \n, \r, then the full stop.
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  return out.empty() ? "Windows error" : out;
}

}  // namespace morvane::platform::win32
