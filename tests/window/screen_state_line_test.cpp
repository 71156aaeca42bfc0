// The window's state line: its text for each state, panel and language, and that it is written
// once per change of what the window shows, not once per repaint.
#include "window/screen_state_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup/settings.h"
#include "startup/update_log.h"
#include "tests/support/test_support.h"

namespace morvane::window {
namespace {

TEST(ScreenStateLine, NamesStatePanelAndLanguage) {
  // The last value of each ScreenState selects the language: false reads idioma=en, true reads
  // idioma=es.
  struct Row {
    ScreenState screen;
    const char* line;
  };
  const Row rows[] = {
      {{LauncherState::Ready, OpenPanel::None, false},
       "ventana: estado=Ready panel=none idioma=en"},
      {{LauncherState::Checking, OpenPanel::Settings, true},
       "ventana: estado=Checking panel=settings idioma=es"},
      {{LauncherState::Blocked, OpenPanel::Antivirus, false},
       "ventana: estado=Blocked panel=antivirus idioma=en"},
      {{LauncherState::Playing, OpenPanel::None, false},
       "ventana: estado=Playing panel=none idioma=en"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ScreenStateLine(row.screen), row.line);
  }
}

class ScreenStateLogTest : public ::testing::Test {
 protected:
  // The UI language is set through a free function, not on the record, so it would carry over into
  // later tests if it were not put back here.
  void TearDown() override { startup::SetUiLanguage("auto"); }

  void Set(LauncherState state) {
    std::lock_guard<std::mutex> hold(record->stateLock);
    record->state = state;
  }

  // Declaration order matters: tmp must exist before record, whose initializer builds its paths
  // from it, and it is destroyed after record and log.
  test::TempDir tmp;
  std::shared_ptr<LauncherWindow> record = [this] {
    auto settings = std::make_unique<startup::LauncherSettings>(
        tmp / "launcher", startup::LauncherSettings::ExplicitDataDir{tmp / "data"});
    return LauncherWindow::Create(std::move(settings));
  }();
  std::vector<std::string> lines;
  // The lambda stands in for the log's file writer. It collects each line in memory and checks
  // that the line is meant for this record's data folder.
  ScreenStateLog log{[this](const std::filesystem::path& dataDir, std::string_view line) {
    EXPECT_EQ(dataDir, record->dataDir);
    lines.emplace_back(line);
  }};
};

TEST_F(ScreenStateLogTest, OneLinePerChangeOfWhatTheWindowShows) {
  startup::SetUiLanguage("en");
  // The first call writes a line although nothing has changed yet, and it shows Checking, the
  // state the record has without any Set.
  log.Note(*record);
  log.Note(*record);  // a repaint with nothing new
  Set(LauncherState::Ready);
  log.Note(*record);
  record->settingsOpen = true;
  log.Note(*record);
  // Both flags: the antivirus panel is the one on screen.
  record->avPanelOpen = true;
  log.Note(*record);
  // Both flags and the language change before the next Note, so together they produce one line.
  record->settingsOpen = false;
  record->avPanelOpen = false;
  startup::SetUiLanguage("es");
  log.Note(*record);
  log.Note(*record);
  // Seven calls to Note leave five lines: the second and the last call found nothing new.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "ventana: estado=Checking panel=none idioma=en",
                       "ventana: estado=Ready panel=none idioma=en",
                       "ventana: estado=Ready panel=settings idioma=en",
                       "ventana: estado=Ready panel=antivirus idioma=en",
                       "ventana: estado=Ready panel=none idioma=es",
                   }));
}

// The window's first line comes before any flow pointed the log at the data folder.
TEST(ScreenStateLogFile, FirstLineReachesTheRecordsDataFolder) {
  test::TempDir tmp;
  auto record = LauncherWindow::Create(std::make_unique<startup::LauncherSettings>(
      tmp / "launcher", startup::LauncherSettings::ExplicitDataDir{tmp / "data"}));
  // Pointing the log at another folder first means the line can only be found below if Note
  // directs it to the record's own folder.
  startup::SetLogFolder(tmp / "elsewhere");
  startup::SetUiLanguage("en");
  ScreenStateLog log;
  log.Note(*record);
  startup::SetUiLanguage("auto");
  const std::string text = test::ReadFileText(record->dataDir / "updater.log");
  // A substring search leaves room for what the log puts before the text, while the two leading
  // spaces and the CR LF are still checked.
  EXPECT_NE(text.find("  ventana: estado=Checking panel=none idioma=en\r\n"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace morvane::window
