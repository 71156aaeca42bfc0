#include "launch/game_launch.h"

#include <cstdio>
#include <mutex>
#include <system_error>
#include <utility>

#include "flow/check_flow.h"
#include "flow/launcher.h"
#include "launch/launch_texts.h"
#include "platform/text.h"
#include "startup/settings.h"
#include "updater/av_block.h"

namespace morvane::launch {
namespace {

void SetState(flow::Launcher& w, flow::LauncherState state, std::string text) {
  {
    std::lock_guard<std::mutex> hold(w.stateLock);
    w.state = state;
    w.statusText = std::move(text);
    // A failed start is no detection: it stays Blocked until the next check.
    w.blockedByDetections = false;
  }
  w.Invalidate();
}

bool FileExists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// A step whose failure must not stop the ones after it (the window and tray calls).
template <typename F>
void BestEffort(F&& f) noexcept {
  try {
    f();
  } catch (...) {
  }
}

}  // namespace

std::filesystem::path LaunchExecutable(const flow::Launcher& window) {
  std::lock_guard<std::mutex> hold(window.stateLock);
  return window.launchExePath.empty() ? window.glExePath : window.launchExePath;
}

std::int32_t SplashSettleMs(const std::filesystem::path& exe, const std::filesystem::path& dxExe) {
  // Compared as written, not as the same file: the flow hands over dxExePath itself.
  return exe.native() == dxExe.native() ? kSettleMsDirectX : kSettleMsOpenGl;
}

std::string GameStartedLogLine(const std::filesystem::path& exe, std::uint32_t processId) {
  return platform::FillHoles(texts::kLogGameStarted,
                             {platform::PathToUtf8(exe), std::to_string(processId)});
}

std::string GameStartFailedLogLine(const std::filesystem::path& exe, bool hardened,
                                   std::string_view systemText, std::uint32_t errorCode) {
  return platform::FillHoles(hardened ? texts::kLogStartFailedHardened : texts::kLogStartFailed,
                             {platform::PathToUtf8(exe), systemText, std::to_string(errorCode)});
}

std::string GameNotUnderHardeningLogLine(const std::filesystem::path& exe) {
  return platform::FillHoles(texts::kLogNotUnderHardening, {platform::PathToUtf8(exe)});
}

bool IsCrashExitCode(std::uint32_t exitCode) { return exitCode >= 0xC0000000U; }

std::string GameEndedLogLine(std::optional<std::uint32_t> exitCode, bool closedByWatcher) {
  if (!exitCode) {
    return std::string(texts::kLogGameEndUnknown);
  }
  if (IsCrashExitCode(*exitCode)) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(*exitCode));
    return platform::FillHoles(texts::kLogGameCrashed, {hex});
  }
  return platform::FillHoles(closedByWatcher ? texts::kLogGameClosed : texts::kLogGameEnded,
                             {std::to_string(*exitCode)});
}

void RunLaunch(flow::Launcher& w, LaunchSteps& steps, const AssetResolver& resolve) {
  SetState(w, flow::LauncherState::Starting,
           std::string(texts::kStarting.In(startup::IsSpanish())));

  const std::filesystem::path exe = LaunchExecutable(w);
  bool splash = false;
  bool started = false;
  // No process can come from a file that is not there: no token, no splash, no window flicker,
  // straight to what a vanished executable tells the player.
  const bool present = FileExists(exe);
  if (present) {
    try {
      steps.MakeLaunchToken();

      if (w.Settings().IntroSetting() != "off") {
        const std::filesystem::path image =
            resolve ? resolve(kSplashAsset) : std::filesystem::path();
        splash = steps.ShowSplash(image);
        if (splash) {
          // The splash covers the time until the game's window appears.
          BestEffort([&] { steps.ShowLauncherWindow(false); });
        }
      }
      started = steps.StartGame(exe, w.clientDir);
    } catch (...) {
      // No token or no process: the game does not run, which the branch below reports.
    }
  }

  if (started) {
    if (splash) {
      BestEffort([&] { steps.AttachSplash(SplashSettleMs(exe, w.dxExePath)); });
    }
    {
      std::lock_guard<std::mutex> hold(w.stateLock);
      w.state = flow::LauncherState::Playing;
      w.statusText = texts::kPlaying.In(startup::IsSpanish());
    }
    BestEffort([&] { steps.MinimizeToTray(); });
    w.Invalidate();
    BestEffort([&] { steps.StartWatch(w); });
    return;
  }

  if (splash) {
    BestEffort([&] { steps.CancelSplash(); });
  }
  if (present) {
    BestEffort([&] { steps.ShowLauncherWindow(true); });
  }

  const bool spanish = startup::IsSpanish();
  if (FileExists(exe) && !updater::IsBlockedNow(exe)) {
    SetState(w, flow::LauncherState::Blocked, std::string(texts::kCouldNotStart.In(spanish)));
    return;
  }
  // Missing or unreadable although the flow had just verified it: the antivirus took it.
  const std::string name = platform::PathToUtf8(exe.filename());
  updater::NoteAvBlock(name, texts::kAvDetailLaunchFailed);
  SetState(w, flow::LauncherState::Blocked, flow::DefenderBlockedText(name, spanish));
  w.ShowAvPanel(name);
  // The flow, as it ends, starts a plain check that downloads the file again.
  w.recheckAfterFlow = true;
}

}  // namespace morvane::launch
