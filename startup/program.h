// startup/: process entry, relocation, settings, version and log; core layer, portable.
//
// The process entry of the launcher: hand-over to the installed copy, the process-access
// hardening, the single-instance lock, then the launcher window; and the launcher's
// command-line arguments.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::startup {

inline constexpr std::string_view kLauncherExeName = "MorvaneLauncher.exe";
inline constexpr std::string_view kSelfUpdatedArgument = "--self-updated";
inline constexpr std::string_view kPreviewDefenderHelpArgument = "--preview-defender-help";
inline constexpr std::string_view kMutexName = "Global\\Morvane_Launcher_Singleton";
// How long the single-instance lock is waited for: a pure test normally; after a self-update
// the previous launcher may still be closing its window.
inline constexpr std::chrono::milliseconds kLockWait{0};
inline constexpr std::chrono::milliseconds kSelfUpdatedLockWait{15000};

inline constexpr int kExitOk = 0;
inline constexpr int kExitAlreadyRunning = 1;

// Whether any argument equals `argument` exactly (case-sensitive).
bool HasArgument(const std::vector<std::string>& args, std::string_view argument);

// Program.SelfUpdated: set once by Main before any other thread exists; the window's
// self-update step reads and clears it from a background thread.
void SetSelfUpdated(bool value) noexcept;
bool SelfUpdated() noexcept;
// Returns the flag and clears it, as one step.
bool TakeSelfUpdated() noexcept;

// The window step: constructs the launcher window and runs it until it is destroyed.
using WindowStep = std::function<void(const std::vector<std::string>& args)>;

// The steps Main takes, each replaceable for tests.
struct MainSteps {
  // Hands over to the installed copy; true when this process must end (exit code 0).
  std::function<bool(const std::vector<std::string>& args)> relocate;
  // Applies the process-access hardening to this process.
  std::function<void()> harden;
  WindowStep runWindow;
  // Shows the modal warning message (caption, text).
  std::function<void(std::string_view caption, std::string_view text)> showWarning;
};

// The real steps, with `runWindow` as the window step.
MainSteps DefaultMainSteps(WindowStep runWindow);

// Program.Main: returns the process exit code, 0 or 1. `args` are the command-line arguments
// without the program name. An exception from the window step leaves Main after the lock
// handle has been closed.
int Main(const std::vector<std::string>& args, const MainSteps& steps);
int Main(const std::vector<std::string>& args, WindowStep runWindow);

}  // namespace morvane::startup
