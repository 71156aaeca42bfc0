// The check-and-update flow's constants and what the game watcher needs of the running game
// and of the window. The flow itself is Launcher::StartCheckFlow (flow/launcher.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "antibot/anti_bot.h"

namespace morvane::flow {

// At most one launcher self-update check per this interval of uptime.
inline constexpr std::int64_t kSelfUpdateIntervalMs = 1800000;
// A client that stays incomplete is tried this many times in all (passes 0 to 5), with an
// 8-second countdown before each retry that names the coming attempt out of these.
inline constexpr int kIncompleteAttempts = 6;
inline constexpr int kIncompleteLastPass = kIncompleteAttempts - 1;
inline constexpr int kIncompleteCountdownSeconds = 8;
// Files the antivirus keeps blocking: passes 0 to 30, a 20-second countdown before each retry.
inline constexpr int kBlockedLastPass = 30;
inline constexpr int kBlockedCountdownSeconds = 20;
inline constexpr std::chrono::milliseconds kCountdownTick{1000};
// The game watcher's wait between two scans.
inline constexpr std::chrono::milliseconds kGameWaitSlice{4000};
// The exit code a game closed by the watcher ends with.
inline constexpr std::uint32_t kClosedGameExitCode = 1;

// The status line of one countdown second.
std::string IncompleteCountdownText(int secondsLeft, int nextAttempt, bool spanish);
std::string BlockedCountdownText(int secondsLeft, bool spanish);
// "Windows Defender blocked <name> · follow the steps on screen" (or the Spanish form).
std::string DefenderBlockedText(std::string_view name, bool spanish);
// The blocked file's name as the player reads it: the name the bookkeeping notes when no file
// was named reads in the player's language, any other name as it is.
std::string_view ShownBlockedName(std::string_view name, bool spanish);
// The watcher's message after it closed the game: the sentence, two line breaks, then one
// "• <name>  (<reason>)" line per detection.
std::string GameClosedMessage(const std::vector<antibot::Detection>& detections, bool spanish);

// The running game and the window as the game watcher needs them. The game launch makes one
// per launch over the game's process and job handles; every call comes from the watcher thread.
class GameWatch {
 public:
  virtual ~GameWatch() = default;
  // Waits on the game process for at most `timeout`; true once it has ended. Any other outcome
  // (time out, a failed wait) means it still runs.
  virtual bool WaitForGameEnd(std::chrono::milliseconds timeout) = 0;
  // Ends the game process with `exitCode`.
  virtual void TerminateGame(std::uint32_t exitCode) = 0;
  // Shows the modal error message box owned by the launcher window (error icon) and returns when
  // it is dismissed.
  virtual void ShowErrorBox(std::string_view caption, std::string_view text) = 0;
  // Closes the game's job and process handles; both are none afterwards.
  virtual void CloseGameHandles() = 0;
  // Brings the window back from the notification area to the foreground.
  virtual void RestoreFromTray() = 0;
  // Starts the news thread again, so the news are fetched anew.
  virtual void StartNews() = 0;
};

}  // namespace morvane::flow
