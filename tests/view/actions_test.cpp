// What every region does when clicked, which regions show the hand cursor, the browser rule
// and the language change, over a real record whose system side is recorded.
#include "view/actions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/text.h"
#include "startup/settings.h"
#include "tests/support/test_support.h"

namespace morvane::view {
namespace {

namespace fs = std::filesystem;

// Clicks single regions through OnClick and compares what the launcher asked the system to do. A
// real Launcher runs over settings in a temporary folder, while its side effects are lambdas that
// append a line to `calls`, and its repaint service counts in `repaints`. SetUp writes the
// language and link files first, then a test calls Make(), sets the state under `stateLock` and
// clicks with Effects(). The later tests need no window: they check IsInteractive and BrowserUrl
// directly against tables of cases.
class Clicks : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp / "local" / "MorvaneOnline");
    test::WriteFileText(tmp / "local" / "MorvaneOnline" / "language.txt", "en");
    test::WriteFileText(tmp / "launcher" / "links.cfg",
                        "https://web.test/\nhttps://chat.test/invite\n");
  }
  // The language is read and set through free functions rather than through the window, so a
  // choice made in one test would outlive that window. Putting "en" back keeps the tests
  // independent of their order.
  void TearDown() override { startup::SetUiLanguage("en"); }

  // The reference points into the object that `window` owns. A second call in the same test
  // replaces that object, so references from the first call must not be used after it. Only the
  // repaint service is filled in here.
  flow::Launcher& Make() {
    flow::LauncherServices services;
    services.repaint = [this] { ++repaints; };
    window = flow::Launcher::Create(
        std::make_unique<startup::LauncherSettings>(tmp / "launcher", tmp / "local"), services);
    return *window;
  }

  // Each call builds a new set of recorders, but they all append to the same `calls`, so the order
  // of effects is kept across several clicks in one test.
  ClickEffects Effects() {
    ClickEffects e;
    e.openInBrowser = [this](const std::string& url) { calls.push_back("browser " + url); };
    e.shellOpen = [this](const std::string& target) { calls.push_back("shell " + target); };
    // The flag can only hide a folder, never invent one: while it is true, the answer still comes
    // from the disk.
    e.folderExists = [this](const fs::path& folder) { return folderExists && fs::exists(folder); };
    e.minimizeToTray = [this] { calls.push_back("tray"); };
    e.closeWindow = [this] { calls.push_back("close"); };
    e.copyToClipboard = [this](const std::string& text) {
      calls.push_back("copy " + text);
      // Reports a failed copy in every test, which is what lets the clipboard test show that the
      // "copied" mark does not depend on the result.
      return false;
    };
    e.forgetStaticLayer = [this] { calls.push_back("forget"); };
    e.startCheckFlow = [this](bool playAfter) {
      calls.push_back(playAfter ? "flow play" : "flow");
    };
    // Keeps only the file name, since the folder part lies under a temporary path that a table row
    // could not spell out.
    e.requestPlay = [this](const fs::path& exe) {
      calls.push_back("play " + platform::PathToUtf8(exe.filename()));
    };
    return e;
  }

  // Needs Make() first, as it reaches through `window`. It takes `stateLock` itself, so it must
  // not be called from a block that already holds that lock.
  void SetState(flow::LauncherState state) {
    std::lock_guard<std::mutex> hold(window->stateLock);
    window->state = state;
  }

  // Declared before `window` and therefore destroyed after it, so the launcher is released while
  // its folders are still there.
  test::TempDir tmp;
  std::shared_ptr<flow::Launcher> window;
  std::vector<std::string> calls;
  int repaints = 0;
  bool folderExists = true;
};

struct ClickCase {
  // Also becomes the test's name suffix in the suite below, so it must be unique and made of
  // letters and digits only.
  const char* name;
  Hit hit;
  flow::LauncherState state;
  // The effects expected, in order; empty means the click reaches nothing outside the window.
  // "{data}" and "{client}" stand for folders known only once the window exists.
  std::vector<std::string> calls;
  // Repaint requested afterwards (every action but Min and Close).
  bool repaint = true;
};

