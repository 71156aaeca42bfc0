// The Windows side of a launch: the token for the game's environment, the splash, the
// job and the game process, the window calls and the game watcher's view of the game.
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "flow/check_flow.h"
#include "flow/launcher.h"
#include "launch/game_launch.h"
#include "launch/game_process_win.h"
#include "launch/intro_player_win.h"
#include "launch/launch_token.h"
#include "platform/text.h"
#include "startup/update_log.h"

namespace morvane::launch {
namespace {

// The running game as the watcher sees it. It owns the kept process handle and the job; closing
// the job (CloseGameHandles, or this object going away) ends whatever still runs in it.
class Win32GameWatch final : public flow::GameWatch {
 public:
  Win32GameWatch(OwnedHandle process, OwnedHandle job, ShellHooks hooks,
                 std::weak_ptr<flow::Launcher> window)
      : process_(std::move(process)),
        job_(std::move(job)),
        hooks_(std::move(hooks)),
        window_(std::move(window)) {}

  bool WaitForGameEnd(std::chrono::milliseconds timeout) override {
    if (!process_.Valid()) {
      return true;
    }
    return WaitForSingleObject(process_.Get(), static_cast<DWORD>(timeout.count())) ==
           WAIT_OBJECT_0;
  }
  void TerminateGame(std::uint32_t exitCode) override {
    if (process_.Valid()) {
      closedByWatcher_ = TerminateProcess(process_.Get(), exitCode) != FALSE;
    }
  }
  void ShowErrorBox(std::string_view caption, std::string_view text) override {
    if (hooks_.showErrorBox) {
      hooks_.showErrorBox(caption, text);
      return;
    }
    const std::wstring wideCaption = platform::Utf8ToWide(caption);
    const std::wstring wideText = platform::Utf8ToWide(text);
    MessageBoxW(static_cast<HWND>(hooks_.window), wideText.c_str(), wideCaption.c_str(),
                MB_OK | MB_ICONERROR);
  }
  void CloseGameHandles() override {
    if (process_.Valid()) {
      startup::WriteLog(GameEndedLogLine(ExitCode(), closedByWatcher_));
    }
    job_.Reset();
    process_.Reset();
  }
  void RestoreFromTray() override {
    if (hooks_.restoreFromTray) {
      hooks_.restoreFromTray();
    }
  }
  void StartNews() override {
    if (const std::shared_ptr<flow::Launcher> w = window_.lock()) {
      w->StartNewsThread();
    }
  }

 private:
  // The game's exit code once it has ended; none while it still runs (a watch that ended on a
  // failed wait) or when the system cannot tell. A terminated game takes a moment to end.
  std::optional<std::uint32_t> ExitCode() const {
    if (WaitForSingleObject(process_.Get(), kEndWaitMs) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.Get(), &code)) {
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(code);
  }

  static constexpr DWORD kEndWaitMs = 2000;
  OwnedHandle process_;
  OwnedHandle job_;
  ShellHooks hooks_;
  std::weak_ptr<flow::Launcher> window_;
  bool closedByWatcher_ = false;
};

class Win32LaunchSteps final : public LaunchSteps {
 public:
  explicit Win32LaunchSteps(const ShellHooks& hooks) : hooks_(hooks) {}

  void MakeLaunchToken() override { token_ = NewLaunchToken(); }
  bool ShowSplash(const std::filesystem::path& image) override {
    splash_ = IntroPlayer::Show(Window(), image);
    return splash_ != nullptr;
  }
  void ShowLauncherWindow(bool show) override {
    if (Window() != nullptr) {
      ShowWindow(Window(), show ? SW_SHOWNORMAL : SW_HIDE);
    }
  }
  bool StartGame(const std::filesystem::path& exe, const std::filesystem::path& folder) override {
    job_ = CreateGameJob();
    process_ = StartGameProcess(exe, folder, job_.Get(), token_);
    if (!process_.Valid()) {
      job_.Reset();
      return false;
    }
    return true;
  }
  void AttachSplash(std::int32_t settleMs) override {
    if (splash_) {
      splash_->Attach(process_.Get(), settleMs);
    }
  }
  void CancelSplash() override {
    if (splash_) {
      splash_->cancelled = true;
    }
  }
  void MinimizeToTray() override {
    if (hooks_.minimizeToTray) {
      hooks_.minimizeToTray();
    }
  }
  void StartWatch(flow::Launcher& w) override {
    w.StartGameWatch(std::make_shared<Win32GameWatch>(std::move(process_), std::move(job_), hooks_,
                                                      w.weak_from_this()));
  }

 private:
  HWND Window() const { return static_cast<HWND>(hooks_.window); }

  const ShellHooks& hooks_;
  std::shared_ptr<IntroPlayer> splash_;
  std::string token_;
  OwnedHandle job_;
  OwnedHandle process_;
};

}  // namespace

void LaunchGame(flow::Launcher& window, const ShellHooks& hooks) {
  Win32LaunchSteps steps(hooks);
  RunLaunch(window, steps, hooks.resolveAsset);
}

}  // namespace morvane::launch
