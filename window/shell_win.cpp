#include "window/shell_win.h"

// windows.h first (from the header): the shell and GDI+ headers rely on its types.
#include <dwmapi.h>
#include <objidl.h>
#include <shellapi.h>
#include <windowsx.h>
// objidl.h before gdiplus.h: the lean windows.h leaves out the stream interface it needs.
#include <gdiplus.h>

#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

#include "platform/folders.h"
#include "platform/text.h"
#include "startup/program.h"
#include "startup/version.h"
#include "window/keyboard.h"
#include "window/screen_state_line.h"
#include "window/shell_rules.h"
#include "window/shell_texts.h"

namespace morvane::window {

namespace fs = std::filesystem;

namespace {

// Not yet in the MinGW-w64 headers: the rounded-corner preference of Windows 11.
constexpr DWORD kDwmWindowCornerPreference = 33;
constexpr DWORD kDwmCornerRound = 2;
constexpr DWORD kWindowStyle = WS_POPUP | WS_VISIBLE | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX;
static_assert(kWindowStyle == 0x900E0000);
static_assert(sizeof(NOTIFYICONDATAW) == 976);
// The sizing bands are the hit-test codes, in their order.
static_assert(static_cast<int>(Band::Left) == HTLEFT &&
              static_cast<int>(Band::BottomRight) == HTBOTTOMRIGHT);
// At most this many characters of the tooltip fit the notification record (with its NUL).
constexpr std::size_t kTooltipChars = 127;

LauncherWindow* RecordOf(HWND hwnd) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the window keeps its record as a LONG_PTR
  return reinterpret_cast<LauncherWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

void ShellExecuteOpen(const std::string& target) {
  const std::wstring wide = platform::Utf8ToWide(target);
  ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOW);
}

bool AskSystemToRoundCorners(HWND hwnd) {
  const DWORD round = kDwmCornerRound;
  return SUCCEEDED(DwmSetWindowAttribute(hwnd, kDwmWindowCornerPreference, &round, sizeof round));
}

void SetRoundRegion(HWND hwnd, int width, int height) {
  const int r = RegionRadius(width);
  HRGN region = CreateRoundRectRgn(0, 0, width + 1, height + 1, r, r);
  // The window owns the region once SetWindowRgn succeeds.
  if (region != nullptr && SetWindowRgn(hwnd, region, TRUE) == 0) {
    DeleteObject(region);
  }
}

class BackgroundPainter final : public WindowPainter {
 public:
  void Paint(HDC dc, int width, int height, LauncherWindow&, const ViewInput&,
             HitRegions&) override {
    HBRUSH brush = CreateSolidBrush(kBackgroundColour);
    if (brush == nullptr) {
      return;
    }
    RECT all{0, 0, width, height};
    FillRect(dc, &all, brush);
    DeleteObject(brush);
  }
  void ForgetStaticLayer() override {}
};

struct ClipboardCloser {
  ~ClipboardCloser() { CloseClipboard(); }
};

DesignPoint DesignPointOf(const LauncherWindow& w, LPARAM lParam) {
  return ToDesignPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), w.clientWidth.load(),
                       w.clientHeight.load());
}

Hit HitAt(ShellParts& parts, DesignPoint p) { return parts.hitRegions.Test(p.x, p.y); }

LRESULT NcHitTest(HWND hwnd, LauncherWindow& w, ShellParts& parts, LPARAM lParam) {
  POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  ScreenToClient(hwnd, &pt);
  RECT client{};
  GetClientRect(hwnd, &client);
  const Band band = SizingBand(pt.x, pt.y, client.right, client.bottom);
  if (band != Band::None) {
    return static_cast<LRESULT>(band);
  }
  // Every place that is no registered region, clickable or not, drags the window.
  const DesignPoint p = ToDesignPoint(pt.x, pt.y, w.clientWidth.load(), w.clientHeight.load());
  return HitAt(parts, p) != Hit::None ? HTCLIENT : HTCAPTION;
}

void Paint(HWND hwnd, LauncherWindow& w, ShellParts& parts) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc == nullptr) {
    return;
  }
  RECT client{};
  GetClientRect(hwnd, &client);
  const int width = client.right > 1 ? static_cast<int>(client.right) : 1;
  const int height = client.bottom > 1 ? static_cast<int>(client.bottom) : 1;
  w.clientWidth = width;
  w.clientHeight = height;
  if (parts.view) {
    parts.view->Paint(dc, width, height, w, ViewInput{parts.hoverHit, parts.focusHit},
                      parts.hitRegions);
  }
  EndPaint(hwnd, &ps);
}