class ClickTable : public Clicks, public ::testing::WithParamInterface<ClickCase> {};

// Each row gets its own fixture, folder and window, and makes exactly one click.
TEST_P(ClickTable, ActionOfTheRegion) {
  const ClickCase& c = GetParam();
  flow::Launcher& w = Make();
  SetState(c.state);
  OnClick(w, c.hit, Effects());
  std::vector<std::string> expected;
  // Taken by value, so filling in a placeholder leaves the table row as it was. For "shell
  // {client}" the find gives position 6, and the 8 characters from there are replaced by the
  // window's client folder. Only the first occurrence of each placeholder is replaced.
  for (std::string call : c.calls) {
    const std::string data = "{data}";
    if (const auto at = call.find(data); at != std::string::npos) {
      call.replace(at, data.size(), platform::PathToUtf8(w.dataDir));
    }
    const std::string client = "{client}";
    if (const auto at = call.find(client); at != std::string::npos) {
      call.replace(at, client.size(), platform::PathToUtf8(w.clientDir));
    }
    expected.push_back(call);
  }
  EXPECT_EQ(calls, expected);
  // An exact count: even an inert region such as Security, which records no effect, is expected to
  // ask for one repaint, while Min and Close must ask for none.
  EXPECT_EQ(repaints, c.repaint ? 1 : 0);
}

using S = flow::LauncherState;
// Play and Repair get rows for several states because their effect depends on it: Play starts the
// game when Ready, but when Blocked it runs the check, recorded as "flow" and not "flow play". The
// last argument names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Regions, ClickTable,
    ::testing::Values(
        ClickCase{"PlayReady", Hit::Play, S::Ready, {"play Morvane.exe"}},
        ClickCase{"PlayBlockedChecksAgain", Hit::Play, S::Blocked, {"flow"}},
        ClickCase{"PlayChecking", Hit::Play, S::Checking, {}},
        ClickCase{"PlayStarting", Hit::Play, S::Starting, {}},
        ClickCase{"PlayPlaying", Hit::Play, S::Playing, {}},
        ClickCase{"Web", Hit::Web, S::Checking, {"browser https://web.test/"}},
        ClickCase{"Discord", Hit::Discord, S::Checking, {"browser https://chat.test/invite"}},
        ClickCase{"Min", Hit::Min, S::Ready, {"tray"}, false},
        ClickCase{"Close", Hit::Close, S::Ready, {"close"}, false},
        ClickCase{"CloseBlocked", Hit::Close, S::Blocked, {"close"}, false},
        // The game would end with the launcher: the window goes back to the tray instead.
        ClickCase{"ClosePlayingGoesToTheTray", Hit::Close, S::Playing, {"tray"}, false},
        ClickCase{"CloseStartingGoesToTheTray", Hit::Close, S::Starting, {"tray"}, false},
        ClickCase{"SecurityIsInert", Hit::Security, S::Ready, {}},
        ClickCase{"NoneIsInert", Hit::None, S::Ready, {}},
        ClickCase{"SetCardIsInert", Hit::SetCard, S::Ready, {}},
        ClickCase{"AvCardIsInert", Hit::AvCard, S::Ready, {}},
        ClickCase{"RepairReady", Hit::Repair, S::Ready, {"flow"}},
        ClickCase{"RepairBlocked", Hit::Repair, S::Blocked, {"flow"}},
        ClickCase{"RepairChecking", Hit::Repair, S::Checking, {}},
        ClickCase{"Folder", Hit::Folder, S::Checking, {"shell {client}"}},
        ClickCase{"RailNews", Hit::RailNews, S::Checking, {"browser https://web.test/news.php"}},
        ClickCase{"NewsAll", Hit::NewsAll, S::Checking, {"browser https://web.test/news.php"}},
        ClickCase{"RailWiki", Hit::RailWiki, S::Checking, {"browser https://web.test/wiki.php"}},
        ClickCase{"Instagram", Hit::Instagram, S::Checking, {"browser " + InstagramUrl()}},
        ClickCase{"Facebook", Hit::Facebook, S::Checking, {"browser " + FacebookUrl()}},
        ClickCase{"Tiktok", Hit::Tiktok, S::Checking, {"browser " + TiktokUrl()}},
        ClickCase{
            "BuiltInNewsCard", Hit::News2, S::Checking, {"browser https://web.test/news.php"}},
        ClickCase{"AvSecurity", Hit::AvSecurity, S::Blocked, {"shell windowsdefender://threat/"}},
        ClickCase{"AvGuide",
                  Hit::AvGuide,
                  S::Blocked,
                  {"browser https://web.test/downloads.php#defender"}},
        ClickCase{"AvCopy", Hit::AvCopy, S::Blocked, {"copy {data}"}}),
    [](const ::testing::TestParamInfo<ClickCase>& row) { return std::string(row.param.name); });

