#include "platform/win32/long_path.h"

#include <windows.h>

#include <string_view>

namespace morvane::platform::win32 {
namespace {

// CreateDirectoryW refuses plain paths already at MAX_PATH - 12 (room for an 8.3 name inside),
// so the extended form starts there.
constexpr std::size_t kPlainLimit = MAX_PATH - 12;

bool StartsWith(std::wstring_view text, std::wstring_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::wstring ExtendedPath(const std::filesystem::path& path) {
  const std::wstring& plain = path.native();
  if (StartsWith(plain, L"\\\\?\\") || StartsWith(plain, L"\\\\.\\")) {
    return plain;
  }
  // The extended form is taken literally: "/", "." and ".." must be resolved before, which
  // GetFullPathNameW does with no length limit of its own.
  const DWORD need = GetFullPathNameW(plain.c_str(), 0, nullptr, nullptr);
  if (need == 0) {
    return plain;
  }
  std::wstring full(need, L'\0');
  const DWORD got = GetFullPathNameW(plain.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) {
    return plain;
  }
  full.resize(got);
  if (full.size() < kPlainLimit) {
    return plain;
  }
  if (StartsWith(full, L"\\\\")) {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
}

}  // namespace morvane::platform::win32