// Tab, Shift+Tab, Enter and Space over the items on screen; false for any other key. A held
// Enter or Space clicks once: their repeats are swallowed, Tab's repeats move on.
bool OnFocusKey(LauncherWindow& w, ShellParts& parts, WPARAM wParam, LPARAM lParam) {
  const Key key = wParam == VK_TAB      ? Key::Tab
                  : wParam == VK_RETURN ? Key::Enter
                  : wParam == VK_SPACE  ? Key::Space
                                        : Key::Other;
  if (key == Key::Other) {
    return false;
  }
  const bool repeat = (lParam & (LPARAM{1} << 30)) != 0;
  if (repeat && key != Key::Tab) {
    return true;
  }
  const KeyOutcome outcome =
      OnKey(key, GetKeyState(VK_SHIFT) < 0, parts.focusHit,
            FocusOrder(parts.hitRegions, [&w](Hit h) { return IsInteractive(w, h); }));
  if (outcome.focus != parts.focusHit) {
    parts.focusHit = outcome.focus;
    w.Invalidate();
  }
  if (outcome.click != Hit::None) {
    OnClick(w, outcome.click, parts.clickEffects);
  }
  return true;
}

// Adds the tray icon (or, with `add` false, renews the one shown) with the tooltip of this
// moment; trayLock held. True when the icon is there.
bool PutTrayIcon(LauncherWindow& w, ShellParts& parts, HWND hwnd, bool add) {
  if (parts.trayIcon == nullptr) {
    const fs::path exe = platform::ExecutablePath();
    if (!exe.empty()) {
      parts.trayIcon = ExtractIconW(GetModuleHandleW(nullptr), exe.c_str(), 0);
    }
    // ExtractIconW answers 1 for a file that has no icon.
    if (parts.trayIcon == nullptr || parts.trayIcon == reinterpret_cast<HICON>(1)) {
      parts.trayIcon = LoadIconW(nullptr, IDI_APPLICATION);
    }
  }
  LauncherState state;
  {
    std::lock_guard<std::mutex> stateHold(w.stateLock);
    state = w.state;
  }
  const platform::Text& tip =
      state == LauncherState::Playing ? shell_texts::kTrayPlaying : shell_texts::kTrayMinimized;
  std::wstring tooltip = platform::Utf8ToWide(tip.In(startup::IsSpanish()));
  if (tooltip.size() > kTooltipChars) {
    tooltip.resize(kTooltipChars);
  }
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd;
  data.uID = kTrayIconId;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kWmTrayIcon;
  data.hIcon = parts.trayIcon;
  std::memcpy(data.szTip, tooltip.c_str(), (tooltip.size() + 1) * sizeof(wchar_t));
  return Shell_NotifyIconW(add ? NIM_ADD : NIM_MODIFY, &data) != FALSE;
}

// Explorer broadcasts "TaskbarCreated" when it starts again; the icons of the old taskbar are
// gone with it.
UINT TaskbarCreatedMessage() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

// A window waiting in the tray is reachable only through its icon, so a new taskbar gets the
// icon again; when it cannot be added, the window becomes an ordinary minimised window.
void ReAddTrayIcon(LauncherWindow& w, ShellParts& parts, HWND hwnd) {
  bool lost = false;
  try {
    std::lock_guard<std::mutex> hold(parts.trayLock);
    if (!parts.trayIconShown) {
      return;
    }
    // The message also comes when the taskbar only changed its scale and kept the icons; the
    // icon that is still there is then renewed instead.
    lost = !PutTrayIcon(w, parts, hwnd, true) && !PutTrayIcon(w, parts, hwnd, false);
    if (lost) {
      parts.trayIconShown = false;
    }
  } catch (...) {
    lost = true;
  }
  if (lost) {
    ShowWindow(hwnd, SW_MINIMIZE);
  }
}

LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LauncherWindow& w,
                      ShellParts& parts) {
  if (message == TaskbarCreatedMessage() && message != 0) {
    ReAddTrayIcon(w, parts, hwnd);
    return 0;
  }
  switch (message) {
    case WM_CREATE:
      // Decided here, before CreateWindowExW sends the first WM_SIZE and shows the window: a
      // window the system rounds must never get a region, since WM_SIZE would then leave the
      // first one in place and cut every later size to it.
      parts.dwmRounded = parts.options.roundCorners ? parts.options.roundCorners(hwnd)
                                                    : AskSystemToRoundCorners(hwnd);
      return 0;
    case WM_DESTROY: {
      RestoreFromTray(w, false);
      {
        std::lock_guard<std::mutex> hold(parts.trayLock);
        if (parts.trayIcon != nullptr) {
          DestroyIcon(parts.trayIcon);
          parts.trayIcon = nullptr;
        }
      }
      KillTimer(hwnd, kRescanTimerId);
      PostQuitMessage(0);
      return 0;
    }
    case WM_SIZE: {
      const int width = LOWORD(lParam);
      const int height = HIWORD(lParam);
      if (width < 1 || height < 1) {
        return 0;
      }
      w.clientWidth = width;
      w.clientHeight = height;
      if (!parts.dwmRounded) {
        SetRoundRegion(hwnd, width, height);
      }
      w.Invalidate();
      return 0;
    }
    case WM_PAINT:
      Paint(hwnd, w, parts);
      return 0;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SETCURSOR:
      if (IsInteractive(w, parts.hoverHit)) {
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
      }
      break;
    case WM_NCCALCSIZE:
      // The whole window is client area and no frame is drawn, from the first calculation on:
      // CreateWindowExW asks with wParam 0, and nothing later asks again unless the frame is
      // changed (a window region used to do that by chance).
      return 0;
    case WM_NCHITTEST:
      return NcHitTest(hwnd, w, parts, lParam);
    case WM_NCMOUSEMOVE:
    case WM_MOUSELEAVE:
      parts.mouseLeaveArmed = false;
      if (parts.hoverHit != Hit::None) {
        parts.hoverHit = Hit::None;
        w.Invalidate();
      }
      break;
    case WM_KEYDOWN:
      if (wParam == VK_ESCAPE && (w.settingsOpen || w.avPanelOpen)) {
        w.settingsOpen = false;
        w.avPanelOpen = false;
        w.Invalidate();
        return 0;
      }
      if (OnFocusKey(w, parts, wParam, lParam)) {
        return 0;
      }
      break;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_MINIMIZE) {
        MinimizeToTray(w);
        return 0;
      }
      break;
    case WM_TIMER:
      w.StartAntiBotRescan();
      return 0;
    case WM_MOUSEMOVE: {
      if (!parts.mouseLeaveArmed) {
        TRACKMOUSEEVENT track{};
        track.cbSize = sizeof track;
        track.dwFlags = TME_LEAVE;
        track.hwndTrack = hwnd;
        track.dwHoverTime = 0;
        parts.mouseLeaveArmed = TrackMouseEvent(&track) != FALSE;
      }
      const Hit h = HitAt(parts, DesignPointOf(w, lParam));
      if (h != parts.hoverHit) {
        parts.hoverHit = h;
        w.Invalidate();
      }
      return 0;
    }
    case WM_LBUTTONUP:
      OnClick(w, HitAt(parts, DesignPointOf(w, lParam)), parts.clickEffects);
      return 0;
    case WM_SIZING: {
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the message carries a pointer
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (r != nullptr && wParam >= WMSZ_LEFT && wParam <= WMSZ_BOTTOMRIGHT) {
        const Rect kept =
            KeepAspect(static_cast<SizingEdge>(wParam), Rect{r->left, r->top, r->right, r->bottom});
        *r = RECT{kept.left, kept.top, kept.right, kept.bottom};
      }
      return TRUE;
    }
    case WM_DPICHANGED: {
      // The manifest declares per-monitor awareness, so moving to a monitor of another scale
      // leaves the resizing to us; the painter scales the design space to whatever size results.
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the message carries a pointer
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      if (suggested != nullptr) {
        const Rect r = DpiChangedRect(
            Rect{suggested->left, suggested->top, suggested->right, suggested->bottom});
        SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    }
    case WM_EXITSIZEMOVE:
      w.Settings().SaveLauncherSize(w.clientWidth.load());
      return 0;
    case kWmTrayIcon:
      switch (LOWORD(lParam)) {
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
          RestoreFromTray(w, true);
          break;
        case WM_RBUTTONUP:
          ShowTrayMenu(w);
          break;
        default:
          break;
      }
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

ClickEffects MakeClickEffects(LauncherWindow& w, ShellParts& parts) {
  ClickEffects e;
  auto open = parts.options.shellOpen ? parts.options.shellOpen : ShellExecuteOpen;
  e.openInBrowser = open;
  e.shellOpen = open;
  e.folderExists = [](const fs::path& folder) {
    std::error_code ec;
    return fs::is_directory(folder, ec);
  };
  LauncherWindow* record = &w;
  ShellParts* p = &parts;
  e.minimizeToTray = [record] { MinimizeToTray(*record); };
  e.closeWindow = [p] {
    if (HWND hwnd = p->hwnd.load()) {
      DestroyWindow(hwnd);
    }
  };
  e.copyToClipboard = [p](const std::string& text) {
    return CopyTextToClipboard(p->hwnd.load(), text);
  };
  e.forgetStaticLayer = [p] {
    if (p->view) {
      p->view->ForgetStaticLayer();
    }
  };
  return e;
}

}  // namespace

std::unique_ptr<WindowPainter> MakeBackgroundPainter() {
  return std::make_unique<BackgroundPainter>();
}

bool CopyTextToClipboard(HWND window, std::string_view utf8) {
  if (!OpenClipboard(window)) {
    return false;
  }
  ClipboardCloser closer;
  EmptyClipboard();
  const std::wstring wide = platform::Utf8ToWide(utf8);
  const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (memory == nullptr) {
    return false;
  }
  void* target = GlobalLock(memory);
  if (target == nullptr) {
    GlobalFree(memory);
    return false;
  }
  std::memcpy(target, wide.c_str(), bytes);
  GlobalUnlock(memory);
  if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
    GlobalFree(memory);
    return false;
  }
  return true;
}

