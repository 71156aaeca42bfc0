// The record itself: construction and its defaults, the repaint request, the snapshot, the held
// files, and the news and server-status threads' adapters.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/errors.h"
#include "platform/file.h"
#include "tests/flow/flow_test_support.h"

namespace morvane::flow {
namespace {

using test_support::FlowFixture;
namespace fs = std::filesystem;

struct ConstructionCase {
  const char* name;
  const char* languageFile;  // nullptr: none
  const char* uiLanguage;    // expected after construction
  const char* statusText;
};

class Construction : public FlowFixture, public ::testing::WithParamInterface<ConstructionCase> {};

TEST_P(Construction, FreshRecordShowsItsDefaults) {
  const ConstructionCase& c = GetParam();
  const fs::path languageFile = localAppData / "MorvaneOnline" / "language.txt";
  fs::remove(languageFile);
  if (c.languageFile != nullptr) {
    test::WriteFileText(languageFile, c.languageFile);
  }
  Launcher& w = Make();
  EXPECT_EQ(startup::UiLanguage(), c.uiLanguage);
  const LauncherSnapshot s = w.Snapshot();
  EXPECT_EQ(s.state, LauncherState::Checking);
  EXPECT_EQ(static_cast<int>(s.state), 0);
  if (c.statusText != nullptr) {
    EXPECT_EQ(s.statusText, c.statusText);
  } else {
    EXPECT_EQ(s.statusText,
              startup::IsSpanish() ? "Verificando la seguridad..." : "Verifying security...");
  }
  EXPECT_EQ(s.securityRowOk, (SecurityRows{false, false, false, false}));
  EXPECT_EQ(s.progress, 0.0);
  EXPECT_TRUE(s.detectionLines.empty());
  EXPECT_TRUE(s.newsItems.empty());
  EXPECT_TRUE(s.feedVersion.empty());
  EXPECT_EQ(s.serverState, ServerState::Checking);
  EXPECT_EQ(s.serverPlayers, 0);
  EXPECT_TRUE(s.blockedFileName.empty());
  EXPECT_TRUE(s.launchExePath.empty());
  EXPECT_FALSE(s.avPanelOpen || s.settingsOpen || s.avNoticeShown || s.pathCopied);
  EXPECT_EQ(w.clientWidth, 956);
  EXPECT_EQ(w.clientHeight, 560);
  EXPECT_EQ(w.flowRunning, 0);
  EXPECT_EQ(w.nextSelfUpdateCheck, 0);
  EXPECT_EQ(w.native, nullptr);
  EXPECT_EQ(w.HeldFileCount(), 0u);

  EXPECT_EQ(w.launcherDir, launcherDir);
  EXPECT_EQ(w.dataDir, localAppData / "MorvaneOnline");
  EXPECT_EQ(w.clientDir, w.dataDir / "client");
  EXPECT_TRUE(fs::is_directory(w.clientDir));
  EXPECT_EQ(w.glExePath, w.clientDir / "Morvane.exe");
  EXPECT_EQ(w.dxExePath, w.clientDir / "Morvane_DX.exe");
  EXPECT_EQ(w.manifestPath, w.dataDir / "manifest.bin");
  EXPECT_EQ(w.signaturePath, w.dataDir / "manifest.sig");
  EXPECT_EQ(w.newsUrl, startup::DefaultNewsUrl());
  EXPECT_EQ(w.webUrl, startup::DefaultWebUrl());
}

INSTANTIATE_TEST_SUITE_P(
    State, Construction,
    ::testing::Values(ConstructionCase{"English", "en", "en", "Verifying security..."},
                      ConstructionCase{"Spanish", "es\n", "es", "Verificando la seguridad..."},
                      // Anything else follows the system's language.
                      ConstructionCase{"Auto", "fr", "auto", nullptr},
                      ConstructionCase{"NoFile", nullptr, "auto", nullptr}),
    [](const ::testing::TestParamInfo<ConstructionCase>& param) { return param.param.name; });

TEST(LauncherState, StateNamesAndValues) {
  EXPECT_EQ(StateName(LauncherState::Checking), "Checking");
  EXPECT_EQ(StateName(LauncherState::Ready), "Ready");
  EXPECT_EQ(StateName(LauncherState::Blocked), "Blocked");
  EXPECT_EQ(StateName(LauncherState::Starting), "Starting");
  EXPECT_EQ(StateName(LauncherState::Playing), "Playing");
  EXPECT_EQ(static_cast<std::int32_t>(LauncherState::Playing), 4);
  static_assert(sizeof(LauncherState) == 4);
  static_assert(sizeof(ServerState) == 4);
}

TEST_F(FlowFixture, InvalidateOnlyAsksForARepaintFromAnyThread) {
  std::atomic<int> requests{0};
  Launcher& w = Make([&](LauncherServices& s) { s.repaint = [&] { ++requests; }; });
  const LauncherSnapshot before = w.Snapshot();
  w.Invalidate();
  std::thread([&w] { w.Invalidate(); }).join();
  {
    std::lock_guard<std::mutex> hold(w.stateLock);
    w.Invalidate();  // with the lock held: the Windows repaint request only posts
  }
  EXPECT_EQ(requests, 3);
  const LauncherSnapshot after = w.Snapshot();
  EXPECT_EQ(after.state, before.state);
  EXPECT_EQ(after.statusText, before.statusText);

  // Before a window exists (no repaint function) it does nothing at all.
  auto bare =
      Launcher::Create(std::make_unique<startup::LauncherSettings>(launcherDir, localAppData));
  bare->Invalidate();
  std::thread([&bare] { bare->Invalidate(); }).join();
}

TEST_F(FlowFixture, DataFolderFallsBackToTheWorkingFolder) {
  // No local application-data folder: "MorvaneOnline" below the working folder.
  const fs::path previous = fs::current_path();
  fs::current_path(tmp.Path());
  auto w = Launcher::Create(std::make_unique<startup::LauncherSettings>(launcherDir, fs::path()));
  fs::current_path(previous);
  EXPECT_EQ(w->dataDir, fs::absolute(tmp / "MorvaneOnline"));
  EXPECT_TRUE(fs::is_directory(tmp / "MorvaneOnline" / "client"));
}

// --- held files ----------------------------------------------------------------------------

TEST_F(FlowFixture, HoldsTheManifestCopiesAndEveryListedFile) {
  PublishRelease();
  Launcher& w = Make();
  RunFlow();
  w.ReleaseProtectedFiles();
  EXPECT_EQ(w.HeldFileCount(), 0u);
  w.HoldProtectedFiles();
  EXPECT_EQ(w.HeldFileCount(), 2 + test_support::ReleaseFiles().size());
  // Holding again starts over instead of piling up handles.
  w.HoldProtectedFiles();
  EXPECT_EQ(w.HeldFileCount(), 2 + test_support::ReleaseFiles().size());

  // Others may still read the held files...
  EXPECT_EQ(test::ReadFileText(ClientFile("data.zip")), "packed game data");
  EXPECT_NO_THROW(platform::File::OpenRead(ClientFile("data.zip"), platform::FileShare::Read));
  if constexpr (test::kWindows) {
    // ... but neither write, rename nor delete them (Linux has no such locks).
    EXPECT_THROW(
        platform::File::CreateWrite(ClientFile("data.zip"), platform::CreateMode::Truncate),
        platform::IoError);
    std::error_code ec;
    fs::remove(ClientFile("bin/game.dll"), ec);
    EXPECT_TRUE(ec);
    fs::rename(w.manifestPath, w.dataDir / "moved.bin", ec);
    EXPECT_TRUE(ec);
  }
  w.ReleaseProtectedFiles();
  EXPECT_NO_THROW(
      platform::File::CreateWrite(ClientFile("data.zip"), platform::CreateMode::Truncate));
}

TEST_F(FlowFixture, HoldsNothingWhenAnythingIsMissing) {
  PublishRelease();
  Launcher& w = Make();
  RunFlow();
  w.ReleaseProtectedFiles();
  const std::vector<fs::path> files = {w.manifestPath, w.signaturePath, ClientFile("bin/game.dll")};
  std::vector<std::string> saved;
  for (const fs::path& f : files) {
    saved.push_back(test::ReadFileText(f));
  }
  struct Case {
    const char* name;
    std::function<void()> breakIt;
  };
  const Case cases[] = {
      {"listed file missing", [&] { fs::remove(ClientFile("bin/game.dll")); }},
      {"manifest copy not a manifest", [&] { test::WriteFileText(w.manifestPath, "garbage"); }},
      {"signature copy missing", [&] { fs::remove(w.signaturePath); }},
      {"manifest copy missing", [&] { fs::remove(w.manifestPath); }},
  };
  for (const Case& c : cases) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      test::WriteFileText(files[i], saved[i]);
    }
    w.HoldProtectedFiles();
    ASSERT_EQ(w.HeldFileCount(), 2 + test_support::ReleaseFiles().size()) << c.name;
    w.ReleaseProtectedFiles();
    c.breakIt();
    w.HoldProtectedFiles();
    EXPECT_EQ(w.HeldFileCount(), 0u) << c.name;
  }
}

