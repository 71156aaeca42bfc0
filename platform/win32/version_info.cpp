// Version resources through the version API (version.dll). The running program's own numbers
// come from the version resource of the image already loaded in memory rather than from the
// file at its path: a self-update renames that file and puts another build in its place while
// this process keeps running the old one.
#include "platform/version_info.h"

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/text.h"
#include "platform/win32/owned_handle.h"

namespace morvane::platform {
namespace {

struct Translation {
  WORD language;
  WORD codePage;
};

std::optional<std::string> QueryString(std::vector<BYTE>& block, Translation t) {
  wchar_t key[64];
  std::swprintf(key, sizeof key / sizeof key[0], L"\\StringFileInfo\\%04x%04x\\FileVersion",
                t.language, t.codePage);
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), key, &value, &length) || value == nullptr) {
    return std::nullopt;
  }
  // The length counts characters and may include the terminator.
  const auto* chars = static_cast<const wchar_t*>(value);
  return WideToUtf8(std::wstring_view(chars, wcsnlen(chars, length)));
}

}  // namespace

std::optional<std::string> ReadFileVersionString(const std::filesystem::path& file) {
  // Opening the file first tells "cannot read it" (an error) from "it has no version" (none):
  // the version API reports both as the same kind of failure.
  {
    win32::OwnedHandle probe(CreateFileW(file.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!probe.Valid()) {
      const DWORD code = GetLastError();
      throw IoError("cannot open \"" + PathToUtf8(file) + "\" (" + std::to_string(code) + ")",
                    static_cast<std::int64_t>(code));
    }
  }
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) {
    return std::nullopt;
  }
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) {
    return std::nullopt;
  }
  void* table = nullptr;
  UINT tableBytes = 0;
  if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &table, &tableBytes) &&
      table != nullptr && tableBytes >= sizeof(Translation)) {
    if (auto value = QueryString(block, *static_cast<const Translation*>(table))) {
      return value;
    }
  }
  // Resources written without a translation table usually still use one of these.
  for (const Translation t :
       {Translation{0x0409, 0x04B0}, Translation{0x0409, 0x04E4}, Translation{0x0409, 0x0000}}) {
    if (auto value = QueryString(block, t)) {
      return value;
    }
  }
  return std::nullopt;
}

std::optional<std::array<std::uint16_t, 4>> CurrentExecutableVersionNumbers() {
  HRSRC info = FindResourceW(nullptr, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION);
  if (info == nullptr) {
    return std::nullopt;
  }
  HGLOBAL loaded = LoadResource(nullptr, info);
  const DWORD size = SizeofResource(nullptr, info);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr || size == 0) {
    return std::nullopt;
  }
  // The version API may write into the block it parses, and resource memory is read-only.
  std::vector<BYTE> block(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", &value, &length) || value == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return std::nullopt;
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  if (fixed->dwSignature != 0xFEEF04BD) {
    return std::nullopt;
  }
  return std::array<std::uint16_t, 4>{
      HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
      HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)};
}

}  // namespace morvane::platform
