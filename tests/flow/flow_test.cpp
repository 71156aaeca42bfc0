// The check-and-update flow against the in-process update server with real client files, real
// update runs and real integrity checks; pauses, the clock, the anti-bot monitor, the launcher
// self-update and the game launch are the test's.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "flow/check_flow.h"
#include "flow/flow_texts.h"
#include "integrity/integrity_check.h"
#include "selfupdate/self_update.h"
#include "startup/version.h"
#include "tests/flow/flow_test_support.h"
#include "updater/av_block.h"

namespace morvane::flow {
namespace {

using test_support::Change;
using test_support::FlowFixture;
namespace fs = std::filesystem;

constexpr std::string_view kVerifying = "Verifying security...";
constexpr std::string_view kCheckingLauncher = "Checking launcher updates...";
constexpr std::string_view kReady = "Ready to play \xC2\xB7 system verified";
constexpr std::string_view kResuming = "Resuming update...";
constexpr std::string_view kDebugger = "A debugger was detected. Close it and retry.";
constexpr std::string_view kAntiBot = "Disallowed software detected (anti-bot).";

int CountLines(const fs::path& log, std::string_view needle) {
  std::error_code ec;
  if (!fs::exists(log, ec)) {
    return 0;
  }
  const std::string text = test::ReadFileText(log);
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

std::vector<std::string> Strings(std::initializer_list<std::string_view> list) {
  return std::vector<std::string>(list.begin(), list.end());
}

// --- one pass, one verdict -------------------------------------------------------------

struct OnePassCase {
  const char* name;
  bool serveRelease;
  bool debugger;
  std::vector<antibot::Detection> detections;
  LauncherState state;
  std::string text;  // empty: the integrity check's own message for the folders
  SecurityRows rows;
};

class OnePass : public FlowFixture, public ::testing::WithParamInterface<OnePassCase> {};

TEST_P(OnePass, EndsWithTheVerdictOfItsFirstPass) {
  const OnePassCase& c = GetParam();
  if (c.serveRelease) {
    PublishRelease();
  }
  antiBot->debugger = c.debugger;
  antiBot->SetDetections(c.detections);
  Launcher& w = Make();
  RunFlow();

  std::string expected = c.text;
  if (expected.empty()) {
    expected = integrity::CheckIntegrity(w.clientDir, w.manifestPath, w.signaturePath,
                                         test_support::TestKey().publicKeySpki)
                   .message;
    ASSERT_FALSE(expected.empty());
  }
  const LauncherSnapshot s = w.Snapshot();
  EXPECT_EQ(s.state, c.state);
  EXPECT_EQ(s.statusText, expected);
  EXPECT_EQ(s.securityRowOk, c.rows);
  EXPECT_EQ(s.detectionLines, antibot::DetectionLines(c.detections, false));
  EXPECT_EQ(s.progress, 0.0);
  // No retry: one update run, one check, no countdown.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(Sleeps().empty());
  EXPECT_EQ(w.flowRunning, 0);
  EXPECT_EQ(FlowTexts(), Strings({kVerifying, kCheckingLauncher, expected}));
  // Every state before the verdict is Checking.
  const std::vector<Change> changes = recorder.Changes();
  ASSERT_FALSE(changes.empty());
  for (std::size_t i = 0; i + 1 < changes.size(); ++i) {
    EXPECT_EQ(changes[i].state, LauncherState::Checking) << changes[i].text;
  }
  EXPECT_EQ(changes.back(), (Change{c.state, expected}));
  // What verified stays held open, what failed is let go.
  EXPECT_EQ(w.HeldFileCount(),
            s.securityRowOk[kRowIntegrity] ? 2 + test_support::ReleaseFiles().size() : 0u);
}

TEST_F(FlowFixture, AStartWithACurrentClientReadsEveryFileOnce) {
  PublishRelease();
  Launcher& w = Make();
  RunFlow();  // the install: every file downloaded, none found current
  EXPECT_EQ(heldFromRuns, 0u);
  EXPECT_EQ(heldDigestsOffered, 0u);
  RunFlow();
  // Every file the run found current is held from then on, and the check takes the run's
  // digest of each instead of reading it again.
  EXPECT_EQ(heldFromRuns, test_support::ReleaseFiles().size());
  EXPECT_EQ(heldDigestsOffered, test_support::ReleaseFiles().size());
  EXPECT_EQ(w.HeldFileCount(), 2 + test_support::ReleaseFiles().size());
  EXPECT_EQ(FlowTexts().back(), std::string(kReady));
}

const antibot::Detection kClicker{"AutoClicker.exe", "automatic clicker"};

INSTANTIATE_TEST_SUITE_P(
    Flow, OnePass,
    ::testing::Values(OnePassCase{"CurrentCleanClient",
                                  true,
                                  false,
                                  {},
                                  LauncherState::Ready,
                                  std::string(kReady),
                                  {true, true, true, true}},
                      OnePassCase{"Debugger",
                                  true,
                                  true,
                                  {},
                                  LauncherState::Blocked,
                                  std::string(kDebugger),
                                  {false, true, true, true}},
                      OnePassCase{"DetectionsOnIntactClient",
                                  true,
                                  false,
                                  {kClicker},
                                  LauncherState::Blocked,
                                  std::string(kAntiBot),
                                  {true, true, false, true}},
                      // The integrity message wins over the anti-bot text, and there is no retry.
                      OnePassCase{"DetectionsAndIntegrityFailure",
                                  false,
                                  false,
                                  {kClicker},
                                  LauncherState::Blocked,
                                  "",
                                  {true, false, false, true}},
                      OnePassCase{"DebuggerAndIntegrityFailure",
                                  false,
                                  true,
                                  {},
                                  LauncherState::Blocked,
                                  std::string(kDebugger),
                                  {false, false, true, true}}),
    [](const ::testing::TestParamInfo<OnePassCase>& param) { return param.param.name; });

// --- retries -----------------------------------------------------------------------------

std::vector<std::string> IncompleteRetries(const std::string& message) {
  std::vector<std::string> texts;
  for (int pass = 0; pass < 5; ++pass) {
    texts.push_back(message);
    for (int n = 8; n >= 1; --n) {
      texts.push_back(IncompleteCountdownText(n, pass + 2, false));
    }
    texts.emplace_back(kResuming);
  }
  texts.push_back(message);
  return texts;
}

TEST_F(FlowFixture, IncompleteClientIsTriedSixTimesThenBlocked) {
  PublishRelease();
  Launcher& w = Make();
  RunFlow();
  ASSERT_EQ(w.Snapshot().state, LauncherState::Ready);

  // The server goes away and a file is lost: nothing can complete the client.
  w.ReleaseProtectedFiles();
  fs::remove(ClientFile("bin/game.dll"));
  server.Serve("/manifest.bin", "", {test::Behavior::Status(503)});
  recorder.Clear();
  runs = 0;
  RunFlow();

  const std::string message = "A protected file is missing: bin/game.dll";
  std::vector<std::string> expected = Strings({kVerifying});  // the self-update waits 30 minutes
  for (const std::string& t : IncompleteRetries(message)) {
    expected.push_back(t);
  }
  EXPECT_EQ(FlowTexts(), expected);
  EXPECT_EQ(IncompleteCountdownText(8, 2, false),
            "Update incomplete \xC2\xB7 retrying in 8s (attempt 2 of 6)");
  EXPECT_EQ(runs, 6);
  EXPECT_EQ(Sleeps(), std::vector<std::int64_t>(40, 1000));
  const LauncherSnapshot s = w.Snapshot();
  EXPECT_EQ(s.state, LauncherState::Blocked);
  EXPECT_EQ(s.statusText, message);
  EXPECT_EQ(s.securityRowOk, (SecurityRows{true, false, true, true}));
  // Not an antivirus case: no update succeeded, so the missing file is just missing.
  EXPECT_FALSE(s.avPanelOpen);
  EXPECT_EQ(CountLines(w.dataDir / "updater.log", "missing after update"), 0);
  // The countdown seconds show Checking, the end of each pass Blocked.
  for (const Change& c : recorder.Changes()) {
    if (c.text == message) {
      EXPECT_EQ(c.state, LauncherState::Blocked);
    } else if (c.text.rfind("Update incomplete", 0) == 0) {
      EXPECT_EQ(c.state, LauncherState::Checking);
    }
  }
}

// An antivirus that quarantines a file right after each update delivered it.
TEST_F(FlowFixture, FileVanishingAfterUpdateIsAnAntivirusBlockRetriedThirtyOneTimes) {
  PublishRelease();
  afterRun = [this](int) { fs::remove(ClientFile("bin/game.dll")); };
  Launcher& w = Make();
  RunFlow();

  const std::string blocked = DefenderBlockedText("game.dll", false);
  EXPECT_EQ(blocked, "Windows Defender blocked game.dll \xC2\xB7 follow the steps on screen");
  std::vector<std::string> expected = Strings({kVerifying, kCheckingLauncher});
  for (int pass = 0; pass < 30; ++pass) {
    expected.push_back(blocked);
    for (int n = 20; n >= 1; --n) {
      expected.push_back(BlockedCountdownText(n, false));
    }
    expected.emplace_back(kResuming);
  }
  expected.push_back(blocked);
  EXPECT_EQ(FlowTexts(), expected);
  EXPECT_EQ(BlockedCountdownText(20, false),
            "Waiting for Windows Security to allow Morvane \xC2\xB7 retrying in 20s");
  EXPECT_EQ(runs, 31);
  EXPECT_EQ(Sleeps().size(), 600u);

  const LauncherSnapshot s = w.Snapshot();
  EXPECT_EQ(s.state, LauncherState::Blocked);
  EXPECT_EQ(s.statusText, blocked);
  EXPECT_EQ(s.securityRowOk, (SecurityRows{true, false, true, true}));
  // The panel opened by itself once, with the data folder on the clipboard.
  EXPECT_TRUE(s.avPanelOpen);
  EXPECT_TRUE(s.avNoticeShown);
  EXPECT_TRUE(s.pathCopied);
  EXPECT_FALSE(s.settingsOpen);
  EXPECT_EQ(s.blockedFileName, "game.dll");
  EXPECT_EQ(Copied(), std::vector<std::string>{platform::PathToUtf8(w.dataDir)});
  EXPECT_EQ(
      CountLines(w.dataDir / "updater.log", "ANTIVIRUS bloqueo game.dll: missing after update"),
      31);
  EXPECT_EQ(w.HeldFileCount(), 0u);
}

// The limit comes from the pass that just ended: a pass without a blocked file after several
// blocked passes ends the flow at once.
TEST_F(FlowFixture, UnblockedFailureAfterBlockedPassesEndsAtOnce) {
  PublishRelease();
  afterRun = [this](int run) {
    if (run < 7) {
      fs::remove(ClientFile("bin/game.dll"));
    } else {
      test::WriteFileText(ClientFile("bin/game.dll"), "changed by someone");
    }
  };
  Launcher& w = Make();
  RunFlow();
  EXPECT_EQ(runs, 8);
  const LauncherSnapshot s = w.Snapshot();
  EXPECT_EQ(s.state, LauncherState::Blocked);
  EXPECT_EQ(s.statusText, "Modified/corrupt file: bin/game.dll");
  EXPECT_EQ(Sleeps().size(), 7u * 20u);
}

// A server whose run recorded a blocked file is not followed by the next one: a block is not
// cured by another server. The next pass asks every server again.
TEST_F(FlowFixture, BlockRecordedByAnUpdateRunStopsTheServerLoop) {
  PublishRelease();
  test::WriteFileText(launcherDir / "update.url", server.Url("/missing/") + "\n" + server.Url("/"));
  beforeRun = [](int run) {
    if (run == 0) {
      updater::NoteAvBlock("data.zip", "test");
    }
  };
  Launcher& w = Make();
  RunFlow();
  EXPECT_EQ(runs, 3);  // pass 0: the first server only; pass 1: both
  EXPECT_EQ(server.RequestCount("/missing/manifest.bin"), 6);
  EXPECT_EQ(server.RequestCount("/manifest.bin"), 1);
  EXPECT_EQ(FlowTexts()[2], DefenderBlockedText("data.zip", false));
  const LauncherSnapshot s = w.Snapshot();
  EXPECT_EQ(s.state, LauncherState::Ready);
  EXPECT_EQ(s.blockedFileName, "data.zip");
  EXPECT_TRUE(s.avNoticeShown);
  EXPECT_FALSE(s.avPanelOpen);  // closed by the pass that ended Ready
  EXPECT_EQ(Sleeps().size(), 20u);
}

// --- Play --------------------------------------------------------------------------------

TEST_F(FlowFixture, QuickPlayTrustsHeldFilesAndLaunches) {
  PublishRelease();
  Launcher& w = Make();
  RunFlow();
  ASSERT_EQ(w.Snapshot().state, LauncherState::Ready);
  ASSERT_GT(w.HeldFileCount(), 0u);
  const int scansBefore = antiBot->scans;
  tick = tick + kSelfUpdateIntervalMs;  // a plain flow would check the launcher now
  recorder.Clear();
  onLaunch = [](Launcher& win) { EXPECT_EQ(win.Snapshot().state, LauncherState::Ready); };

  w.RequestPlay(w.glExePath);
  ASSERT_TRUE(w.WaitForBackgroundWork(std::chrono::seconds(60)));
  EXPECT_EQ(launches, 1);
  EXPECT_EQ(w.Snapshot().launchExePath, w.glExePath);
  // No update run, no re-verification, no re-scan, no self-update.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(antiBot->scans, scansBefore);
  EXPECT_EQ(selfUpdates, 1);
  EXPECT_EQ(FlowTexts(), Strings({kVerifying, kReady}));
  EXPECT_GT(w.HeldFileCount(), 0u);
}

TEST_F(FlowFixture, QuickPlayScansAgainWhenTheLastScanFoundSomething) {
  PublishRelease();
  Launcher& w = Make();
  RunFlow();
  {
    std::lock_guard<std::mutex> hold(w.stateLock);
    w.securityRowOk[kRowAntiBot] = false;
  }
  const int scansBefore = antiBot->scans;
  antiBot->SetDetections({kClicker});
  RunFlow(true);
  EXPECT_EQ(antiBot->scans, scansBefore + 1);
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(launches, 0);
  EXPECT_EQ(w.Snapshot().state, LauncherState::Blocked);
  EXPECT_EQ(w.Snapshot().statusText, kAntiBot);
}

TEST_F(FlowFixture, PlayWithoutHeldFilesVerifiesButDoesNotUpdate) {
  PublishRelease();
  Launcher& w = Make();
  RunFlow();
  w.ReleaseProtectedFiles();
  RunFlow(true);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(launches, 1);
}

// Play re-verifies files that are no longer held; a verified file that is gone by then was taken
// by the antivirus: the pass says so, opens the panel, and the plain flow that follows the Play
// flow downloads the file again.
TEST_F(FlowFixture, PlayFindingAVerifiedFileGoneTreatsItAsTakenByTheAntivirus) {
  PublishRelease();
  Launcher& w = Make();
  RunFlow();
  ASSERT_EQ(w.Snapshot().state, LauncherState::Ready);
  w.ReleaseProtectedFiles();
  fs::remove(ClientFile("bin/game.dll"));
  recorder.Clear();

  w.RequestPlay(w.glExePath);
  ASSERT_TRUE(w.WaitForBackgroundWork(std::chrono::seconds(60)));
  const std::string blocked = DefenderBlockedText("game.dll", false);
  EXPECT_EQ(FlowTexts(), Strings({kVerifying, blocked, kVerifying, kReady}));
  EXPECT_EQ(launches, 0);
  EXPECT_EQ(runs, 2);  // none in the Play flow, one in the plain flow after it
  EXPECT_EQ(
      CountLines(w.dataDir / "updater.log", "ANTIVIRUS bloqueo game.dll: missing after update"), 1);
  const LauncherSnapshot s = w.Snapshot();
  EXPECT_TRUE(s.avNoticeShown);
  EXPECT_EQ(s.blockedFileName, "game.dll");
  EXPECT_EQ(Copied(), std::vector<std::string>{platform::PathToUtf8(w.dataDir)});
  EXPECT_EQ(s.state, LauncherState::Ready);
  ASSERT_TRUE(fs::exists(ClientFile("bin/game.dll")));
  EXPECT_EQ(test::ReadFileText(ClientFile("bin/game.dll")), std::string(3000, 'g'));
}

TEST_F(FlowFixture, PlayActsOnlyWhenReady) {
  PublishRelease();
  Launcher& w = Make();
  w.RequestPlay(w.glExePath);  // still Checking
  EXPECT_TRUE(w.Snapshot().launchExePath.empty());
  RunFlow();
  ASSERT_EQ(w.Snapshot().state, LauncherState::Ready);
  EXPECT_EQ(launches, 0);
}

// An executable gone since the check is the launch's to report (as a vanished executable), so
// Play does not stay silent over it.
TEST_F(FlowFixture, PlayHandsAGoneExecutableToTheLaunch) {
  PublishRelease();
  Launcher& w = Make();
  RunFlow();
  ASSERT_EQ(w.Snapshot().state, LauncherState::Ready);
  w.RequestPlay(w.clientDir / "Gone.exe");
  ASSERT_TRUE(w.WaitForBackgroundWork(std::chrono::seconds(60)));
  EXPECT_EQ(launches, 1);
  EXPECT_EQ(w.Snapshot().launchExePath, w.clientDir / "Gone.exe");
}

// The launch found its executable taken by the antivirus: the flow starts a plain flow as it
// ends, which brings the file back.
TEST_F(FlowFixture, LaunchBlockedByAntivirusStartsAPlainFlowAfterwards) {
  PublishRelease();
  Launcher& w = Make();
  RunFlow();
  onLaunch = [](Launcher& win) {
    updater::NoteAvBlock("Morvane.exe", "launch failed");
    {
      std::lock_guard<std::mutex> hold(win.stateLock);
      win.state = LauncherState::Blocked;
    }
    win.ShowAvPanel("Morvane.exe");
    win.recheckAfterFlow = true;
  };
  w.RequestPlay(w.glExePath);
  ASSERT_TRUE(w.WaitForBackgroundWork(std::chrono::seconds(60)));
  EXPECT_EQ(launches, 1);
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(w.recheckAfterFlow);
  const LauncherSnapshot s = w.Snapshot();
  EXPECT_EQ(s.state, LauncherState::Ready);
  // The pass ending Ready closes the panel again.
  EXPECT_FALSE(s.avPanelOpen);
  EXPECT_TRUE(s.avNoticeShown);
}

TEST_F(FlowFixture, ReadyKeepsThePreviewPanelOpen) {
  PublishRelease();
  Launcher& w = Make();
  w.previewDefenderHelp = true;
  w.avPanelOpen = true;
  RunFlow();
  EXPECT_EQ(w.Snapshot().state, LauncherState::Ready);
  EXPECT_TRUE(w.avPanelOpen);
}

// A start from Ready shows Checking at once, before the flow thread has done anything, so
// the Play button is not live while the pass it asked for has yet to run.
TEST_F(FlowFixture, AStartFromReadyShowsCheckingBeforeTheFlowRuns) {
  PublishRelease();
  Launcher& w = Make();
  RunFlow();
  ASSERT_EQ(w.Snapshot().state, LauncherState::Ready);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  beforeRun = [&](int) { released.wait(); };
  recorder.Clear();
  ASSERT_TRUE(w.StartCheckFlow(false));
  const std::vector<Change> changes = recorder.Changes();
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.front(),
            (Change{LauncherState::Checking, std::string(texts::kVerifyingSecurity.In(false))}));
  EXPECT_EQ(w.Snapshot().state, LauncherState::Checking);
  release.set_value();
  ASSERT_TRUE(w.WaitForBackgroundWork(std::chrono::seconds(60)));
  beforeRun = nullptr;
  EXPECT_EQ(w.Snapshot().state, LauncherState::Ready);
}

TEST_F(FlowFixture, SecondStartWhileAFlowRunsChangesNothing) {
  PublishRelease();
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  beforeRun = [&](int) {
    entered.set_value();
    released.wait();
  };
  Launcher& w = Make();
  ASSERT_TRUE(w.StartCheckFlow(false));
  entered.get_future().wait();
  {
    std::lock_guard<std::mutex> hold(w.stateLock);
    w.statusText = "something in between";
  }
  const int repaints = recorder.Repaints();
  EXPECT_FALSE(w.StartCheckFlow(false));
  EXPECT_FALSE(w.StartCheckFlow(true));
  EXPECT_EQ(w.Snapshot().statusText, "something in between");
  EXPECT_EQ(recorder.Repaints(), repaints);
  EXPECT_EQ(w.flowRunning, 1);
  release.set_value();
  ASSERT_TRUE(w.WaitForBackgroundWork(std::chrono::seconds(60)));
  beforeRun = nullptr;
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(w.flowRunning, 0);
  EXPECT_EQ(w.Snapshot().state, LauncherState::Ready);
}

// --- the launcher self-update step -------------------------------------------------------

TEST_F(FlowFixture, SelfUpdateRunsAtMostOncePerThirtyMinutes) {
  PublishRelease();
  Launcher& w = Make();
  struct Step {
    std::int64_t tick;
    int selfUpdates;
  };
  const Step steps[] = {
      {10000, 1},
      {10000 + kSelfUpdateIntervalMs - 1, 1},
      {10000 + kSelfUpdateIntervalMs, 2},
      {10000 + kSelfUpdateIntervalMs + 5, 2},
  };
  for (const Step& step : steps) {
    tick = step.tick;
    RunFlow();
    EXPECT_EQ(selfUpdates, step.selfUpdates) << "at tick " << step.tick;
    EXPECT_EQ(cleanups, step.selfUpdates) << "at tick " << step.tick;
    EXPECT_EQ(w.Snapshot().state, LauncherState::Ready);
  }
}

TEST_F(FlowFixture, FirstFlowAfterARelaunchSkipsTheSelfUpdate) {
  PublishRelease();
  selfUpdatedFlag = true;
  Launcher& w = Make();
  RunFlow();
  EXPECT_EQ(cleanups, 1);  // the previous executable is still removed
  EXPECT_EQ(selfUpdates, 0);
  EXPECT_FALSE(selfUpdatedFlag);
  EXPECT_EQ(FlowTexts(), Strings({kVerifying, kReady}));
  // The skipped check counts for the throttle too.
  tick = tick + kSelfUpdateIntervalMs - 1;
  RunFlow();
  EXPECT_EQ(selfUpdates, 0);
  tick = tick + 1;
  RunFlow();
  EXPECT_EQ(selfUpdates, 1);
  EXPECT_EQ(w.Snapshot().state, LauncherState::Ready);
}

TEST_F(FlowFixture, ReplacedLauncherClosesTheWindowWithoutUpdatingTheClient) {
  PublishRelease();
  selfUpdateReplaces = true;
  Launcher& w = Make();
  RunFlow();
  EXPECT_EQ(FlowTexts(),
            Strings({kVerifying, kCheckingLauncher, "Launcher updated. Restarting..."}));
  EXPECT_EQ(closeRequests, 1);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(checks, 0);
  EXPECT_EQ(w.flowRunning, 0);
  EXPECT_EQ(w.Snapshot().state, LauncherState::Checking);
}

// The real self-update against the release folder of the test server, for an executable in the
// launcher folder.
TEST_F(FlowFixture, RealSelfUpdateReplacesTheLauncherAndRequestsTheClose) {
  const fs::path exe = launcherDir / "MorvaneLauncher.exe";
  test::WriteFileText(exe, "old launcher");
  test::WriteFileText(tmp / "new.exe", "new launcher build");
  publish::WriteLauncherRelease(tmp / "new.exe", "2.1.3", test_support::TestKey().privateKeyPkcs8,
                                tmp / "www");
  PublishRelease();
  std::vector<std::vector<std::string>> started;
  Launcher& w = Make([&](LauncherServices& s) {
    selfupdate::Options options;
    options.executablePath = exe;
    options.currentVersion = startup::Version(2, 1, 2, 0);
    options.publicKey = test_support::TestKey().publicKeySpki;
    options.sleep = [](std::chrono::milliseconds) {};
    options.startProcess = [&started](const fs::path&, const std::vector<std::string>& args,
                                      const fs::path&) { started.push_back(args); };
    s.cleanupOldLauncher = [options] { selfupdate::CleanupOld(options); };
    s.tryUpdateLauncher = [options](const std::vector<std::string>& urls,
                                    const updater::ProgressCallback& progress) {
      return selfupdate::TryUpdate(urls, progress, options);
    };
  });
  RunFlow();
  EXPECT_EQ(test::ReadFileText(exe), "new launcher build");
  EXPECT_EQ(test::ReadFileText(launcherDir / "MorvaneLauncher.exe.old"), "old launcher");
  EXPECT_EQ(started, std::vector<std::vector<std::string>>{{"--self-updated"}});
  EXPECT_EQ(closeRequests, 1);
  EXPECT_EQ(runs, 0);
  const std::vector<std::string> texts = recorder.Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "Launcher updated. Restarting...");
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Updating launcher to v2.1.3..."), texts.end());
  EXPECT_EQ(w.Snapshot().progress, 0.0);
}

// --- language ----------------------------------------------------------------------------

// Each text takes the language in force when it is set: the language changes at every pause
// here, and every countdown second and every "Resuming" follows it.
TEST_F(FlowFixture, EachTextIsInTheLanguageOfTheMomentItIsSet) {
  // No server: the client never completes.
  onSleep = [this] {
    const std::size_t k = Sleeps().size();
    startup::SetUiLanguage(k % 3 == 1 ? "es" : "en");
  };
  Launcher& w = Make();
  RunFlow();

  const integrity::IntegrityResult check = integrity::CheckIntegrity(
      w.clientDir, w.manifestPath, w.signaturePath, test_support::TestKey().publicKeySpki);
  const auto spanishAfter = [](std::size_t sleepsSoFar) { return sleepsSoFar % 3 == 1; };
  std::vector<std::string> expected = Strings({kVerifying, kCheckingLauncher});
  std::size_t k = 0;
  for (int pass = 0; pass < 5; ++pass) {
    expected.push_back(integrity::PlayerMessage(check, spanishAfter(k)));
    for (int n = 8; n >= 1; --n) {
      expected.push_back(IncompleteCountdownText(n, pass + 2, spanishAfter(k)));
      ++k;
    }
    expected.emplace_back(texts::kResumingUpdate.In(spanishAfter(k)));
  }
  expected.push_back(integrity::PlayerMessage(check, spanishAfter(k)));
  EXPECT_EQ(FlowTexts(), expected);
  EXPECT_EQ(IncompleteCountdownText(3, 4, true),
            "Actualizaci\xC3\xB3n incompleta \xC2\xB7 reintento en 3s (intento 4 de 6)");
}

TEST_F(FlowFixture, SpanishVerdicts) {
  PublishRelease();
  test::WriteFileText(localAppData / "MorvaneOnline" / "language.txt", "es");
  Launcher& w = Make();
  EXPECT_EQ(w.Snapshot().statusText, "Verificando la seguridad...");
  RunFlow();
  EXPECT_EQ(FlowTexts(),
            Strings({"Verificando la seguridad...", "Buscando actualizaciones del launcher...",
                     "Listo para jugar \xC2\xB7 sistema verificado"}));
  antiBot->debugger = true;
  RunFlow();
  EXPECT_EQ(w.Snapshot().statusText,
            "Se detect\xC3\xB3 un depurador. Ci\xC3\xA9rralo y reintenta.");
  antiBot->debugger = false;
  antiBot->SetDetections({kClicker});
  RunFlow();
  EXPECT_EQ(w.Snapshot().statusText, "Se detect\xC3\xB3 software no permitido (anti-bot).");
  EXPECT_EQ(DefenderBlockedText("x.pak", true),
            "Windows Defender bloque\xC3\xB3 x.pak \xC2\xB7 sigue los pasos en pantalla");
  EXPECT_EQ(BlockedCountdownText(7, true),
            "Esperando a que Windows Security permita Morvane \xC2\xB7 reintento en 7s");
}

// --- the idle re-scan ----------------------------------------------------------------------

struct RescanCase {
  const char* name;
  LauncherState state;
  SecurityRows rows;
  std::string text;
  bool byDetections;  // the Blocked state came from detections alone
  std::vector<antibot::Detection> detections;
  LauncherState expectedState;
  std::string expectedText;
  bool repaint;
  // The state after one more scan, a clean one: only a block that detections alone caused
  // clears itself.
  LauncherState afterCleanScan;
};

class Rescan : public FlowFixture, public ::testing::WithParamInterface<RescanCase> {};

TEST_P(Rescan, MovesBetweenReadyAndBlocked) {
  const RescanCase& c = GetParam();
  Launcher& w = Make();
  {
    std::lock_guard<std::mutex> hold(w.stateLock);
    w.state = c.state;
    w.securityRowOk = c.rows;
    w.statusText = c.text;
    w.blockedByDetections = c.byDetections;
  }
  antiBot->SetDetections(c.detections);
  const int repaints = recorder.Repaints();
  w.RescanAntiBot();
  const LauncherSnapshot s = w.Snapshot();
  EXPECT_EQ(s.state, c.expectedState);
  EXPECT_EQ(s.statusText, c.expectedText);
  EXPECT_EQ(s.securityRowOk[kRowAntiBot], c.detections.empty());
  EXPECT_EQ(s.detectionLines, antibot::DetectionLines(c.detections, false));
  EXPECT_EQ(recorder.Repaints() - repaints, c.repaint ? 1 : 0);

  antiBot->SetDetections({});
  w.RescanAntiBot();
  EXPECT_EQ(w.Snapshot().state, c.afterCleanScan);
}

const std::string kIntegrityText = "Modified/corrupt file: data.zip";
const std::string kCouldNotStart = "The client could not be started.";

INSTANTIATE_TEST_SUITE_P(
    Flow, Rescan,
    ::testing::Values(
        RescanCase{"ReadyToBlocked",
                   LauncherState::Ready,
                   {true, true, true, true},
                   std::string(kReady),
                   false,
                   {kClicker},
                   LauncherState::Blocked,
                   std::string(kAntiBot),
                   true,
                   LauncherState::Ready},
        RescanCase{"BlockedByDetectionsClearsItself",
                   LauncherState::Blocked,
                   {true, true, false, true},
                   std::string(kAntiBot),
                   true,
                   {},
                   LauncherState::Ready,
                   std::string(kReady),
                   true,
                   LauncherState::Ready},
        RescanCase{"StillDetected",
                   LauncherState::Blocked,
                   {true, true, false, true},
                   std::string(kAntiBot),
                   true,
                   {kClicker, {"speedhack.exe", "speed hack"}},
                   LauncherState::Blocked,
                   std::string(kAntiBot),
                   false,
                   LauncherState::Ready},
        RescanCase{"IntegrityBlockStays",
                   LauncherState::Blocked,
                   {true, false, true, true},
                   kIntegrityText,
                   false,
                   {},
                   LauncherState::Blocked,
                   kIntegrityText,
                   false,
                   LauncherState::Blocked},
        RescanCase{"DebuggerBlockStays",
                   LauncherState::Blocked,
                   {false, true, false, true},
                   std::string(kDebugger),
                   false,
                   {},
                   LauncherState::Blocked,
                   std::string(kDebugger),
                   true,
                   LauncherState::Blocked},
        RescanCase{"IntegrityBlockGetsAntiBotText",
                   LauncherState::Blocked,
                   {true, false, true, true},
                   kIntegrityText,
                   false,
                   {kClicker},
                   LauncherState::Blocked,
                   std::string(kAntiBot),
                   true,
                   LauncherState::Blocked},
        // The quick Play path leaves every row true; the failed start still waits for a check.
        RescanCase{"FailedStartStays",
                   LauncherState::Blocked,
                   {true, true, true, true},
                   kCouldNotStart,
                   false,
                   {},
                   LauncherState::Blocked,
                   kCouldNotStart,
                   false,
                   LauncherState::Blocked},
        RescanCase{"FailedStartOutlastsDetections",
                   LauncherState::Blocked,
                   {true, true, true, true},
                   kCouldNotStart,
                   false,
                   {kClicker},
                   LauncherState::Blocked,
                   std::string(kAntiBot),
                   true,
                   LauncherState::Blocked},
        RescanCase{"ReadyStaysReady",
                   LauncherState::Ready,
                   {true, true, true, true},
                   std::string(kReady),
                   false,
                   {},
                   LauncherState::Ready,
                   std::string(kReady),
                   false,
                   LauncherState::Ready}),
    [](const ::testing::TestParamInfo<RescanCase>& param) { return param.param.name; });

TEST_F(FlowFixture, RescanStartsOnlyWhenIdleAndNeverTwiceAtOnce) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> block{true};
  antiBot->onScan = [&] {
    if (block.exchange(false)) {
      entered.set_value();
      released.wait();
    }
  };
  Launcher& w = Make();
  EXPECT_FALSE(w.StartAntiBotRescan());  // Checking
  {
    std::lock_guard<std::mutex> hold(w.stateLock);
    w.state = LauncherState::Ready;
    w.securityRowOk = {true, true, true, true};
  }
  ASSERT_TRUE(w.StartAntiBotRescan());
  entered.get_future().wait();
  // Ticks while the slow scan runs start nothing.
  EXPECT_FALSE(w.StartAntiBotRescan());
  EXPECT_FALSE(w.StartAntiBotRescan());
  release.set_value();
  ASSERT_TRUE(w.WaitForBackgroundWork(std::chrono::seconds(10)));
  EXPECT_EQ(antiBot->scans, 1);
  EXPECT_TRUE(w.StartAntiBotRescan());
  ASSERT_TRUE(w.WaitForBackgroundWork(std::chrono::seconds(10)));
  EXPECT_EQ(antiBot->scans, 2);
}

