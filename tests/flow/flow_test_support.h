// What the window tests share: a launcher record over temporary folders whose update server is
// the in-process test server serving a release signed by this program's own key, an anti-bot
// monitor whose answers the test sets, and a recorder of every change of state and status line
// that the record announces through its repaint request.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "antibot/anti_bot.h"
#include "flow/launcher.h"
#include "integrity/integrity_check.h"
#include "integrity/manifest.h"
#include "platform/ecdsa.h"
#include "platform/text.h"
#include "startup/settings.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"
#include "tools/publish/publish.h"
#include "updater/update_run.h"

namespace morvane::flow::test_support {

namespace fs = std::filesystem;

// The key pair that signs this program's releases.
inline const platform::EcdsaKeyPair& TestKey() {
  static const platform::EcdsaKeyPair key = platform::EcdsaP256GenerateKey();
  return key;
}

// Serves every file below `folder` at `prefix` + its "/"-separated relative path.
inline void ServeFolder(test::TestServer& server, const fs::path& folder,
                        const std::string& prefix = "/") {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      std::string rel = platform::PathToUtf8(fs::relative(entry.path(), folder));
      std::replace(rel.begin(), rel.end(), '\\', '/');
      server.Serve(prefix + rel, test::ReadFileText(entry.path()));
    }
  }
}

// An anti-bot monitor with answers set by the test; counts its calls.
class FakeAntiBot final : public antibot::AntiBotMonitor {
 public:
  bool DebuggerAttached() override {
    ++debuggerChecks;
    return debugger.load();
  }
  std::vector<antibot::Detection> Scan() override {
    ++scans;
    if (onScan) {
      onScan();
    }
    std::lock_guard<std::mutex> hold(lock_);
    return detections_;
  }
  void SetDetections(std::vector<antibot::Detection> detections) {
    std::lock_guard<std::mutex> hold(lock_);
    detections_ = std::move(detections);
  }

  std::atomic<bool> debugger{false};
  std::atomic<int> debuggerChecks{0};
  std::atomic<int> scans{0};
  std::function<void()> onScan;  // set before the record is used

 private:
  std::mutex lock_;
  std::vector<antibot::Detection> detections_;
};

struct Change {
  LauncherState state;
  std::string text;
  friend bool operator==(const Change&, const Change&) = default;
};

inline void PrintTo(const Change& c, std::ostream* os) {
  *os << StateName(c.state) << " \"" << c.text << "\"";
}

// Every (state, status line) pair that differs from the one before, as seen at the record's
// repaint requests, which come on the changing thread right after each change.
class ChangeRecorder {
 public:
  void Attach(const Launcher* window) {
    std::lock_guard<std::mutex> hold(lock_);
    window_ = window;
  }
  void OnRepaint() {
    std::lock_guard<std::mutex> hold(lock_);
    ++repaints_;
    if (window_ == nullptr) {
      return;
    }
    Change now{LauncherState::Checking, {}};
    {
      std::lock_guard<std::mutex> stateHold(window_->stateLock);
      now = {window_->state, window_->statusText};
    }
    if (changes_.empty() || !(changes_.back() == now)) {
      changes_.push_back(now);
    }
  }
  std::vector<Change> Changes() const {
    std::lock_guard<std::mutex> hold(lock_);
    return changes_;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Change& c : Changes()) {
      if (texts.empty() || texts.back() != c.text) {
        texts.push_back(c.text);
      }
    }
    return texts;
  }
  int Repaints() const {
    std::lock_guard<std::mutex> hold(lock_);
    return repaints_;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    changes_.clear();
  }

 private:
  mutable std::mutex lock_;
  const Launcher* window_ = nullptr;
  std::vector<Change> changes_;
  int repaints_ = 0;
};

inline const std::vector<std::pair<std::string, std::string>>& ReleaseFiles() {
  static const std::vector<std::pair<std::string, std::string>> files = {
      {"Morvane.exe", "the game itself"},
      {"bin/game.dll", std::string(3000, 'g')},
      {"data.zip", "packed game data"},
  };
  return files;
}

