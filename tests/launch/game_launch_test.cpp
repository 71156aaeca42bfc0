#include "launch/game_launch.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "launch/launch_token.h"
#include "tests/launch/launch_test_support.h"
#include "updater/av_block.h"

namespace morvane::launch {
namespace {

using flow::LauncherState;
using test_support::LaunchFixture;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// Records the launch's calls; what the system answers is set by the test.
class FakeSteps final : public LaunchSteps {
 public:
  explicit FakeSteps(flow::Launcher& w) : w_(w) {}

  void MakeLaunchToken() override {
    const flow::LauncherSnapshot s = w_.Snapshot();
    stateAtToken = s.state;
    textAtToken = s.statusText;
    Note("token");
    if (tokenFails) {
      throw std::runtime_error("no random generator");
    }
  }
  bool ShowSplash(const fs::path& image) override {
    Note("splash " + platform::PathToUtf8(image.filename()));
    return splashComes;
  }
  void ShowLauncherWindow(bool show) override { Note(show ? "show window" : "hide window"); }
  bool StartGame(const fs::path& exe, const fs::path& folder) override {
    Note("start " + platform::PathToUtf8(exe.filename()));
    startedIn = folder;
    return gameStarts;
  }
  void AttachSplash(std::int32_t settleMs) override { Note("attach " + std::to_string(settleMs)); }
  void CancelSplash() override { Note("cancel splash"); }
  void MinimizeToTray() override { Note("tray"); }
  void StartWatch(flow::Launcher&) override { Note("watch"); }

  bool splashComes = true;
  bool gameStarts = true;
  bool tokenFails = false;
  Strings calls;
  fs::path startedIn;
  LauncherState stateAtToken = LauncherState::Checking;
  std::string textAtToken;