TEST_F(Clicks, PlayStartsDirectXOnlyWhenItsClientIsThere) {
  flow::Launcher& w = Make();
  SetState(flow::LauncherState::Ready);
  // DirectX is chosen while its client file is missing, so the first click has to fall back to
  // Morvane.exe. The setting is not touched again: once the file exists and its presence has been
  // refreshed, the same choice starts Morvane_DX.exe.
  w.Settings().SetRenderer(true);
  OnClick(w, Hit::Play, Effects());
  test::WriteFileText(w.dxExePath, "dx build");
  w.Settings().RefreshDxClientPresent();
  OnClick(w, Hit::Play, Effects());
  EXPECT_EQ(calls, (std::vector<std::string>{"play Morvane.exe", "play Morvane_DX.exe"}));
}

TEST_F(Clicks, RendererAndIntroSettingsAreWritten) {
  flow::Launcher& w = Make();
  OnClick(w, Hit::SetDx, Effects());  // no DirectX client: nothing
  EXPECT_FALSE(w.Settings().UseDirectX());
  // The refused choice must not reach the disk either, or it would be picked up as the saved
  // renderer.
  EXPECT_FALSE(fs::exists(w.dataDir / "renderer.txt"));
  test::WriteFileText(w.dxExePath, "dx build");
  w.Settings().RefreshDxClientPresent();
  OnClick(w, Hit::SetDx, Effects());
  EXPECT_TRUE(w.Settings().UseDirectX());
  EXPECT_EQ(test::ReadFileText(w.dataDir / "renderer.txt"), "dx");
  OnClick(w, Hit::SetGl, Effects());
  EXPECT_FALSE(w.Settings().UseDirectX());
  EXPECT_EQ(test::ReadFileText(w.dataDir / "renderer.txt"), "gl");
  OnClick(w, Hit::IntroOff, Effects());
  EXPECT_EQ(w.Settings().IntroSetting(), "off");
  EXPECT_EQ(test::ReadFileText(w.dataDir / "intro.txt"), "off");
  OnClick(w, Hit::IntroOn, Effects());
  EXPECT_EQ(w.Settings().IntroSetting(), "on");
  // One repaint for each of the five clicks, including the first one, which changed nothing.
  EXPECT_EQ(repaints, 5);
}

TEST_F(Clicks, PanelFlags) {
  flow::Launcher& w = Make();
  OnClick(w, Hit::Settings, Effects());
  EXPECT_TRUE(w.settingsOpen);
  // Opened by hand on top of the settings panel, to show that AvClose closes only its own panel.
  w.avPanelOpen = true;
  OnClick(w, Hit::AvClose, Effects());
  EXPECT_TRUE(w.settingsOpen);
  EXPECT_FALSE(w.avPanelOpen);
  for (Hit closer : {Hit::SetClose, Hit::Backdrop}) {
    // Both flags are set again on each pass, because the closer before it cleared them.
    w.settingsOpen = true;
    w.avPanelOpen = true;
    OnClick(w, closer, Effects());
    EXPECT_FALSE(w.settingsOpen);
    EXPECT_FALSE(w.avPanelOpen);
  }
  // Repair closes the settings panel before it checks, and only when it can act.
  w.settingsOpen = true;
  // No state has been set yet, so this click meets the window as Make() left it, where Repair
  // cannot act and the panel must stay open.
  OnClick(w, Hit::Repair, Effects());
  EXPECT_TRUE(w.settingsOpen);
  SetState(flow::LauncherState::Blocked);
  OnClick(w, Hit::Repair, Effects());
  EXPECT_FALSE(w.settingsOpen);
}

