// shell/: the launcher window, its tray, painter and panels; shell layer, *_win files Windows only.
//
// The launcher window itself (Windows only): its creation, message loop and window procedure,
// the notification-area icon and its menu, the built-in pictures, and the services that reach
// the window from the background work. The painter and the game launch come from outside, so
// the shell runs (and is tested) with any painter.
#pragma once

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flow/launcher.h"
#include "gfx/gfx.h"
#include "shell/main_view_win.h"
#include "view/actions.h"
#include "view/hit.h"

namespace morvane::shell {

inline constexpr wchar_t kWindowClassName[] = L"MorvaneLauncherWin";
inline constexpr UINT kWmTrayIcon = WM_APP + 1;
inline constexpr UINT_PTR kRescanTimerId = 1;
inline constexpr UINT kRescanTimerMs = 2500;
inline constexpr UINT kTrayIconId = 1;
inline constexpr UINT kTrayMenuOpen = 1;
inline constexpr UINT kTrayMenuQuit = 2;
// The window's background brush, as a Windows colour reference (red 0x0C, green 0x07, blue 0x08).
inline constexpr COLORREF kBackgroundColour = 0x0008070C;

// The painter as the shell drives it; MainView in the launcher.
class WindowPainter {
 public:
  virtual ~WindowPainter() = default;
  virtual void Paint(HDC dc, int width, int height, flow::Launcher& window, const ViewInput& input,
                     view::HitRegions& regions) = 0;
  virtual void ForgetStaticLayer() = 0;
};
// Makes the painter once GDI+ runs; it loads its pictures through the resolver.
using PainterFactory = std::function<std::unique_ptr<WindowPainter>(AssetResolver resolveAsset)>;

// The factory for any view type with MainView's constructor, Paint and ForgetStaticLayer.
template <class View>
PainterFactory PainterOf() {
  class Adapter final : public WindowPainter {
   public:
    explicit Adapter(AssetResolver resolve) : view_(std::move(resolve)) {}
    void Paint(HDC dc, int width, int height, flow::Launcher& window, const ViewInput& input,
               view::HitRegions& regions) override {
      view_.Paint(dc, width, height, window, input, regions);
    }
    void ForgetStaticLayer() override { view_.ForgetStaticLayer(); }

   private:
    View view_;
  };
  return [](AssetResolver resolve) -> std::unique_ptr<WindowPainter> {
    return std::make_unique<Adapter>(std::move(resolve));
  };
}

// Fills the client area with the background colour and registers no region: the painter the
// shell uses when it is given none.
std::unique_ptr<WindowPainter> MakeBackgroundPainter();

// The window handle as the record's services see it. The services are made with the record,
// before the window exists; the shell binds the handle once it has created the window and
// unbinds it when the window goes, so a late repaint or close request from a background
// thread does nothing instead of reaching a destroyed window.
class WindowBinding {
 public:
  void Bind(HWND hwnd) noexcept { hwnd_.store(hwnd); }
  HWND Get() const noexcept { return hwnd_.load(); }