 private:
  void Note(std::string call) { calls.push_back(std::move(call)); }
  flow::Launcher& w_;
};

fs::path ResolveSplash(std::string_view name) { return fs::path("assets") / std::string(name); }

class RunLaunchTest : public LaunchFixture {
 protected:
  void SetUp() override {
    LaunchFixture::SetUp();
    updater::ClearLastBlockedFile();
  }
  void TearDown() override {
    updater::ClearLastBlockedFile();
    LaunchFixture::TearDown();
  }
  void PutClient(const fs::path& exe) {
    fs::create_directories(exe.parent_path());
    test::WriteFileText(exe, "the game itself");
  }
};

TEST_F(RunLaunchTest, StartedGameGoesToTheTrayWithTheWatcher) {
  struct Case {
    std::string name;
    bool dx;           // Play chose the DirectX build
    bool introOff;     // intro.txt says "off"
    bool splashComes;  // the splash image is there
    Strings calls;
  };
  const Case cases[] = {
      {"opengl build with the splash",
       false,
       false,
       true,
       {"token", "splash splash_logo.png", "hide window", "start Morvane.exe", "attach 1000",
        "tray", "watch"}},
      {"directx build with the splash",
       true,
       false,
       true,
       {"token", "splash splash_logo.png", "hide window", "start Morvane_DX.exe", "attach 3800",
        "tray", "watch"}},
      // The window stays visible until it goes to the tray.
      {"intro off", false, true, true, {"token", "start Morvane.exe", "tray", "watch"}},
      {"splash image unavailable",
       false,
       false,
       false,
       {"token", "splash splash_logo.png", "start Morvane.exe", "tray", "watch"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    flow::Launcher& w = MakeReady();
    w.Settings().SetIntro(c.introOff ? "off" : "on");
    PutClient(w.glExePath);
    PutClient(w.dxExePath);
    {
      std::lock_guard<std::mutex> hold(w.stateLock);
      w.launchExePath = c.dx ? w.dxExePath : w.glExePath;
    }
    FakeSteps steps(w);
    steps.splashComes = c.splashComes;
    RunLaunch(w, steps, ResolveSplash);
    EXPECT_EQ(steps.calls, c.calls);
    EXPECT_EQ(steps.stateAtToken, LauncherState::Starting);
    EXPECT_EQ(steps.textAtToken, "Starting Morvane Online...");
    EXPECT_EQ(steps.startedIn, w.clientDir);
    EXPECT_EQ(w.Snapshot().state, LauncherState::Playing);
    EXPECT_EQ(w.Snapshot().statusText,
              "Playing \xE2\x80\x94 launcher in the system tray (monitoring active).");
    EXPECT_FALSE(w.recheckAfterFlow.load());
    w.Settings().SetIntro("on");
  }
}

TEST_F(RunLaunchTest, NoChosenExecutableStartsTheOpenGlBuild) {
  flow::Launcher& w = MakeReady();
  PutClient(w.glExePath);
  FakeSteps steps(w);
  RunLaunch(w, steps, ResolveSplash);
  EXPECT_EQ(steps.calls[3], "start Morvane.exe");
  EXPECT_EQ(steps.calls[4], "attach 1000");
}

TEST(SplashSettle, OnlyTheDirectXPathGetsTheLongerTime) {
  const fs::path dx = fs::path("client") / "Morvane_DX.exe";
  EXPECT_EQ(SplashSettleMs(dx, dx), 3800);
  // renderer "dx" without the DirectX build: Play chose the OpenGL one.
  EXPECT_EQ(SplashSettleMs(fs::path("client") / "Morvane.exe", dx), 1000);
}

TEST_F(RunLaunchTest, FailedStartOfAPresentClientSaysSoAndNothingElse) {
  flow::Launcher& w = MakeReady();
  PutClient(w.glExePath);
  FakeSteps steps(w);
  steps.gameStarts = false;
  RunLaunch(w, steps, ResolveSplash);
  EXPECT_EQ(steps.calls, (Strings{"token", "splash splash_logo.png", "hide window",
                                  "start Morvane.exe", "cancel splash", "show window"}));
  EXPECT_EQ(w.Snapshot().state, LauncherState::Blocked);
  EXPECT_EQ(w.Snapshot().statusText, "The client could not be started.");
  EXPECT_FALSE(w.avPanelOpen.load());
  EXPECT_FALSE(w.recheckAfterFlow.load());
  EXPECT_EQ(updater::LastBlockedFile(), "");
  EXPECT_EQ(LogText().find("ANTIVIRUS"), std::string::npos);
}

TEST_F(RunLaunchTest, VanishedClientIsAnAntivirusBlock) {
  flow::Launcher& w = MakeReady();
  startup::SetUiLanguage("es");  // after the record read language.txt
  FakeSteps steps(w);
  steps.gameStarts = false;
  RunLaunch(w, steps, ResolveSplash);
  EXPECT_EQ(w.Snapshot().state, LauncherState::Blocked);
  EXPECT_EQ(w.Snapshot().statusText,
            "Windows Defender bloque\xC3\xB3 Morvane.exe \xC2\xB7 sigue los pasos en pantalla");
  EXPECT_TRUE(w.avPanelOpen.load());
  EXPECT_EQ(w.Snapshot().blockedFileName, "Morvane.exe");
  EXPECT_EQ(copied, (Strings{platform::PathToUtf8(w.dataDir)}));
  EXPECT_TRUE(w.recheckAfterFlow.load());
  EXPECT_EQ(updater::LastBlockedFile(), "Morvane.exe");
  EXPECT_NE(LogText().find("ANTIVIRUS bloqueo Morvane.exe: launch failed"), std::string::npos);
}

TEST_F(RunLaunchTest, GoneExecutableStartsNothingAndIsAnAntivirusBlock) {
  flow::Launcher& w = MakeReady();
  FakeSteps steps(w);
  RunLaunch(w, steps, ResolveSplash);
  // No token, no splash, no process, and the window never left the screen.
  EXPECT_EQ(steps.calls, Strings{});
  EXPECT_EQ(w.Snapshot().statusText,
            "Windows Defender blocked Morvane.exe \xC2\xB7 follow the steps on screen");
  EXPECT_TRUE(w.recheckAfterFlow.load());
}

TEST_F(RunLaunchTest, NoLaunchTokenMeansNoGame) {
  flow::Launcher& w = MakeReady();
  PutClient(w.glExePath);
  FakeSteps steps(w);
  steps.tokenFails = true;
  RunLaunch(w, steps, ResolveSplash);
  EXPECT_EQ(steps.calls, (Strings{"token", "show window"}));
  EXPECT_EQ(w.Snapshot().statusText, "The client could not be started.");
}

// Play, the quick re-verification, and a client that the antivirus takes away in between:
// the launch fails, the panel opens once and the flow ends with a plain check.
TEST_F(RunLaunchTest, ClientVanishingAfterVerificationEndsWithAPlainCheck) {
  launch = [](flow::Launcher& w) {
    FakeSteps steps(w);
    steps.gameStarts = false;  // what creating a process from a missing file gives
    RunLaunch(w, steps, ResolveSplash);
  };
  flow::Launcher& w = MakeReady();
  PutClient(w.glExePath);
  onCheck = [&w] {
    std::error_code ec;
    fs::remove(w.glExePath, ec);
  };
  w.RequestPlay(w.glExePath);
  ASSERT_TRUE(w.WaitForBackgroundWork(std::chrono::seconds(30)));
  EXPECT_EQ(launches, 1);
  EXPECT_EQ(runs, 1);    // the plain check after the failed launch updates again
  EXPECT_EQ(checks, 2);  // the Play pass and the plain one
  EXPECT_TRUE(w.avNoticeShown.load());
  EXPECT_EQ(copied.size(), 1u);
  EXPECT_FALSE(w.recheckAfterFlow.load());

  // A second failed launch changes only the status line.
  PutClient(w.glExePath);
  w.RequestPlay(w.glExePath);
  ASSERT_TRUE(w.WaitForBackgroundWork(std::chrono::seconds(30)));
  EXPECT_EQ(launches, 2);
  EXPECT_EQ(copied.size(), 1u);
}

// Play over a Morvane.exe removed since the check (the held files let go): the launch names it
// with the antivirus text, and the plain check after the flow downloads it again.
TEST_F(RunLaunchTest, PlayOverAGoneExecutableEndsWithAPlainCheck) {
  launch = [](flow::Launcher& w) {
    FakeSteps steps(w);
    RunLaunch(w, steps, ResolveSplash);
    EXPECT_EQ(steps.calls, Strings{});
  };
  flow::Launcher& w = MakeReady();
  w.RequestPlay(w.glExePath);
  ASSERT_TRUE(w.WaitForBackgroundWork(std::chrono::seconds(30)));
  EXPECT_EQ(launches, 1);
  EXPECT_EQ(runs, 1);  // the plain check after the Play flow
  EXPECT_TRUE(w.avNoticeShown.load());
  EXPECT_EQ(w.Snapshot().blockedFileName, "Morvane.exe");
  EXPECT_NE(LogText().find("ANTIVIRUS bloqueo Morvane.exe: launch failed"), std::string::npos);
  EXPECT_FALSE(w.recheckAfterFlow.load());
}

// A game that cannot be started (an empty or foreign Morvane.exe) stays Blocked through the idle
// re-scans, though the quick Play path left every security row true; the next check decides.
TEST_F(RunLaunchTest, FailedStartStaysBlockedUntilTheNextCheck) {
  launch = [](flow::Launcher& w) {
    FakeSteps steps(w);
    steps.gameStarts = false;
    RunLaunch(w, steps, ResolveSplash);
  };
  flow::Launcher& w = MakeReady();
  PutClient(w.glExePath);
  w.RequestPlay(w.glExePath);
  ASSERT_TRUE(w.WaitForBackgroundWork(std::chrono::seconds(30)));
  ASSERT_EQ(w.Snapshot().statusText, "The client could not be started.");
  ASSERT_EQ(w.Snapshot().securityRowOk, (flow::SecurityRows{true, true, true, true}));
  for (int tick = 0; tick < 3; ++tick) {
    w.RescanAntiBot();
  }
  EXPECT_EQ(w.Snapshot().state, LauncherState::Blocked);
  EXPECT_EQ(w.Snapshot().statusText, "The client could not be started.");

  ASSERT_TRUE(w.StartCheckFlow(false));  // Play or Repair while Blocked
  ASSERT_TRUE(w.WaitForBackgroundWork(std::chrono::seconds(30)));
  EXPECT_EQ(w.Snapshot().state, LauncherState::Ready);
}

TEST(GameLog, TheEndSaysHowTheGameEnded) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> exitCode;
    bool closedByWatcher;
    std::string line;
  };
  const Case cases[] = {
      {"ordinary end", 0u, false, "juego terminado: codigo de salida 0"},
      {"the client refused its token", 3u, false, "juego terminado: codigo de salida 3"},
      {"closed for detections", 1u, true, "juego cerrado por el anti-bot: codigo de salida 1"},
      {"access violation", 0xC0000005u, false,
       "juego terminado por un fallo: codigo de salida 0xC0000005"},
      // A crash is a crash even when it came while the watcher was closing the game.
      {"stack overrun", 0xC0000409u, true,
       "juego terminado por un fallo: codigo de salida 0xC0000409"},
      {"the largest code the game may choose", 0xBFFFFFFFu, false,
       "juego terminado: codigo de salida 3221225471"},
      {"the system could not tell", std::nullopt, false,
       "juego terminado: codigo de salida desconocido"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GameEndedLogLine(c.exitCode, c.closedByWatcher), c.line);
  }
}

TEST(GameLog, TheStartNamesThePathAndTheSystemsReason) {
  const fs::path exe = platform::PathFromUtf8(
      "C:/Users/Ana Mar\xC3\xAD"
      "a/client/Morvane.exe");
  const std::string shown = platform::PathToUtf8(exe);
  EXPECT_EQ(GameStartedLogLine(exe, 4242), "juego iniciado: " + shown + " (pid 4242)");
  EXPECT_EQ(GameStartFailedLogLine(exe, false, "%1 is not a valid Win32 application", 193),
            "no se pudo iniciar " + shown + ": %1 is not a valid Win32 application (193)");
  EXPECT_EQ(GameStartFailedLogLine(exe, true, "Access is denied", 5),
            "no se pudo iniciar " + shown + " con la proteccion de inicio: Access is denied (5)");
  EXPECT_EQ(GameNotUnderHardeningLogLine(exe),
            shown + " no arranco con la proteccion de inicio; se inicia sin ella");
}

TEST(LaunchToken, FreshAndWellFormed) {
  const std::string a = NewLaunchToken();
  const std::string b = NewLaunchToken();
  EXPECT_TRUE(IsWellFormedLaunchToken(a)) << a;
  EXPECT_NE(a, b);
  const std::string wrong[] = {"", std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'),
                               std::string(63, '0') + "g"};
  for (const std::string& t : wrong) {
    EXPECT_FALSE(IsWellFormedLaunchToken(t)) << t;
  }
}

// Each of the 64 digits carries its own four random bits: a token with half the randomness
// spread over the same digits (a digit repeated, half of them fixed, one half copied into the
// other) is well-formed and fresh, and only shows when tokens are compared digit by digit. Over
// 64 tokens two independent digits agree every time with odds of 16^-64.
TEST(LaunchToken, EveryDigitIsRandomOnItsOwn) {
  std::vector<std::string> tokens;
  for (int i = 0; i < 64; ++i) {
    tokens.push_back(NewLaunchToken());
    ASSERT_TRUE(IsWellFormedLaunchToken(tokens.back())) << tokens.back();
  }
  const std::size_t digits = kTokenBytes * 2;
  for (std::size_t p = 0; p < digits; ++p) {
    bool varies = false;
    for (const std::string& t : tokens) varies = varies || t[p] != tokens[0][p];
    EXPECT_TRUE(varies) << "digit " << p << " is the same in every token";
    for (std::size_t q = p + 1; q < digits; ++q) {
      bool differ = false;
      for (const std::string& t : tokens) differ = differ || t[p] != t[q];
      EXPECT_TRUE(differ) << "digits " << p << " and " << q << " agree in every token";
    }
  }
}

}  // namespace
}  // namespace morvane::launch