TEST_F(Clicks, CopyShowsCopiedEvenWhenTheClipboardFailed) {
  flow::Launcher& w = Make();
  OnClick(w, Hit::AvCopy, Effects());
  EXPECT_TRUE(w.pathCopied);
}

TEST_F(Clicks, MissingClientFolderIsNotOpened) {
  flow::Launcher& w = Make();
  // Turns the callback's answer to "no", unlike the Folder row of the table, where the same click
  // opens the client folder.
  folderExists = false;
  OnClick(w, Hit::Folder, Effects());
  EXPECT_TRUE(calls.empty());
}

TEST_F(Clicks, NewsCardsOpenTheirItemsLinkOrTheNewsPage) {
  flow::Launcher& w = Make();
  {
    std::lock_guard<std::mutex> hold(w.stateLock);
    // The fourth field is the link. The first item has its own, the second has none and falls back
    // to the news page, and there is no third item for News2.
    w.newsItems = {{"Patch", "Patch 1.2", "", "https://web.test/news/12"},
                   {"Event", "No link", "", ""}};
  }
  OnClick(w, Hit::News0, Effects());
  OnClick(w, Hit::News1, Effects());
  OnClick(w, Hit::News2, Effects());
  {
    std::lock_guard<std::mutex> hold(w.stateLock);
    w.newsItems = {{"Odd", "Script link", "", "javascript:alert(1)"}};
  }
  OnClick(w, Hit::News0, Effects());
  // Four clicks are made but three entries are expected, so one of them opens nothing; the script
  // link must not appear at all.
  EXPECT_EQ(calls, (std::vector<std::string>{"browser https://web.test/news/12",
                                             "browser https://web.test/news.php",
                                             "browser https://web.test/news.php"}));
}

TEST_F(Clicks, LanguageChangeRewritesTheReadyLineOnly) {
  flow::Launcher& w = Make();
  SetState(flow::LauncherState::Ready);
  {
    std::lock_guard<std::mutex> hold(w.stateLock);
    // The hex escapes are the UTF-8 bytes of the middle dot. An escape swallows every hex digit
    // after it, so the character that follows must not be one; here it is a space.
    w.statusText = "Ready to play \xC2\xB7 system verified";
  }
  // Set by hand so that the check below can see the language change clear it.
  w.snapshotValid = true;
  OnClick(w, Hit::LangEs, Effects());
  EXPECT_EQ(startup::UiLanguage(), "es");
  EXPECT_EQ(test::ReadFileText(w.dataDir / "language.txt"), "es");
  EXPECT_EQ(w.Snapshot().statusText, "Listo para jugar \xC2\xB7 sistema verificado");
  EXPECT_FALSE(w.snapshotValid);
  EXPECT_EQ(calls, (std::vector<std::string>{"forget"}));

  // Any other state keeps its line in the language it was set in.
  SetState(flow::LauncherState::Checking);
  {
    std::lock_guard<std::mutex> hold(w.stateLock);
    w.statusText = "Actualizaci\xC3\xB3n incompleta \xC2\xB7 reintento en 5s (intento 2 de 6)";
  }
  OnClick(w, Hit::LangEn, Effects());
  EXPECT_EQ(startup::UiLanguage(), "en");
  EXPECT_EQ(w.Snapshot().statusText,
            "Actualizaci\xC3\xB3n incompleta \xC2\xB7 reintento en 5s (intento 2 de 6)");
  OnClick(w, Hit::LangAuto, Effects());
  // The setting itself is returned, "auto", not the language it leads to.
  EXPECT_EQ(startup::UiLanguage(), "auto");
  EXPECT_EQ(test::ReadFileText(w.dataDir / "language.txt"), "auto");
}