// --- news and server status ----------------------------------------------------------------

TEST_F(FlowFixture, LoadNewsStoresTheFeedAndReplacesItOnFailure) {
  server.Serve("/news.json",
               R"({"version":"1.4","items":[{"title":"A"},{"category":"Patch","title":"B",)"
               R"("body":"text","url":"https://x.example/b"},{"url":"only a url"}]})");
  test::WriteFileText(launcherDir / "news.url", server.Url("/news.json"));
  Launcher& w = Make();
  EXPECT_EQ(w.newsUrl, server.Url("/news.json"));
  {
    std::lock_guard<std::mutex> hold(w.stateLock);
    w.staticLayerStale = false;
  }
  w.snapshotValid = true;
  const int repaints = recorder.Repaints();

  w.StartNewsThread();
  ASSERT_TRUE(w.WaitForBackgroundWork(std::chrono::seconds(30)));
  LauncherSnapshot s = w.Snapshot();
  EXPECT_EQ(s.feedVersion, "1.4");
  ASSERT_EQ(s.newsItems.size(), 2u);
  EXPECT_EQ(s.newsItems[0], (web::Item{"", "A", "", ""}));
  EXPECT_EQ(s.newsItems[1], (web::Item{"Patch", "B", "text", "https://x.example/b"}));
  EXPECT_TRUE(s.staticLayerStale);
  EXPECT_FALSE(s.snapshotValid);
  EXPECT_EQ(recorder.Repaints(), repaints + 1);

  // A failed re-fetch brings the built-in cards back.
  server.Serve("/news.json", "", {test::Behavior::Status(500)});
  w.LoadNews();
  s = w.Snapshot();
  EXPECT_TRUE(s.newsItems.empty());
  EXPECT_TRUE(s.feedVersion.empty());
}

// The painter reads the record on the window thread while the flow's progress callbacks and
// the news thread write it. Every write must take stateLock as the painter does; the painter
// here is a loop of snapshots for as long as both writers run, and its repaint request takes
// no lock of its own, so the lock is the only thing that orders them. A missing lock shows
// under ThreadSanitizer; the figures only show that both really ran side by side.
TEST_F(FlowFixture, ThePainterReadsTheRecordWhileAFlowAndANewsFetchWriteIt) {
  PublishRelease();
  // Slow bodies keep the download's progress and the news fetch going while the painter reads.
  server.Serve("/bin/game.dll", test::ReadFileText(tmp / "www" / "bin" / "game.dll"),
               {test::Behavior::Slow(100, std::chrono::milliseconds(2))});
  const std::string feed = R"({"version":"2.0","items":[{"title":"Siege"},{"title":"Fair"}]})";
  server.Serve("/news.json", feed, {test::Behavior::Slow(8, std::chrono::milliseconds(5))});
  test::WriteFileText(launcherDir / "news.url", server.Url("/news.json"));
  std::atomic<int> repaints{0};
  Launcher& w = Make([&](LauncherServices& s) { s.repaint = [&] { ++repaints; }; });

  std::atomic<bool> stop{false};
  std::atomic<int> snapshots{0};
  std::atomic<int> progressSeen{0};
  std::thread painter([&] {
    while (!stop) {
      const LauncherSnapshot s = w.Snapshot();
      if (s.progress > 0.0 && s.progress < 1.0) ++progressSeen;
      EXPECT_GE(s.progress, 0.0);
      EXPECT_LE(s.progress, 1.0);
      ++snapshots;
    }
  });
  w.StartNewsThread();
  const bool started = w.StartCheckFlow(false);
  const bool ended = w.WaitForBackgroundWork(std::chrono::seconds(120));
  stop = true;
  painter.join();
  ASSERT_TRUE(started);
  ASSERT_TRUE(ended);
  const LauncherSnapshot s = w.Snapshot();
  EXPECT_EQ(s.state, LauncherState::Ready) << s.statusText;
  EXPECT_EQ(s.feedVersion, "2.0");
  EXPECT_EQ(s.newsItems.size(), 2u);
  EXPECT_GT(progressSeen.load(), 0) << "the painter never saw the download under way";
  EXPECT_GT(snapshots.load(), 100);
  EXPECT_GT(repaints.load(), 0);
}

// The painter takes its mark before it reads anything for the picture behind a panel, so news
// that land while that picture is drawn are drawn by the next paint instead of being hidden
// behind the panel until it closes.
TEST_F(FlowFixture, NewsLandingWhileThePictureBehindAPanelIsDrawnAreDrawnNext) {
  int fetches = 0;
  Launcher& w = Make([&](LauncherServices& s) {
    s.fetchNews = [&](const std::string&) {
      web::FetchResult result;
      result.ok = true;
      result.feed.version = "Patch " + std::to_string(++fetches);
      return result;
    };
  });
  w.settingsOpen = true;

  struct Step {
    const char* what;
    bool newsFirst;    // a fetch lands before this paint
    bool hasSnapshot;  // the painter kept a picture from the paint before
    bool reuse;        // expected: the kept picture is shown again
    bool staticStale;  // expected: the static texts are drawn anew
  };
  const Step steps[] = {
      {"first paint with the panel", false, false, false, true},
      {"nothing changed", false, true, true, false},
      {"news came", true, true, false, true},
      {"nothing changed since", false, true, true, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.newsFirst) {
      w.LoadNews();
    }
    const Launcher::PaintStart start = w.StartPaint(step.hasSnapshot);
    EXPECT_TRUE(start.panelOpen);
    EXPECT_EQ(start.reuseSnapshot, step.reuse);
    EXPECT_EQ(start.staticTextsStale, step.staticStale);
  }

  // A paint that has to draw counts its picture as current at once; news during the drawing
  // take that back.
  EXPECT_FALSE(w.StartPaint(false).reuseSnapshot);
  EXPECT_TRUE(w.snapshotValid);
  w.LoadNews();
  EXPECT_FALSE(w.snapshotValid);
  const Launcher::PaintStart after = w.StartPaint(true);
  EXPECT_FALSE(after.reuseSnapshot);
  EXPECT_TRUE(after.staticTextsStale);
  EXPECT_EQ(w.Snapshot().feedVersion, "Patch 2");

  // Without a panel there is no picture to keep.
  w.settingsOpen = false;
  const Launcher::PaintStart closed = w.StartPaint(true);
  EXPECT_FALSE(closed.panelOpen || closed.reuseSnapshot);
  EXPECT_FALSE(w.snapshotValid);
}

TEST_F(FlowFixture, PollServerStatusStoresEachRound) {
  server.Serve("/status", R"({"status":"online","players":57})",
               {test::Behavior::Normal(), test::Behavior::Status(503)});
  test::WriteFileText(launcherDir / "status.url", server.Url("/status"));
  std::vector<std::pair<ServerState, std::int32_t>> seen;
  std::shared_ptr<Launcher> w;
  int rounds = 0;
  Launcher& record = Make([&](LauncherServices& s) {
    s.repaint = [&] {
      std::lock_guard<std::mutex> hold(w->stateLock);
      seen.emplace_back(w->serverState, w->serverPlayers);
    };
    s.sleep = [&](std::chrono::milliseconds ms) {
      EXPECT_EQ(ms.count(), 60000);
      if (++rounds == 2) {
        w->StopStatusPolling();
      }
    };
  });
  w = window;
  record.PollServerStatus();  // returns once stopped
  EXPECT_EQ(seen, (std::vector<std::pair<ServerState, std::int32_t>>{
                      {ServerState::Online, 57}, {ServerState::Unavailable, 0}}));
  std::lock_guard<std::mutex> hold(record.stateLock);
  EXPECT_EQ(record.statusUrl, server.Url("/status"));
}

}  // namespace
}  // namespace morvane::flow
