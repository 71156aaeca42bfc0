#include "launch/intro_player_win.h"

#include <windows.h>
// windows.h first: the compositor's header relies on its types.
#include <dwmapi.h>

#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "gfx/gfx.h"
#include "launch/intro_timeline.h"

namespace morvane::launch {
namespace {

namespace flat = gfx::flat;

LRESULT CALLBACK IntroWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      // The layered window shows the bitmap; painting only validates.
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
      return 0;
    case WM_SETCURSOR:
      SetCursor(nullptr);
      return 1;
    case WM_MOUSEACTIVATE:
      // A click now reaches the splash: it must not take the foreground either, which the
      // game is to get.
      return MA_NOACTIVATE;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

bool RegisterIntroClass() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = IntroWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kIntroClassName;
    registered = RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  });
  return registered;
}

// SetThreadDescription is missing from the MinGW headers; it is looked up, and a system
// without it just leaves the thread unnamed.
void NameThisThread(const wchar_t* name) {
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) {
    return;
  }
  const auto set = reinterpret_cast<SetThreadDescriptionFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set != nullptr) {
    set(GetCurrentThread(), name);
  }
}

std::int64_t CounterNowMs(LARGE_INTEGER start, LARGE_INTEGER frequency) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return (now.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart;
}

struct SearchContext {
  DWORD processId = 0;
  HWND window = nullptr;
  GameWindowSeen seen = GameWindowSeen::NoWindow;
};

BOOL CALLBACK InspectWindow(HWND hwnd, LPARAM param) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): EnumWindows hands the context back as an LPARAM
  auto& ctx = *reinterpret_cast<SearchContext*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd, &owner);
  if (owner != ctx.processId) {
    return TRUE;
  }
  wchar_t name[33] = {};
  const int length = GetClassNameW(hwnd, name, 33);
  if (std::wstring_view(name, length > 0 ? static_cast<std::size_t>(length) : 0) !=
      kGameWindowClass) {
    return TRUE;
  }
  // Only the first window of that class counts.
  DWORD cloaked = 0;
  if (SUCCEEDED(DwmGetWindowAttribute(hwnd, DWMWA_CLOAKED, &cloaked, sizeof cloaked)) &&
      cloaked != 0) {
    ctx.seen = GameWindowSeen::Cloaked;
  } else if (IsWindowVisible(hwnd)) {
    ctx.seen = GameWindowSeen::Visible;
    ctx.window = hwnd;
  }
  return FALSE;
}

}  // namespace

// What one splash thread owns; released in the fixed order window, context, bitmap.
struct IntroPlayer::Run {
  HWND window = nullptr;
  HDC memory = nullptr;
  HBITMAP bitmap = nullptr;
  void* bits = nullptr;
  IntroSize size;
  IntroPoint at;

  ~Run() {
    if (window != nullptr) {
      DestroyWindow(window);
    }
    if (memory != nullptr) {
      DeleteDC(memory);
    }
    if (bitmap != nullptr) {
      DeleteObject(bitmap);
    }
  }

  bool Prepare(const std::filesystem::path& image, int monitorWidth, int monitorHeight) {
    Gdiplus::GpImage* loaded = nullptr;
    if (flat::GdipLoadImageFromFile(image.c_str(), &loaded) != Gdiplus::Ok || loaded == nullptr) {
      return false;
    }
    struct ImageHold {
      Gdiplus::GpImage* image;
      ~ImageHold() { flat::GdipDisposeImage(image); }
    } hold{loaded};
    UINT imageWidth = 0;
    UINT imageHeight = 0;
    flat::GdipGetImageWidth(loaded, &imageWidth);
    flat::GdipGetImageHeight(loaded, &imageHeight);
    size = SplashSize(static_cast<int>(imageWidth), static_cast<int>(imageHeight), monitorWidth,
                      monitorHeight);
    if (size.width <= 0 || size.height <= 0) {
      return false;
    }
    memory = CreateCompatibleDC(nullptr);
    if (memory == nullptr) {
      return false;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size.width;
    info.bmiHeader.biHeight = -size.height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr || bits == nullptr) {
      return false;
    }
    SelectObject(memory, bitmap);

    // Drawn once into the bitmap's own memory as premultiplied pixels, which is what a layered
    // window with per-pixel alpha shows; every frame after this only changes the constant alpha.
    Gdiplus::GpBitmap* target = nullptr;
    if (flat::GdipCreateBitmapFromScan0(size.width, size.height, size.width * 4,
                                        PixelFormat32bppPARGB, static_cast<BYTE*>(bits),
                                        &target) != Gdiplus::Ok) {
      return false;
    }
    Gdiplus::GpGraphics* graphics = nullptr;
    bool drawn = false;
    if (flat::GdipGetImageGraphicsContext(target, &graphics) == Gdiplus::Ok) {
      flat::GdipSetInterpolationMode(graphics, Gdiplus::InterpolationModeHighQualityBicubic);
      flat::GdipSetPixelOffsetMode(graphics, Gdiplus::PixelOffsetModeHighQuality);
      flat::GdipSetCompositingQuality(graphics, Gdiplus::CompositingQualityHighQuality);
      drawn =
          flat::GdipDrawImageRectI(graphics, loaded, 0, 0, size.width, size.height) == Gdiplus::Ok;
      flat::GdipDeleteGraphics(graphics);
    }
    flat::GdipDisposeImage(target);
    return drawn;
  }