LauncherServices ShellServices(const std::shared_ptr<const WindowBinding>& binding,
                               LaunchGameFunction launchGame, LauncherServices base) {
  // Every change of what the window shows ends in a repaint request, so the state line is
  // noted here; the record rides in the window's user data until WM_DESTROY.
  base.repaint = [binding, stateLog = std::make_shared<ScreenStateLog>()] {
    if (HWND hwnd = binding->Get()) {
      if (const LauncherWindow* record = RecordOf(hwnd)) stateLog->Note(*record);
      InvalidateRect(hwnd, nullptr, FALSE);
    }
  };
  base.requestClose = [binding] {
    if (HWND hwnd = binding->Get()) {
      PostMessageW(hwnd, WM_CLOSE, 0, 0);
    }
  };
  base.copyToClipboard = [binding](const std::string& text) {
    return CopyTextToClipboard(binding->Get(), text);
  };
  base.launchGame = std::move(launchGame);
  return base;
}

ShellParts* ShellPartsOf(LauncherWindow& window) {
  return dynamic_cast<ShellParts*>(window.native.get());
}

namespace {

// The shell's parts and its window, or no parts when the record has no open window.
std::pair<ShellParts*, HWND> OpenWindowOf(LauncherWindow& w) {
  ShellParts* parts = ShellPartsOf(w);
  HWND hwnd = parts != nullptr ? parts->hwnd.load() : nullptr;
  return {hwnd != nullptr ? parts : nullptr, hwnd};
}

}  // namespace

void MinimizeToTray(LauncherWindow& w) {
  const auto [parts, hwnd] = OpenWindowOf(w);
  if (parts == nullptr) {
    return;
  }
  bool added = false;
  try {
    std::lock_guard<std::mutex> hold(parts->trayLock);
    added = PutTrayIcon(w, *parts, hwnd, !parts->trayIconShown);
    if (added) {
      parts->trayIconShown = true;
    }
  } catch (...) {
    added = false;
  }
  // Without an icon to come back through, the window stays an ordinary minimised window.
  ShowWindow(hwnd, added ? SW_HIDE : SW_MINIMIZE);
}

void RestoreFromTray(LauncherWindow& w, bool show) {
  const auto [parts, hwnd] = OpenWindowOf(w);
  if (parts == nullptr) {
    return;
  }
  {
    std::lock_guard<std::mutex> hold(parts->trayLock);
    if (parts->trayIconShown) {
      NOTIFYICONDATAW data{};
      data.cbSize = sizeof data;
      data.hWnd = hwnd;
      data.uID = kTrayIconId;
      Shell_NotifyIconW(NIM_DELETE, &data);
      parts->trayIconShown = false;
    }
  }
  if (show) {
    ShowWindow(hwnd, SW_SHOW);
    ShowWindow(hwnd, SW_RESTORE);
    SetForegroundWindow(hwnd);
    w.Invalidate();
  }
}

