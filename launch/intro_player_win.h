// The splash logo (Windows only): a layered, topmost tool window of class "MorvaneIntro" in the
// middle of the launcher's monitor that fades in, waits until the game's own window is really
// on screen, hands the foreground to the game and fades out. It runs on a thread of its own
// with its own message loop; its timing is IntroTimeline's. Needs GDI+ started by the window
// before Show.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace morvane::launch {

inline constexpr wchar_t kIntroClassName[] = L"MorvaneIntro";
inline constexpr wchar_t kIntroTitle[] = L"Morvane Online";
// The game's main window class; compared exactly.
inline constexpr wchar_t kGameWindowClass[] = L"morvane";

class IntroPlayer {
  struct ConstructionKey {};

 public:
  // A splash over `image` whose thread has started, or none when the path is empty or no file
  // is there. `owner` (the launcher window, or null) only chooses the monitor.
  static std::shared_ptr<IntroPlayer> Show(HWND owner, const std::filesystem::path& image);

  IntroPlayer(ConstructionKey, HWND owner, std::filesystem::path image);
  ~IntroPlayer();
  IntroPlayer(const IntroPlayer&) = delete;
  IntroPlayer& operator=(const IntroPlayer&) = delete;

  // Hands over the started game and its settle time, and lets the game take the foreground.
  // The splash keeps a handle of its own, so the caller may close `gameProcess` at any time.
  // Failures are ignored.
  void Attach(HANDLE gameProcess, std::int32_t settleMs);

  // Set by the launch when the game's start failed: the fade-out begins at the next frame.
  std::atomic<bool> cancelled{false};

  // Waits until the splash thread has ended; true when it has.
  bool WaitUntilGone(std::chrono::milliseconds timeout) const;

 private:
  struct Run;
  void ThreadBody();

  const HWND owner_;
  const std::filesystem::path image_;
  std::atomic<HANDLE> game_{nullptr};
  std::atomic<std::int32_t> settleMs_{1000};
  HANDLE finished_ = nullptr;  // manual-reset event, set when the thread ends
};

}  // namespace morvane::launch
