// launch/: starting and watching the game, the splash; shell layer, *_win files Windows only.
//
// Starting the game once the check-and-update flow has verified it: the launch token, the
// splash, the game process in its kill-on-close job, the hand-over of the window to the tray
// and the game watcher; and what a failed start tells the player.
//
// For the window shell. `LaunchGame` is what the shell puts into
// `LauncherServices::launchGame`:
//
//   services.launchGame = [hooks](flow::Launcher& w) { launch::LaunchGame(w, hooks); };
//
// It runs on the flow thread and returns once the game runs (state Playing, window in the
// tray, watcher started) or its start failed (state Blocked). The shell's own operations reach
// it as the hooks below, so this folder does not depend on the shell's code.
//
// Layout. The order of the steps and every decision (which executable, the settle time, the
// texts, the antivirus path) are portable (`RunLaunch` over `LaunchSteps`) and tested natively;
// the Windows steps (process, job, splash, window calls) are game_launch_win.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "startup/asset_resolver.h"

namespace morvane::flow {
class Launcher;
}

namespace morvane::launch {

using startup::AssetResolver;

inline constexpr std::string_view kSplashAsset = "splash_logo.png";
// How long the game's window must have been visible before the splash may leave.
inline constexpr std::int32_t kSettleMsDirectX = 3800;
inline constexpr std::int32_t kSettleMsOpenGl = 1000;

// What the launch needs of the window shell. Every member is called from the flow thread or
// the watcher thread, never from the window thread.
struct ShellHooks {
  // The launcher window (an HWND): owner of the watcher's message box, the splash's monitor,
  // hidden while the splash shows and shown again when the start fails. Null: no window (the
  // message box has no owner, the splash goes to the primary monitor).
  void* window = nullptr;
  // shell::MinimizeToTray: tray icon with the playing tooltip, window hidden.
  std::function<void()> minimizeToTray;
  // shell::RestoreFromTray(window, true): tray icon removed, window back in the foreground.
  std::function<void()> restoreFromTray;
  // shell::ResolveAsset, for "splash_logo.png". Empty: no splash.
  AssetResolver resolveAsset;
  // The watcher's modal error box (caption and text UTF-8). Empty: a message box owned by
  // `window` with the error icon. Tests replace it, since a real box waits for a click.
  std::function<void(std::string_view caption, std::string_view text)> showErrorBox;
};

// Starts the game for the window (Windows only). See the header comment.
void LaunchGame(flow::Launcher& window, const ShellHooks& hooks);

// The executable to start: launchExePath, or glExePath when that is empty.
std::filesystem::path LaunchExecutable(const flow::Launcher& window);
// 3800 ms for the DirectX build (the path equal to dxExePath), 1000 ms otherwise.
std::int32_t SplashSettleMs(const std::filesystem::path& exe, const std::filesystem::path& dxExe);

// The log lines of the game's life (updater.log); none carries the launch token.
std::string GameStartedLogLine(const std::filesystem::path& exe, std::uint32_t processId);
// A creation that failed; `hardened` for the first attempt, under the creation hardening.
std::string GameStartFailedLogLine(const std::filesystem::path& exe, bool hardened,
                                   std::string_view systemText, std::uint32_t errorCode);
std::string GameNotUnderHardeningLogLine(const std::filesystem::path& exe);
// The end as the watcher saw it: the exit code (none when the system could not tell), and
// whether the watcher closed the game because of detections.
std::string GameEndedLogLine(std::optional<std::uint32_t> exitCode, bool closedByWatcher);
// An exit code that is an error status (0xC0000000 and above: an access violation, a stack
// overrun, an unhandled exception) rather than a value the game chose: the game crashed.
bool IsCrashExitCode(std::uint32_t exitCode);

// The system side of one launch, in the order RunLaunch calls it.
class LaunchSteps {
 public:
  virtual ~LaunchSteps() = default;
  // Makes a new launch token for this launch; StartGame hands it to the game alone, as
  // "MRV_SESSION" in the game's own environment block.
  virtual void MakeLaunchToken() = 0;
  // Shows the splash over `image`; false when no splash came (the image is unavailable).
  virtual bool ShowSplash(const std::filesystem::path& image) = 0;
  // Hides or shows (normal show) the launcher window.
  virtual void ShowLauncherWindow(bool show) = 0;
  // Creates the job and starts the game in it in `folder`; true when a process exists.
  virtual bool StartGame(const std::filesystem::path& exe, const std::filesystem::path& folder) = 0;
  // Hands the started game to the splash with the settle time.
  virtual void AttachSplash(std::int32_t settleMs) = 0;
  // The start failed: the splash fades out at its next frame.
  virtual void CancelSplash() = 0;
  virtual void MinimizeToTray() = 0;
  // Starts the game watcher on a background thread (Launcher::StartGameWatch).
  virtual void StartWatch(flow::Launcher& window) = 0;
};

// LaunchGame over `steps`. Never throws: a failing step counts as a failed start.
void RunLaunch(flow::Launcher& window, LaunchSteps& steps, const AssetResolver& resolve);

}  // namespace morvane::launch