// A record whose launcher folder names the test server in update.url and whose data folder is
// temporary. The update runs and integrity checks are the real ones with this program's key;
// pauses, the clock, the anti-bot monitor, the self-update and the game launch are the test's.
class FlowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    launcherDir = tmp / "launcher";
    localAppData = tmp / "local";
    fs::create_directories(launcherDir);
    fs::create_directories(localAppData / "MorvaneOnline");
    // Texts in a known language, whatever this machine's own is.
    test::WriteFileText(localAppData / "MorvaneOnline" / "language.txt", "en");
    test::WriteFileText(launcherDir / "update.url", server.Url("/"));
    for (const auto& [path, content] : ReleaseFiles()) {
      const fs::path file = tmp / "release" / integrity::ClientFilePath("", path);
      fs::create_directories(file.parent_path());
      test::WriteFileText(file, content);
    }
    publish::WriteClientFolder(tmp / "release", tmp / "www", TestKey().privateKeyPkcs8);
  }

  void TearDown() override {
    if (window) {
      EXPECT_TRUE(window->WaitForBackgroundWork(std::chrono::seconds(60)));
      window->ReleaseProtectedFiles();
      window.reset();
    }
    startup::SetUiLanguage("en");
  }

  void PublishRelease() { ServeFolder(server, tmp / "www"); }

  LauncherServices Services() {
    LauncherServices s;
    s.repaint = [this] { recorder.OnRepaint(); };
    s.requestClose = [this] { ++closeRequests; };
    s.copyToClipboard = [this](const std::string& text) {
      std::lock_guard<std::mutex> hold(lock);
      copied.push_back(text);
      return clipboardWorks;
    };
    s.launchGame = [this](Launcher& w) {
      ++launches;
      if (onLaunch) {
        onLaunch(w);
      }
    };
    s.antiBot = antiBot;
    s.tickCount = [this] { return tick.load(); };
    s.sleep = [this](std::chrono::milliseconds ms) {
      {
        std::lock_guard<std::mutex> hold(lock);
        sleeps.push_back(ms.count());
      }
      if (onSleep) {
        onSleep();
      }
    };
    s.runUpdate = [this](const std::string& baseUrl, const fs::path& dataDir,
                         const fs::path& clientDir, const updater::ProgressCallback& progress,
                         integrity::HeldFiles& held) {
      const updater::ProgressCallback recording = [this, progress](const std::string& text,
                                                                   double fraction) {
        {
          std::lock_guard<std::mutex> hold(lock);
          updaterTexts.insert(text);
        }
        progress(text, fraction);
      };
      if (beforeRun) {
        beforeRun(runs.load());
      }
      updater::RunOptions options;
      options.sleep = [](std::chrono::milliseconds) {};
      options.publicKey = TestKey().publicKeySpki;
      options.held = &held;
      updater::Result result = updater::Run(baseUrl, dataDir, clientDir, recording, options);
      heldFromRuns += held.size();
      const int run = runs++;
      if (afterRun) {
        // What the hook breaks after the run must be breakable: the files the run held go
        // first, and the check reads them again, as any file that could not be held.
        held.clear();
        afterRun(run);
      }
      return result;
    };
    s.checkIntegrity = [this](const fs::path& clientDir, const fs::path& manifest,
                              const fs::path& signature, const integrity::HeldFiles* held) {
      ++checks;
      if (held != nullptr) {
        for (const integrity::HeldFile& file : *held) {
          heldDigestsOffered += file.hashed ? 1 : 0;
        }
      }
      return integrity::CheckIntegrity(clientDir, manifest, signature, TestKey().publicKeySpki,
                                       held);
    };
    s.cleanupOldLauncher = [this] { ++cleanups; };
    s.tryUpdateLauncher = [this](const std::vector<std::string>&,
                                 const updater::ProgressCallback&) {
      ++selfUpdates;
      return selfUpdateReplaces.load();
    };
    s.takeSelfUpdated = [this] { return selfUpdatedFlag.exchange(false); };
    return s;
  }

  // Makes the record (once), with `adjust` applied to the services first.
  Launcher& Make(const std::function<void(LauncherServices&)>& adjust = {}) {
    LauncherServices s = Services();
    if (adjust) {
      adjust(s);
    }
    window = Launcher::Create(
        std::make_unique<startup::LauncherSettings>(launcherDir, localAppData), std::move(s));
    recorder.Attach(window.get());
    return *window;
  }

  // Starts a flow and waits for it and everything it started to end.
  void RunFlow(bool playAfter = false) {
    ASSERT_TRUE(window->StartCheckFlow(playAfter));
    ASSERT_TRUE(window->WaitForBackgroundWork(std::chrono::seconds(120)));
  }

  // The recorded texts that the flow itself set, without the update runs' progress texts.
  std::vector<std::string> FlowTexts() const {
    std::set<std::string> fromUpdater;
    {
      std::lock_guard<std::mutex> hold(lock);
      fromUpdater = updaterTexts;
    }
    std::vector<std::string> texts;
    for (const std::string& t : recorder.Texts()) {
      if (fromUpdater.count(t) == 0 && (texts.empty() || texts.back() != t)) {
        texts.push_back(t);
      }
    }
    return texts;
  }

  std::vector<std::int64_t> Sleeps() const {
    std::lock_guard<std::mutex> hold(lock);
    return sleeps;
  }
  std::vector<std::string> Copied() const {
    std::lock_guard<std::mutex> hold(lock);
    return copied;
  }

  fs::path ClientFile(std::string_view manifestPath) const {
    return integrity::ClientFilePath(window->clientDir, manifestPath);
  }

  test::TempDir tmp;
  fs::path launcherDir;
  fs::path localAppData;
  test::TestServer server;
  std::shared_ptr<FakeAntiBot> antiBot = std::make_shared<FakeAntiBot>();
  ChangeRecorder recorder;
  std::shared_ptr<Launcher> window;

  mutable std::mutex lock;
  std::vector<std::int64_t> sleeps;    // guarded by lock
  std::vector<std::string> copied;     // guarded by lock
  std::set<std::string> updaterTexts;  // guarded by lock
  bool clipboardWorks = true;
  std::atomic<std::int64_t> tick{10000};
  std::atomic<int> runs{0};
  std::atomic<int> checks{0};
  // Files the update runs handed over, and digests of held files offered to the checks, in all.
  std::atomic<std::size_t> heldFromRuns{0};
  std::atomic<std::size_t> heldDigestsOffered{0};
  std::atomic<int> launches{0};
  std::atomic<int> closeRequests{0};
  std::atomic<int> cleanups{0};
  std::atomic<int> selfUpdates{0};
  std::atomic<bool> selfUpdateReplaces{false};
  std::atomic<bool> selfUpdatedFlag{false};
  // Hooks, set before the record is made or while no flow runs.
  std::function<void(int run)> beforeRun;
  std::function<void(int run)> afterRun;
  std::function<void()> onSleep;
  std::function<void(Launcher&)> onLaunch;
};

// The command-line flow runs the real anti-bot scan. On a machine shared with other test runs,
// another run's stand-in may be running under a listed name while a case expects Ready: such a
// case is skipped with the name, not failed. Empty while no listed program runs.
inline std::string ListedProgramRunning() {
  antibot::SystemAntiBotMonitor monitor;
  const std::vector<antibot::Detection> found = monitor.Scan();
  return found.empty() ? std::string() : found.front().name;
}

}  // namespace morvane::flow::test_support