// --- the game watcher ----------------------------------------------------------------------

class FakeGame final : public GameWatch {
 public:
  explicit FakeGame(int waitsBeforeEnd) : waitsLeft_(waitsBeforeEnd) {}
  bool WaitForGameEnd(std::chrono::milliseconds timeout) override {
    Note("wait " + std::to_string(timeout.count()));
    return waitsLeft_-- <= 0;
  }
  void TerminateGame(std::uint32_t exitCode) override {
    Note("terminate " + std::to_string(exitCode));
  }
  void ShowErrorBox(std::string_view caption, std::string_view text) override {
    Note("box");
    std::lock_guard<std::mutex> hold(lock_);
    caption_ = caption;
    text_ = text;
  }
  void CloseGameHandles() override { Note("close"); }
  void RestoreFromTray() override { Note("restore"); }
  void StartNews() override { Note("news"); }

  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  std::string Caption() const {
    std::lock_guard<std::mutex> hold(lock_);
    return caption_;
  }
  std::string Text() const {
    std::lock_guard<std::mutex> hold(lock_);
    return text_;
  }

 private:
  void Note(std::string call) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex lock_;
  int waitsLeft_;
  std::vector<std::string> calls_;
  std::string caption_;
  std::string text_;
};

TEST_F(FlowFixture, GameEndingNormallyBringsTheWindowBackAndChecksAgain) {
  PublishRelease();
  Launcher& w = Make();
  auto game = std::make_shared<FakeGame>(2);
  w.StartGameWatch(game);
  ASSERT_TRUE(w.WaitForBackgroundWork(std::chrono::seconds(60)));
  EXPECT_EQ(game->Calls(),
            Strings({"wait 4000", "wait 4000", "wait 4000", "close", "restore", "news"}));
  EXPECT_EQ(antiBot->scans, 2 + 1);  // one per wait that timed out, then the new flow's
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(w.Snapshot().state, LauncherState::Ready);
}

