// The line the launcher window writes to its log whenever the screen state, the open panel or
// the language of its texts changes ("ventana: estado=Ready panel=none idioma=en"), so that a
// reader of the log, and the end-to-end test, can follow what the player saw. Portable.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "window/launcher_state.h"

namespace morvane::window {

enum class OpenPanel : int { None, Settings, Antivirus };

struct ScreenState {
  LauncherState state = LauncherState::Checking;
  OpenPanel panel = OpenPanel::None;
  bool spanish = false;
  friend bool operator==(const ScreenState&, const ScreenState&) = default;
};

// What the record shows now: the antivirus panel wins when both panel flags are set, as it
// does on screen.
ScreenState ScreenStateOf(const LauncherWindow& window);
std::string ScreenStateLine(const ScreenState& screen);

// Writes the line when the screen differs from the one last written. Any thread, never while
// the record's stateLock is held (the repaint request's rule).
class ScreenStateLog {
 public:
  // Writes a line to the log of a data folder. Empty: the process's update log, pointed at that
  // folder first (the window's first lines come before the flow's first step points it there).
  using Writer = std::function<void(const std::filesystem::path& dataDir, std::string_view line)>;
  explicit ScreenStateLog(Writer write = {});
  void Note(const LauncherWindow& window);

 private:
  Writer write_;
  std::mutex lock_;
  std::optional<ScreenState> written_;  // guarded by lock_
};

}  // namespace morvane::window