void ShowTrayMenu(LauncherWindow& w) {
  ShellParts* parts = ShellPartsOf(w);
  if (parts == nullptr) {
    return;
  }
  HWND hwnd = parts->hwnd.load();
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) {
    RestoreFromTray(w, true);
    return;
  }
  const bool spanish = startup::IsSpanish();
  AppendMenuW(menu, MF_STRING, kTrayMenuOpen,
              platform::Utf8ToWide(shell_texts::kMenuOpen.In(spanish)).c_str());
  AppendMenuW(menu, MF_STRING, kTrayMenuQuit,
              platform::Utf8ToWide(shell_texts::kMenuQuit.In(spanish)).c_str());
  UINT chosen = 0;
  if (parts->options.trackTrayMenu) {
    chosen = parts->options.trackTrayMenu(hwnd, menu);
  } else {
    POINT cursor{};
    GetCursorPos(&cursor);
    SetForegroundWindow(hwnd);
    chosen = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                              cursor.x, cursor.y, 0, hwnd, nullptr));
  }
  // Without this message the menu would not close when the user clicks elsewhere.
  PostMessageW(hwnd, WM_NULL, 0, 0);
  DestroyMenu(menu);
  if (chosen == kTrayMenuOpen) {
    RestoreFromTray(w, true);
  } else if (chosen == kTrayMenuQuit) {
    LauncherState state;
    {
      std::lock_guard<std::mutex> hold(w.stateLock);
      state = w.state;
    }
    const auto confirm =
        parts->options.confirmQuit ? parts->options.confirmQuit : ConfirmQuitWhilePlaying;
    if (!GameRuns(state) || confirm(hwnd)) {
      DestroyWindow(hwnd);
    }
  }
}

bool ConfirmQuitWhilePlaying(HWND owner) {
  const std::wstring text =
      platform::Utf8ToWide(shell_texts::kQuitWhilePlaying.In(startup::IsSpanish()));
  const std::wstring caption = platform::Utf8ToWide(shell_texts::kQuitWhilePlayingCaption);
  return MessageBoxW(owner, text.c_str(), caption.c_str(),
                     MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2) == IDOK;
}

