// What the launch tests share: a launcher record over temporary folders whose flow has no
// network (every update run succeeds, the integrity check says what the test wants, the
// anti-bot monitor finds nothing) and counts what it is asked, put in the Ready state.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "antibot/anti_bot.h"
#include "flow/launcher.h"
#include "platform/text.h"
#include "startup/settings.h"
#include "startup/update_log.h"
#include "tests/support/test_support.h"

namespace morvane::launch::test_support {

namespace fs = std::filesystem;

// Counts each scan and reports no detection and no debugger. The counter is atomic, so a test can
// read it while a scan runs on another thread.
class QuietAntiBot final : public antibot::AntiBotMonitor {
 public:
  bool DebuggerAttached() override { return false; }
  std::vector<antibot::Detection> Scan() override {
    ++scans;
    return {};
  }
  std::atomic<int> scans{0};
};

class LaunchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    launcherDir = tmp / "launcher";
    dataDir = tmp / "data dir";
    fs::create_directories(launcherDir);
    fs::create_directories(dataDir);
    test::WriteFileText(dataDir / "language.txt", "en");
    startup::SetLogFolder(dataDir);
  }

  void TearDown() override {
    // window is null in a test that never called MakeReady. Otherwise background work has to end
    // first, since it may still call the service lambdas, which use this fixture's members. The 60
    // seconds bound the wait, and running past them fails the test.
    if (window) {
      EXPECT_TRUE(window->WaitForBackgroundWork(std::chrono::seconds(60)));
      window->ReleaseProtectedFiles();
      window.reset();
    }
    // Both settings are made through free functions and would outlive the fixture, so they are put
    // back for the next test in the same process.
    startup::SetLogFolder(fs::path());
    startup::SetUiLanguage("en");
  }

  // The lambdas capture this, so a launcher built from them must not be used once the fixture is
  // gone.
  flow::LauncherServices Services() {
    flow::LauncherServices s;
    s.repaint = [] {};
    s.copyToClipboard = [this](const std::string& text) {
      std::lock_guard<std::mutex> hold(lock);
      copied.push_back(text);
      return true;
    };
    s.launchGame = [this](flow::Launcher& w) {
      ++launches;
      if (launch) {
        launch(w);
      }
    };
    // Chosen once, when the services are built, so otherAntiBot must be set before MakeReady.
    // launch and onCheck are looked up at each call and may be set later, as long as no background
    // work is reading them.
    s.antiBot = otherAntiBot ? otherAntiBot : antiBot;
    s.sleep = [](std::chrono::milliseconds) {};
    s.updateBaseUrls = [] { return std::vector<std::string>{"https://updates.invalid/"}; };
    s.runUpdate = [this](const std::string&, const fs::path&, const fs::path&,
                         const updater::ProgressCallback&, integrity::HeldFiles&) {
      ++runs;
      updater::Result r;
      r.Ok = true;
      return r;
    };
    s.checkIntegrity = [this](const fs::path&, const fs::path&, const fs::path&,
                              const integrity::HeldFiles*) {
      ++checks;
      // Runs before the result exists, so a test can act in the middle of a check. It returns
      // nothing: unless it throws, the check succeeds.
      if (onCheck) {
        onCheck();
      }
      integrity::IntegrityResult r;
      r.success = true;
      return r;
    };
    s.cleanupOldLauncher = [] {};
    s.tryUpdateLauncher = [](const std::vector<std::string>&, const updater::ProgressCallback&) {
      return false;
    };
    s.takeSelfUpdated = [] { return true; };
    s.fetchNews = [this](const std::string&) {
      ++newsFetches;
      return web::FetchResult{};
    };
    return s;
  }

  // The record, made once, in the Ready state as a completed pass leaves it.
  flow::Launcher& MakeReady() {
    window = flow::Launcher::Create(
        std::make_unique<startup::LauncherSettings>(
            launcherDir, startup::LauncherSettings::ExplicitDataDir{dataDir}),
        Services());
    std::lock_guard<std::mutex> hold(window->stateLock);
    window->state = flow::LauncherState::Ready;
    window->statusText = "Ready to play \xC2\xB7 system verified";
    window->securityRowOk = {true, true, true, true};
    return *window;
  }

  std::string LogText() const {
    std::error_code ec;
    const fs::path log = dataDir / "updater.log";
    // A log not written yet gives an empty string, the same as an empty log. The error_code
    // overload keeps exists from throwing.
    return fs::exists(log, ec) ? test::ReadFileText(log) : std::string();
  }

  // Declared first and so destroyed last, after the launcher that works in its folders.
  test::TempDir tmp;
  fs::path launcherDir;
  fs::path dataDir;
  std::shared_ptr<QuietAntiBot> antiBot = std::make_shared<QuietAntiBot>();
  std::shared_ptr<antibot::AntiBotMonitor> otherAntiBot;  // replaces antiBot when set
  std::shared_ptr<flow::Launcher> window;
  std::function<void(flow::Launcher&)> launch;
  std::function<void()> onCheck;
  std::mutex lock;
  std::vector<std::string> copied;
  std::atomic<int> launches{0};
  std::atomic<int> runs{0};
  std::atomic<int> checks{0};
  std::atomic<int> newsFetches{0};
};

}  // namespace morvane::launch::test_support
