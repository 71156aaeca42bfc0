// A stand-in for the game client. It does what the launcher relies on (a top-level window of
// class "morvane" in its own process, an end the launcher can wait for) and reports what it was
// handed, so tests can check the launch from the game's side.
//
// Environment:
//   MRV_SESSION                      the launch token; without a well-formed one it refuses to
//                                    run (exit code 3), as the real client does
//   MORVANE_FAKE_CLIENT_REPORT       file that receives the report below (UTF-8, one
//                                    "key=value" per line, written whole before the window shows)
//   MORVANE_FAKE_CLIENT_EXIT_MS      ends by itself after this many milliseconds (default 120000,
//                                    so a failed test leaves nothing running for long)
//   MORVANE_FAKE_CLIENT_SHOW_MS      the window appears this late (default 0)
//   MORVANE_FAKE_CLIENT_CLOAK        "1": the window exists at once but cloaked, and is uncloaked
//                                    when it would otherwise appear (systems without cloaking
//                                    just show it late)
//
// Without a display it still lives for its time, windowless, and then ends with exit code 4.
// Report keys: token, token_ok (0/1), args (count), arg (one line per argument), cwd, exe,
// in_job (0/1), pid, extension_points_disabled (0/1).
#include <windows.h>
// windows.h first: the compositor header relies on its types.
#include <dwmapi.h>
#include <shellapi.h>

#include <string>
#include <string_view>

namespace {

constexpr UINT_PTR kShowTimer = 1;
constexpr UINT_PTR kExitTimer = 2;
bool g_cloaked = false;

std::wstring Env(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
  return n > 0 && n < 32768 ? std::wstring(buffer, n) : std::wstring();
}

UINT EnvMs(const wchar_t* name, UINT fallback) {
  const std::wstring value = Env(name);
  if (value.empty()) {
    return fallback;
  }
  return static_cast<UINT>(std::wcstoul(value.c_str(), nullptr, 10));
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) {
    return {};
  }
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// The launch token's form: 64 lower-case hexadecimal digits.
bool TokenOk(std::wstring_view token) {
  if (token.size() != 64) {
    return false;
  }
  for (const wchar_t c : token) {
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) {
      return false;
    }
  }
  return true;
}

// Written to a temporary file and moved into place, so a reader never sees half a report.
void WriteReport(const std::wstring& path, const std::string& report) {
  if (path.empty()) {
    return;
  }
  const std::wstring temp = path + L".part";
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return;
  }
  DWORD written = 0;
  WriteFile(file, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
  CloseHandle(file);
  MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::string Report(const std::wstring& token) {
  std::string r;
  const auto line = [&r](std::string_view key, const std::string& value) {
    r.append(key).append("=").append(value).append("\n");
  };
  line("token", Utf8(token));
  line("token_ok", TokenOk(token) ? "1" : "0");
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  line("args", std::to_string(argc > 0 ? argc - 1 : 0));
  for (int i = 1; argv != nullptr && i < argc; ++i) {
    line("arg", Utf8(argv[i]));
  }
  LocalFree(argv);
  wchar_t cwd[MAX_PATH * 4];
  const DWORD cwdLength = GetCurrentDirectoryW(MAX_PATH * 4, cwd);
  line("cwd", Utf8(std::wstring_view(cwd, cwdLength)));
  wchar_t exe[MAX_PATH * 4];
  const DWORD exeLength = GetModuleFileNameW(nullptr, exe, MAX_PATH * 4);
  line("exe", Utf8(std::wstring_view(exe, exeLength)));
  BOOL inJob = FALSE;
  IsProcessInJob(GetCurrentProcess(), nullptr, &inJob);
  line("in_job", inJob ? "1" : "0");
  line("pid", std::to_string(GetCurrentProcessId()));
  PROCESS_MITIGATION_EXTENSION_POINT_DISABLE_POLICY policy{};
  const bool disabled =
      GetProcessMitigationPolicy(GetCurrentProcess(), ProcessExtensionPointDisablePolicy, &policy,
                                 sizeof policy) &&
      policy.DisableExtensionPoints != 0;
  line("extension_points_disabled", disabled ? "1" : "0");
  return r;
}

void Appear(HWND hwnd) {
  if (g_cloaked) {
    BOOL off = FALSE;
    DwmSetWindowAttribute(hwnd, DWMWA_CLOAK, &off, sizeof off);
    g_cloaked = false;
  }
  ShowWindow(hwnd, SW_SHOW);
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      KillTimer(hwnd, wParam);
      if (wParam == kShowTimer) {
        Appear(hwnd);
      } else if (wParam == kExitTimer) {
        DestroyWindow(hwnd);
      }
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  const std::wstring token = Env(L"MRV_SESSION");
  WriteReport(Env(L"MORVANE_FAKE_CLIENT_REPORT"), Report(token));
  if (!TokenOk(token)) {
    return 3;
  }
  const UINT exitMs = EnvMs(L"MORVANE_FAKE_CLIENT_EXIT_MS", 120000);
  const UINT showMs = EnvMs(L"MORVANE_FAKE_CLIENT_SHOW_MS", 0);
  const bool cloak = Env(L"MORVANE_FAKE_CLIENT_CLOAK") == L"1";

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = L"morvane";
  HWND hwnd = nullptr;
  if (RegisterClassExW(&wc)) {
    hwnd = CreateWindowExW(0, L"morvane", L"Morvane Online (test client)", WS_OVERLAPPEDWINDOW,
                           CW_USEDEFAULT, CW_USEDEFAULT, 480, 320, nullptr, nullptr, instance,
                           nullptr);
  }
  if (hwnd == nullptr) {
    // No display (Wine without X): still a process to wait for, end and kill.
    Sleep(exitMs);
    return 4;
  }
  if (cloak) {
    BOOL on = TRUE;
    g_cloaked = SUCCEEDED(DwmSetWindowAttribute(hwnd, DWMWA_CLOAK, &on, sizeof on));
    if (g_cloaked) {
      ShowWindow(hwnd, SW_SHOW);
    }
  }
  if (showMs == 0) {
    Appear(hwnd);
  } else {
    SetTimer(hwnd, kShowTimer, showMs, nullptr);
  }
  SetTimer(hwnd, kExitTimer, exitMs, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
