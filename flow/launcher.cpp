#include "flow/launcher.h"

#include <condition_variable>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "flow/flow_texts.h"
#include "platform/clock.h"
#include "selfupdate/self_update.h"
#include "startup/program.h"

namespace morvane::flow {

// Threads that count for WaitForBackgroundWork. It lives apart from the record, because the
// last thread to drop its hold on the record may destroy it and must still report that it is
// done.
// Its threads are joined once they have reported: a thread that has reported is still ending,
// and a process that exits meanwhile takes what the thread still holds (its per-thread state
// of the crypto library, for one) with it unreleased.
struct Launcher::BackgroundCount {
  BackgroundCount() = default;
  BackgroundCount(const BackgroundCount&) = delete;
  BackgroundCount& operator=(const BackgroundCount&) = delete;
  ~BackgroundCount() {
    // The last hold may be a thread's own: nothing is left to wait for it.
    for (std::thread& t : threads) {
      if (t.joinable()) {
        t.detach();
      }
    }
  }
  mutable std::mutex lock;
  mutable std::condition_variable idle;
  int running = 0;                   // guarded by lock
  std::vector<std::thread> threads;  // guarded by lock; the counted ones not yet joined
};

namespace {

LauncherServices WithDefaults(LauncherServices s, const startup::LauncherSettings& settings) {
  if (!s.repaint) {
    s.repaint = [] {};
  }
  if (!s.requestClose) {
    s.requestClose = [] {};
  }
  if (!s.copyToClipboard) {
    s.copyToClipboard = [](const std::string&) { return false; };
  }
  if (!s.launchGame) {
    s.launchGame = [](Launcher&) {};
  }
  if (!s.antiBot) {
    s.antiBot = std::make_shared<antibot::SystemAntiBotMonitor>();
  }
  if (!s.tickCount) {
    s.tickCount = [] { return platform::TickCountMs(); };
  }
  s.sleep = platform::SleeperOrSystem(std::move(s.sleep));
  if (!s.updateBaseUrls) {
    // The settings object outlives the services: both belong to the record.
    const startup::LauncherSettings* from = &settings;
    s.updateBaseUrls = [from] { return from->UpdateBaseUrls(); };
  }
  if (!s.runUpdate) {
    s.runUpdate = [](const std::string& baseUrl, const std::filesystem::path& dataDir,
                     const std::filesystem::path& clientDir,
                     const updater::ProgressCallback& progress, integrity::HeldFiles& held) {
      updater::RunOptions options;
      options.held = &held;
      // The status line follows a language change during the run, as the flow's own texts do.
      options.spanish = [] { return startup::IsSpanish(); };
      return updater::Run(baseUrl, dataDir, clientDir, progress, options);
    };
  }
  if (!s.checkIntegrity) {
    s.checkIntegrity =
        [](const std::filesystem::path& clientDir, const std::filesystem::path& manifestPath,
           const std::filesystem::path& signaturePath, const integrity::HeldFiles* held) {
          return integrity::CheckIntegrity(clientDir, manifestPath, signaturePath,
                                           integrity::BuiltInPublicKey(), held);
        };
  }
  if (!s.cleanupOldLauncher) {
    s.cleanupOldLauncher = [] { selfupdate::CleanupOld(); };
  }
  if (!s.tryUpdateLauncher) {
    // The list of signing keys that the update runs store in the data folder.
    const startup::LauncherSettings* from = &settings;
    s.tryUpdateLauncher = [from](const std::vector<std::string>& baseUrls,
                                 const updater::ProgressCallback& progress) {
      selfupdate::Options options;
      options.keyListDir = from->dataDir;
      return selfupdate::TryUpdate(baseUrls, progress, options);
    };
  }
  if (!s.takeSelfUpdated) {
    s.takeSelfUpdated = [] { return startup::TakeSelfUpdated(); };
  }
  if (!s.fetchNews) {
    s.fetchNews = [](const std::string& url) { return web::Fetch(url); };
  }
  return s;
}

}  // namespace

std::string_view StateName(LauncherState state) {
  switch (state) {
    case LauncherState::Checking:
      return "Checking";
    case LauncherState::Ready:
      return "Ready";
    case LauncherState::Blocked:
      return "Blocked";
    case LauncherState::Starting:
      return "Starting";
    case LauncherState::Playing:
      return "Playing";
  }
  return "Unknown";
}

std::shared_ptr<Launcher> Launcher::Create(LauncherServices services) {
  return Create(std::make_unique<startup::LauncherSettings>(), std::move(services));
}

std::shared_ptr<Launcher> Launcher::Create(std::unique_ptr<startup::LauncherSettings> settings,
                                           LauncherServices services) {
  return std::make_shared<Launcher>(ConstructionKey{}, std::move(settings), std::move(services));
}

// The settings object has already made the folders and read the settings files in their fixed
// order (data folder, client folder, fixed paths, the client-present flag, renderer, intro and
// language, then links and news address). What is left is the record's own part: the status
// line in the language that is now known.
Launcher::Launcher(ConstructionKey, std::unique_ptr<startup::LauncherSettings> settings,
                   LauncherServices services)
    : launcherDir(settings->launcherDir),
      dataDir(settings->dataDir),
      clientDir(settings->clientDir),
      glExePath(settings->glExePath),
      dxExePath(settings->dxExePath),
      manifestPath(settings->manifestPath),
      signaturePath(settings->signaturePath),
      webUrl(settings->webUrl),
      discordUrl(settings->discordUrl),
      newsUrl(settings->newsUrl),
      statusText(texts::kVerifyingSecurity.In(startup::IsSpanish())),
      statusUrl(settings->statusUrl),
      settings_(std::move(settings)),
      services_(WithDefaults(std::move(services), *settings_)),
      background_(std::make_shared<BackgroundCount>()) {}

Launcher::~Launcher() = default;

void Launcher::Invalidate() const {
  try {
    services_.repaint();
  } catch (...) {
    // A repaint request is only a request; a failing one must not end a background step.
  }
}

LauncherSnapshot Launcher::Snapshot() const {
  LauncherSnapshot s;
  {
    std::lock_guard<std::mutex> hold(stateLock);
    s.state = state;
    s.statusText = statusText;
    s.progress = progress;
    s.securityRowOk = securityRowOk;
    s.detectionLines = detectionLines;
    s.newsItems = newsItems;
    s.feedVersion = feedVersion;
    s.serverState = serverState;
    s.serverPlayers = serverPlayers;
    s.blockedFileName = blockedFileName;
    s.launchExePath = launchExePath;
    s.staticLayerStale = staticLayerStale;
  }
  s.settingsOpen = settingsOpen.load();
  s.avPanelOpen = avPanelOpen.load();
  s.avNoticeShown = avNoticeShown.load();
  s.pathCopied = pathCopied.load();
  s.snapshotValid = snapshotValid.load();
  return s;
}

Launcher::PaintStart Launcher::StartPaint(bool hasSnapshot) {
  std::lock_guard<std::mutex> hold(stateLock);
  PaintStart start;
  start.panelOpen = settingsOpen || avPanelOpen;
  start.staticTextsStale = staticLayerStale;
  staticLayerStale = false;
  start.reuseSnapshot = start.panelOpen && hasSnapshot && snapshotValid;
  if (!start.reuseSnapshot) {
    snapshotValid = start.panelOpen;
  }
  return start;
}

void Launcher::SetStatus(std::string text) {
  {
    std::lock_guard<std::mutex> hold(stateLock);
    statusText = std::move(text);
  }
  Invalidate();
}

// Every thread gets its own hold on the record and drops it before it reports that it is done,
// so that WaitForBackgroundWork returning means nothing of ours touches the record any more.
void Launcher::StartBackground(std::function<void(Launcher&)> body, bool counted) {
  std::shared_ptr<BackgroundCount> count = counted ? background_ : nullptr;
  if (count) {
    std::lock_guard<std::mutex> hold(count->lock);
    ++count->running;
  }
  std::shared_ptr<Launcher> self = shared_from_this();
  const auto done = [](const std::shared_ptr<BackgroundCount>& c) {
    if (c) {
      std::lock_guard<std::mutex> hold(c->lock);
      --c->running;
      c->idle.notify_all();
    }
  };
  try {
    std::thread thread([self = std::move(self), body = std::move(body), count, done]() mutable {
      try {
        body(*self);
      } catch (...) {
        // Background steps turn their failures into values themselves; whatever still gets
        // here must not end the process.
      }
      self.reset();
      done(count);
    });
    if (count) {
      std::lock_guard<std::mutex> hold(count->lock);
      count->threads.push_back(std::move(thread));
    } else {
      thread.detach();
    }
  } catch (...) {
    done(count);
    throw;
  }
}

bool Launcher::WaitForBackgroundWork(std::chrono::milliseconds timeout) const {
  std::vector<std::thread> ended;
  {
    std::unique_lock<std::mutex> hold(background_->lock);
    if (!background_->idle.wait_for(hold, timeout, [this] { return background_->running == 0; })) {
      return false;
    }
    ended.swap(background_->threads);
  }
  for (std::thread& t : ended) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
  return true;
}

void Launcher::StartNewsThread() {
  StartBackground([](Launcher& w) { w.LoadNews(); }, true);
}

void Launcher::LoadNews() {
  web::RecordNews fetched;
  try {
    fetched = web::NewsForRecord(services_.fetchNews(newsUrl));
  } catch (...) {
    // A failed fetch stores no news: the built-in cards come back.
  }
  {
    std::lock_guard<std::mutex> hold(stateLock);
    newsItems = std::move(fetched.newsItems);
    feedVersion = std::move(fetched.feedVersion);
    staticLayerStale = true;
    // In this section: a paint under way has taken its mark already and must not keep its
    // picture of the old cards.
    snapshotValid = false;
  }
  Invalidate();
}

void Launcher::StartStatusThread() {
  StartBackground([](Launcher& w) { w.PollServerStatus(); }, false);
}

void Launcher::PollServerStatus() {
  web::RunStatusPoller(
      [this] {
        std::string url = settings_->ReadStatusUrl();
        std::lock_guard<std::mutex> hold(stateLock);
        statusUrl = url;
        return url;
      },
      [this](const web::ServerStatus& status) {
        {
          std::lock_guard<std::mutex> hold(stateLock);
          serverState = status.state;
          serverPlayers = status.players;
        }
        Invalidate();
      },
      [this](std::int64_t ms) { services_.sleep(std::chrono::milliseconds(ms)); }, stopStatus_,
      services_.statusOptions);
}

void Launcher::StopStatusPolling() { stopStatus_ = true; }

}  // namespace morvane::flow
