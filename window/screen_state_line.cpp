/*
 * Condenses the window record into state, open panel and language, and logs that as one line when
 * it differs from the last one written. Note takes the snapshot, compares it and calls the writer,
 * all under the log's own lock.
 */
#include "window/screen_state_line.h"

#include <utility>

#include "platform/text.h"
#include "startup/settings.h"
#include "startup/update_log.h"
#include "window/window_texts.h"

namespace morvane::window {

ScreenState ScreenStateOf(const LauncherWindow& window) {
  ScreenState screen;
  {
    // A std::mutex cannot be taken twice by one thread, so callers must not already hold
    // stateLock.
    std::lock_guard<std::mutex> hold(window.stateLock);
    screen.state = window.state;
  }
  screen.panel = window.avPanelOpen    ? OpenPanel::Antivirus
                 : window.settingsOpen ? OpenPanel::Settings
                                       : OpenPanel::None;
  screen.spanish = startup::IsSpanish();
  return screen;
}

std::string ScreenStateLine(const ScreenState& screen) {
  std::string_view panel = texts::kPanelNone;
  if (screen.panel == OpenPanel::Settings) panel = texts::kPanelSettings;
  if (screen.panel == OpenPanel::Antivirus) panel = texts::kPanelAntivirus;
  return platform::FillHoles(texts::kScreenStateLine,
                             {StateName(screen.state), panel,
                              screen.spanish ? texts::kLanguageSpanish : texts::kLanguageEnglish});
}

ScreenStateLog::ScreenStateLog(Writer write) : write_(std::move(write)) {
  if (!write_) {
    write_ = [](const std::filesystem::path& dataDir, std::string_view line) {
      startup::SetLogFolder(dataDir);
      startup::WriteLog(line);
    };
  }
}

// The record is read under this object's lock, so that two threads noting at once write their
// lines in the order the screen went through.
void ScreenStateLog::Note(const LauncherWindow& window) {
  std::lock_guard<std::mutex> hold(lock_);
  const ScreenState now = ScreenStateOf(window);
  // An optional without a value equals no screen, so the first call writes a line.
  if (written_ == now) {
    return;
  }
  written_ = now;
  // The writer runs with lock_ held and so must not call Note on this object.
  write_(window.dataDir, ScreenStateLine(now));
}

}  // namespace morvane::window
