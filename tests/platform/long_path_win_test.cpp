// The name Win32 file calls are given. Wine reaches plain names past MAX_PATH itself, so only
// the form can be checked here; on Windows a long plain name fails with "path not found".
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/long_path.h"

namespace morvane::platform {
namespace {

TEST(ExtendedPath, OnlyLongPathsTakeTheExtendedForm) {
  const std::wstring deep = std::wstring(60, L'a') + L"\\" + std::wstring(60, L'b') + L"\\" +
                            std::wstring(60, L'c') + L"\\" + std::wstring(60, L'd');
  const struct {
    const char* what;
    std::wstring in;
    std::wstring out;
  } cases[] = {
      {"short path kept as given", L"C:\\games\\NUL", L"C:\\games\\NUL"},
      {"short relative path kept", L"a\\b", L"a\\b"},
      {"long drive path", L"C:\\x\\" + deep, L"\\\\?\\C:\\x\\" + deep},
      {"slashes become backslashes", L"C:/x/" + deep, L"\\\\?\\C:\\x\\" + deep},
      {"dots resolved before", L"C:\\x\\y\\..\\.\\" + deep, L"\\\\?\\C:\\x\\" + deep},
      {"UNC share", L"\\\\server\\share\\" + deep, L"\\\\?\\UNC\\server\\share\\" + deep},
      {"already extended", L"\\\\?\\C:\\x", L"\\\\?\\C:\\x"},
      {"device namespace", L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(win32::ExtendedPath(c.in), c.out);
  }
}

TEST(ExtendedPath, ALongRelativePathBecomesAbsolute) {
  const std::wstring name = std::wstring(300, L'r');
  const std::wstring extended = win32::ExtendedPath(name);
  ASSERT_EQ(extended.rfind(L"\\\\?\\", 0), 0U);
  EXPECT_EQ(extended.substr(extended.size() - name.size() - 1), L"\\" + name);
  EXPECT_NE(extended.find(L':'), std::wstring::npos);
}

}  // namespace
}  // namespace morvane::platform