TEST(IsInteractive, HandCursorOnlyWhereAClickActs) {
  // The bound is a plain number, so a Hit value above 33 is not covered until it is raised. Ready
  // with DirectX present is the case where Play, Repair and SetDx all act, which leaves only the
  // five inert regions.
  for (int v = 0; v <= 33; ++v) {
    const Hit hit = static_cast<Hit>(v);
    const bool inert = hit == Hit::None || hit == Hit::Security || hit == Hit::SetCard ||
                       hit == Hit::Backdrop || hit == Hit::AvCard;
    EXPECT_EQ(IsInteractive(hit, flow::LauncherState::Ready, true), !inert) << v;
  }
  for (S state : {S::Checking, S::Ready, S::Blocked, S::Starting, S::Playing}) {
    const bool acts = state == S::Ready || state == S::Blocked;
    EXPECT_EQ(IsInteractive(Hit::Play, state, true), acts) << flow::StateName(state);
    EXPECT_EQ(IsInteractive(Hit::Repair, state, true), acts) << flow::StateName(state);
    // Close must answer in every state, even while the game runs, when it sends the window to the
    // tray.
    EXPECT_TRUE(IsInteractive(Hit::Close, state, false)) << flow::StateName(state);
  }
  EXPECT_FALSE(IsInteractive(Hit::SetDx, flow::LauncherState::Ready, false));
}

struct UrlCase {
  const char* text;
  const char* opened;  // nullptr: nothing is opened
};

TEST(BrowserUrl, OnlyAbsoluteHttpAndHttps) {
  // The refused rows are blank text, relative paths, other schemes, a user name before the host
  // and a space inside. Accepted text is trimmed, its scheme and host are lowercased and an empty
  // path becomes "/". A valid escape such as "%20" stays, but the lone "%" in "c%2" turns into
  // "%25", giving "c%252".
  const UrlCase cases[] = {
      {"", nullptr},
      {"   ", nullptr},
      {"news.php", nullptr},
      {"/news.php", nullptr},
      {"javascript:alert(1)", nullptr},
      {"file:///C:/Windows/notepad.exe", nullptr},
      {"ftp://web.test/file", nullptr},
      {"windowsdefender://threat/", nullptr},
      {"https://user@web.test/", nullptr},
      {"https://web.test/a b", nullptr},
      {"https://web.test/news.php", "https://web.test/news.php"},
      {"  https://web.test/  ", "https://web.test/"},
      {"HTTPS://Web.Test", "https://web.test/"},
      {"http://web.test:8080/p?q=1#top", "http://web.test:8080/p?q=1#top"},
      {"https://[::1]:8443/x", "https://[::1]:8443/x"},
      // Everything outside the URL characters reaches the shell percent-encoded, so that no
      // quoting of the browser's command line can be broken out of.
      {"https://evil.example/\"--single-argument", "https://evil.example/%22--single-argument"},
      {"https://web.test/<a>^|{b}`", "https://web.test/%3Ca%3E%5E%7C%7Bb%7D%60"},
      {"https://web.test/m\xC3\xBAsica?t\xC3\xAD=\"1\"#\"x\"",
       "https://web.test/m%C3%BAsica?t%C3%AD=%221%22#%22x%22"},
      {"https://web.test/a%20b?c%2", "https://web.test/a%20b?c%252"},
      {"https://web.test/100%/x", "https://web.test/100%25/x"},
      {"https://web.test/p?a=1&b=[2]#x?y/z#w", "https://web.test/p?a=1&b=%5B2%5D#x?y/z%23w"},
      {"https://web.test/keep-._~!$&'()*+,;=:@/", "https://web.test/keep-._~!$&'()*+,;=:@/"},
  };
  for (const UrlCase& c : cases) {
    const std::optional<std::string> url = BrowserUrl(c.text);
    if (c.opened == nullptr) {
      EXPECT_FALSE(url) << c.text << " -> " << url.value_or("");
    } else {
      EXPECT_EQ(url.value_or("<none>"), c.opened) << c.text;
    }
  }
}

}  // namespace
}  // namespace morvane::view
