#include "platform/folders.h"

#include <windows.h>
// windows.h first: the shell headers rely on its types.
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>
#include <string>

namespace morvane::platform {
namespace {

struct CoTaskMemDeleter {
  void operator()(wchar_t* p) const noexcept { CoTaskMemFree(p); }
};

}  // namespace

std::filesystem::path LocalAppDataDir() {
  PWSTR raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &raw);
  // The shell allocates the text even on some failures, so it is always released.
  std::unique_ptr<wchar_t, CoTaskMemDeleter> owned(raw);
  if (FAILED(hr) || !owned) {
    return {};
  }
  return std::filesystem::path(owned.get());
}

std::filesystem::path ExecutablePath() {
  // GetModuleFileNameW truncates silently when the buffer is short (it returns the buffer
  // size), so grow until the answer fits; long-path executables exceed MAX_PATH.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (n == 0) {
      return {};
    }
    if (n < size) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 0x10000) {  // beyond the longest path Windows can hold
      return {};
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace morvane::platform