 private:
  std::atomic<HWND> hwnd_{nullptr};
};

// Puts UTF-8 text on the clipboard as CF_UNICODETEXT; true when it is there.
bool CopyTextToClipboard(HWND window, std::string_view utf8);

using LaunchGameFunction = std::function<void(flow::Launcher& window)>;
// `base` with the repaint request (InvalidateRect without erase), the close request (a posted
// WM_CLOSE) and the clipboard copy going through the binding, and with the game launch.
flow::LauncherServices ShellServices(const std::shared_ptr<const WindowBinding>& binding,
                                     LaunchGameFunction launchGame,
                                     flow::LauncherServices base = {});

// The desktop shortcut step, run once after the window is shown and before the first flow.
using ShortcutStep = std::function<void(flow::Launcher& window, const AssetResolver& resolve)>;

struct ShellOptions {
  PainterFactory painter;     // empty: MakeBackgroundPainter
  ShortcutStep shortcutStep;  // empty: none
  // Shows the tray menu owned by the window and returns the chosen id (0 for none). Empty:
  // TrackPopupMenu at the cursor, which waits for the user.
  std::function<UINT(HWND hwnd, HMENU menu)> trackTrayMenu;
  // Opens a link, a folder or a URI with the shell verb "open". Empty: ShellExecuteW.
  std::function<void(const std::string& target)> shellOpen;
  // Asks the system to round the corners of the window being created; true when it will.
  // Empty: the desktop window manager's corner preference.
  std::function<bool(HWND hwnd)> roundCorners;
  // Asks whether to quit although the game runs; true to quit. Empty: ConfirmQuitWhilePlaying,
  // which waits for the user.
  std::function<bool(HWND hwnd)> confirmQuit;
};

// The shell's part of the record. hwnd is set on the window thread before any background
// thread starts and cleared on WM_DESTROY; the tray fields are touched by the tray
// operations, which the flow and the game watcher call from their threads too; everything
// else belongs to the window thread.
class ShellParts final : public flow::NativeParts {
 public:
  std::atomic<HWND> hwnd{nullptr};
  view::Hit hoverHit = view::Hit::None;
  view::Hit focusHit = view::Hit::None;  // the keyboard's mark
  bool mouseLeaveArmed = false;
  bool dwmRounded = false;
  std::mutex trayLock;       // guards the two tray fields
  HICON trayIcon = nullptr;  // loaded on first use
  bool trayIconShown = false;
  view::HitRegions hitRegions;
  std::unique_ptr<WindowPainter> view;
  ShellOptions options;
  view::ClickEffects clickEffects;
  AssetResolver resolveAsset;
  // Released when the window goes, so that late requests from background threads do nothing.
  std::shared_ptr<WindowBinding> binding;
};

// The shell's part of the record, or null when the record has none.
ShellParts* ShellPartsOf(flow::Launcher& window);

// Sends the window to the notification area (or minimises it normally when the icon cannot be
// added). Any thread.
void MinimizeToTray(flow::Launcher& window);
// Removes the tray icon and, when `show`, brings the window back to the foreground. Any thread.
void RestoreFromTray(flow::Launcher& window, bool show);
// The tray icon's menu: "Abrir" restores the window, "Salir" ends the launcher, after asking
// (confirmQuit) while the game runs.
void ShowTrayMenu(flow::Launcher& window);
// The question before "Salir" ends a running game with the launcher: a modal box owned by
// `owner` in the chosen language, OK and Cancel, Cancel the default so that a hurried Enter
// keeps the game. True for OK.
bool ConfirmQuitWhilePlaying(HWND owner);

// The window procedure; the record travels in the window's user data.
LRESULT CALLBACK WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// A picture resource built into `module` under its file name (RT_RCDATA); nothing when absent.
std::optional<std::string> BuiltInResource(HMODULE module, std::string_view name);

// The asset search of the launcher (see ResolveAssetPath) with this executable's resources.
std::filesystem::path ResolveAsset(const flow::Launcher& window, std::string_view name);

// The launcher window over a record made with ShellServices and the same binding.
class LauncherShell {
 public:
  LauncherShell(std::shared_ptr<flow::Launcher> window, std::shared_ptr<WindowBinding> binding,
                ShellOptions options);
  ~LauncherShell();
  LauncherShell(const LauncherShell&) = delete;
  LauncherShell& operator=(const LauncherShell&) = delete;

  // GDI+, the painter and its pictures, the class, the size, the window with its corners,
  // shown, and the timer. False when the window could not be created.
  bool Open();
  // The shortcut step, the first flow, the news thread, the antivirus-panel preview and the
  // status thread.
  void StartWork(const std::vector<std::string>& args);
  // Until the window is destroyed.
  void MessageLoop();
  // Releases the painter and shuts GDI+ down, once; destroys the window first if it still
  // exists.
  void TearDown();
  // All of the above, in order.
  void Run(const std::vector<std::string>& args);

  HWND Hwnd() const { return parts_->hwnd.load(); }
  ShellParts& Parts() const { return *parts_; }
  flow::Launcher& Window() const { return *window_; }

 private:
  std::shared_ptr<flow::Launcher> window_;
  std::shared_ptr<WindowBinding> binding_;
  ShellParts* parts_;
  std::optional<gfx::GdiplusSession> gdiplus_;
  bool tornDown_ = false;
};

// The launcher's window step: the record with the shell's services, the window, the loop.
void RunLauncherWindow(const std::vector<std::string>& args, ShellOptions options,
                       LaunchGameFunction launchGame);

}  // namespace morvane::shell