LRESULT CALLBACK WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the message carries a pointer
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  if (message == WM_GETMINMAXINFO) {
    // Arrives before WM_NCCREATE too, and needs nothing of the record.
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the message carries a pointer
    auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
    info->ptMinTrackSize = POINT{kMinTrackWidth, kMinTrackHeight};
    info->ptMaxTrackSize = POINT{kMaxTrackWidth, kMaxTrackHeight};
    return 0;
  }
  LauncherWindow* w = RecordOf(hwnd);
  ShellParts* parts = w != nullptr ? ShellPartsOf(*w) : nullptr;
  if (parts == nullptr) {
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  try {
    LRESULT result = HandleMessage(hwnd, message, wParam, lParam, *w, *parts);
    if (message == WM_NCDESTROY) {
      if (parts->binding) {
        parts->binding->Bind(nullptr);
      }
      parts->hwnd = nullptr;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    }
    return result;
  } catch (...) {
    // Nothing may unwind through the system's dispatch code.
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

std::optional<std::string> BuiltInResource(HMODULE module, std::string_view name) {
  const std::wstring wide = platform::Utf8ToWide(name);
  HRSRC found = FindResourceW(module, wide.c_str(), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (found == nullptr) {
    return std::nullopt;
  }
  HGLOBAL loaded = LoadResource(module, found);
  const DWORD size = SizeofResource(module, found);
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) {
    return std::nullopt;
  }
  return std::string(static_cast<const char*>(bytes), size);
}

LauncherShell::LauncherShell(std::shared_ptr<LauncherWindow> window,
                             std::shared_ptr<WindowBinding> binding, ShellOptions options)
    : window_(std::move(window)), binding_(std::move(binding)) {
  auto parts = std::make_unique<ShellParts>();
  parts_ = parts.get();
  parts_->options = std::move(options);
  window_->native = std::move(parts);
  parts_->binding = binding_;
  parts_->clickEffects = MakeClickEffects(*window_, *parts_);
  // The record owns these parts, so it is alive whenever the resolver can be called.
  const LauncherWindow* record = window_.get();
  parts_->resolveAsset = [record](std::string_view name) { return ResolveAsset(*record, name); };
}

LauncherShell::~LauncherShell() {
  try {
    TearDown();
  } catch (...) {
  }
}

fs::path ResolveAsset(const LauncherWindow& window, std::string_view name) {
  return ResolveAssetPath(
      name, window.launcherDir, window.dataDir, startup::CurrentVersion(),
      [](std::string_view n) { return BuiltInResource(GetModuleHandleW(nullptr), n); });
}

bool LauncherShell::Open() {
  ShellParts& parts = *parts_;
  LauncherWindow& w = *window_;

  Gdiplus::GdiplusStartupInput input;
  gdiplusStarted_ = Gdiplus::GdiplusStartup(&parts.gdiplusToken, &input, nullptr) == Gdiplus::Ok;

  parts.view =
      parts.options.painter ? parts.options.painter(parts.resolveAsset) : MakeBackgroundPainter();

  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.style = 0;
  wc.lpfnWndProc = WndProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = CreateSolidBrush(kBackgroundColour);
  wc.lpszClassName = kWindowClassName;
  if (RegisterClassW(&wc) == 0) {
    // A second window of this process (the tests make several) finds the class in place.
    DeleteObject(wc.hbrBackground);
    if (GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return false;
    }
  }

  const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
  const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
  const startup::WindowSize size =
      FitToScreen(w.Settings().ReadLauncherSize(), screenWidth, screenHeight);
  w.clientWidth = size.width;
  w.clientHeight = size.height;

  const std::wstring title = platform::Utf8ToWide(shell_texts::kWindowTitle);
  HWND hwnd = CreateWindowExW(WS_EX_APPWINDOW, kWindowClassName, title.c_str(), kWindowStyle,
                              (screenWidth - size.width) / 2, (screenHeight - size.height) / 2,
                              size.width, size.height, nullptr, nullptr, instance, &w);
  if (hwnd == nullptr) {
    return false;
  }
  parts.hwnd = hwnd;
  binding_->Bind(hwnd);

  // The corners were decided on WM_CREATE.
  if (!parts.dwmRounded) {
    SetRoundRegion(hwnd, size.width, size.height);
  }
  ShowWindow(hwnd, SW_SHOW);
  SetTimer(hwnd, kRescanTimerId, kRescanTimerMs, nullptr);
  return true;
}

void LauncherShell::StartWork(const std::vector<std::string>& args) {
  LauncherWindow& w = *window_;
  ShellParts& parts = *parts_;
  if (parts.options.shortcutStep) {
    try {
      parts.options.shortcutStep(w, parts.resolveAsset);
    } catch (...) {
      // The shortcut is a convenience; the launcher starts without it.
    }
  }
  w.StartCheckFlow(false);
  w.StartNewsThread();
  if (startup::HasArgument(args, startup::kPreviewDefenderHelpArgument)) {
    w.previewDefenderHelp = true;
    {
      std::lock_guard<std::mutex> hold(w.stateLock);
      w.blockedFileName = std::string(startup::kGlExeName);
    }
    w.pathCopied = CopyTextToClipboard(parts.hwnd.load(), platform::PathToUtf8(w.dataDir));
    w.avPanelOpen = true;
    w.snapshotValid = false;
    w.Invalidate();
  }
  w.StartStatusThread();
}

void LauncherShell::MessageLoop() {
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void LauncherShell::TearDown() {
  if (tornDown_) {
    return;
  }
  tornDown_ = true;
  if (HWND hwnd = parts_->hwnd.load()) {
    DestroyWindow(hwnd);
  }
  binding_->Bind(nullptr);
  // The painter releases its pictures and layers in the window's tear-down order; all of them
  // are GDI+ objects, so they go before GDI+ itself.
  parts_->view.reset();
  if (gdiplusStarted_) {
    Gdiplus::GdiplusShutdown(parts_->gdiplusToken);
    gdiplusStarted_ = false;
  }
}

void LauncherShell::Run(const std::vector<std::string>& args) {
  if (Open()) {
    StartWork(args);
    MessageLoop();
  }
  TearDown();
}

void RunLauncherWindow(const std::vector<std::string>& args, ShellOptions options,
                       LaunchGameFunction launchGame) {
  auto binding = std::make_shared<WindowBinding>();
  std::shared_ptr<LauncherWindow> window =
      LauncherWindow::Create(ShellServices(binding, std::move(launchGame)));
  LauncherShell shell(window, binding, std::move(options));
  shell.Run(args);
}

}  // namespace morvane::window