TEST_F(FlowFixture, WatcherClosesTheGameOnDetections) {
  PublishRelease();
  antiBot->SetDetections({kClicker, {"memoryeditor.exe", "memory editor"}});
  Launcher& w = Make();
  auto game = std::make_shared<FakeGame>(5);
  w.StartGameWatch(game);
  ASSERT_TRUE(w.WaitForBackgroundWork(std::chrono::seconds(60)));
  EXPECT_EQ(game->Calls(),
            Strings({"wait 4000", "terminate 1", "box", "close", "restore", "news"}));
  EXPECT_EQ(game->Caption(), "Morvane Online \xE2\x80\x94 Anti-Bot");
  EXPECT_EQ(game->Text(),
            "The game was closed: disallowed software detected.\n\n"
            "\xE2\x80\xA2 AutoClicker.exe  (automatic clicker)\n"
            "\xE2\x80\xA2 memoryeditor.exe  (memory editor)\n");
  // The plain flow that follows finds the software still running.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(w.Snapshot().state, LauncherState::Blocked);
  EXPECT_EQ(w.Snapshot().statusText, kAntiBot);
}

// A game that ends at once: its watcher asks for a new pass while the flow that launched the
// game has not cleared flowRunning yet. Here the watcher runs to its end inside the launch, the
// most unlucky timing, every time.
TEST_F(FlowFixture, GameEndingBeforeTheLaunchingFlowEndsStillLeadsToANewPass) {
  PublishRelease();
  Launcher& w = Make();
  RunFlow();
  ASSERT_EQ(w.Snapshot().state, LauncherState::Ready);
  auto game = std::make_shared<FakeGame>(0);
  onLaunch = [game](Launcher& win) {
    {
      std::lock_guard<std::mutex> hold(win.stateLock);
      win.state = LauncherState::Playing;
    }
    win.WatchGame(*game);
    EXPECT_EQ(win.flowRunning, 1);
  };
  w.RequestPlay(w.glExePath);
  ASSERT_TRUE(w.WaitForBackgroundWork(std::chrono::seconds(60)));
  EXPECT_EQ(launches, 1);
  EXPECT_EQ(game->Calls(), Strings({"wait 4000", "close", "restore", "news"}));
  // Exactly one plain flow followed: one more update run, and nothing is left asked for.
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(w.recheckAfterFlow);
  EXPECT_EQ(w.flowRunning, 0);
  const LauncherSnapshot s = w.Snapshot();
  EXPECT_EQ(s.state, LauncherState::Ready);
  EXPECT_EQ(s.statusText, kReady);
}

// The same request while no flow runs starts the pass at once, and only one.
TEST_F(FlowFixture, GameEndingWhileNoFlowRunsStartsOnePass) {
  PublishRelease();
  Launcher& w = Make();
  auto game = std::make_shared<FakeGame>(0);
  w.WatchGame(*game);
  ASSERT_TRUE(w.WaitForBackgroundWork(std::chrono::seconds(60)));
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(w.recheckAfterFlow);
  EXPECT_EQ(w.Snapshot().state, LauncherState::Ready);
}

}  // namespace
}  // namespace morvane::flow