  void ShowWithAlpha(int alpha) const {
    POINT destination{at.x, at.y};
    SIZE extent{size.width, size.height};
    POINT source{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, static_cast<BYTE>(alpha), AC_SRC_ALPHA};
    UpdateLayeredWindow(window, nullptr, &destination, &extent, memory, &source, 0, &blend,
                        ULW_ALPHA);
  }
};

std::shared_ptr<IntroPlayer> IntroPlayer::Show(HWND owner, const std::filesystem::path& image) {
  std::error_code ec;
  if (image.empty() || !std::filesystem::is_regular_file(image, ec)) {
    return nullptr;
  }
  auto player = std::make_shared<IntroPlayer>(ConstructionKey{}, owner, image);
  if (player->finished_ == nullptr) {
    return nullptr;
  }
  try {
    // Detached: a splash never keeps the process alive; the thread's own hold keeps the object.
    std::thread([player] { player->ThreadBody(); }).detach();
  } catch (...) {
    return nullptr;
  }
  return player;
}

IntroPlayer::IntroPlayer(ConstructionKey, HWND owner, std::filesystem::path image)
    : owner_(owner),
      image_(std::move(image)),
      finished_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

IntroPlayer::~IntroPlayer() {
  if (HANDLE game = game_.exchange(nullptr)) {
    CloseHandle(game);
  }
  if (finished_ != nullptr) {
    CloseHandle(finished_);
  }
}

void IntroPlayer::Attach(HANDLE gameProcess, std::int32_t settleMs) {
  if (gameProcess == nullptr) {
    return;
  }
  // A handle of our own: the watcher closes the launch's handle when the game ends, possibly
  // while this splash still searches.
  HANDLE own = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), gameProcess, GetCurrentProcess(), &own,
                       SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0)) {
    return;
  }
  settleMs_ = settleMs;
  if (HANDLE old = game_.exchange(own)) {
    CloseHandle(old);
  }
  AllowSetForegroundWindow(GetProcessId(own));
}

bool IntroPlayer::WaitUntilGone(std::chrono::milliseconds timeout) const {
  return WaitForSingleObject(finished_, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

void IntroPlayer::ThreadBody() {
  NameThisThread(L"intro");
  try {
    Run run;
    HMONITOR monitor = owner_ != nullptr ? MonitorFromWindow(owner_, MONITOR_DEFAULTTONEAREST)
                                         : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (monitor == nullptr || !GetMonitorInfoW(monitor, &mi)) {
      SetEvent(finished_);
      return;
    }
    const int monitorWidth = mi.rcMonitor.right - mi.rcMonitor.left;
    const int monitorHeight = mi.rcMonitor.bottom - mi.rcMonitor.top;
    if (run.Prepare(image_, monitorWidth, monitorHeight) && RegisterIntroClass()) {
      run.at = SplashPosition(mi.rcMonitor.left, mi.rcMonitor.top, monitorWidth, monitorHeight,
                              run.size);
      // Not WS_EX_TRANSPARENT: with it a layered window lets every click through to whatever
      // lies below (a desktop icon, another program), where a click on the splash must do
      // nothing at all.
      run.window =
          CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kIntroClassName,
                          kIntroTitle, WS_POPUP, run.at.x, run.at.y, run.size.width,
                          run.size.height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    if (run.window != nullptr) {
      run.ShowWithAlpha(0);
      ShowWindow(run.window, SW_SHOWNOACTIVATE);

      LARGE_INTEGER frequency;
      LARGE_INTEGER start;
      QueryPerformanceFrequency(&frequency);
      QueryPerformanceCounter(&start);
      IntroTimeline timeline;
      HWND gameWindow = nullptr;
      int alpha = 0;
      const auto search = [this, &gameWindow] {
        gameWindow = nullptr;
        HANDLE game = game_.load();
        if (game == nullptr) {
          return GameWindowSeen::NotAttached;
        }
        if (WaitForSingleObject(game, 0) == WAIT_OBJECT_0) {
          return GameWindowSeen::Exited;
        }
        SearchContext ctx;
        ctx.processId = GetProcessId(game);
        EnumWindows(InspectWindow, reinterpret_cast<LPARAM>(&ctx));
        gameWindow = ctx.window;
        return ctx.seen;
      };
      for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
          TranslateMessage(&msg);
          DispatchMessageW(&msg);
        }
        const std::int64_t elapsed = CounterNowMs(start, frequency);
        const IntroFrame frame =
            timeline.Advance(elapsed, cancelled.load(), settleMs_.load(), search);
        if (frame.bringGameToFront && gameWindow != nullptr) {
          SetForegroundWindow(gameWindow);
        }
        if (frame.done) {
          break;
        }
        if (frame.alpha != alpha) {
          run.ShowWithAlpha(frame.alpha);
          alpha = frame.alpha;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(frame.waitMs), QS_ALLINPUT);
      }
    }
  } catch (...) {
    // A splash that fails only goes away; the launch carries on without it.
  }
  SetEvent(finished_);
}

}  // namespace morvane::launch
