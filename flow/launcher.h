// flow/: the launcher's state and its check-and-update flow; core layer, portable.
//
// The launcher's record: the folders and files the launcher works with, everything the
// main view and its panels show, and the background work that changes it (the check-and-update
// flow, the idle anti-bot re-scan, the game watcher, the news and server-status threads).
//
// Layout. `Launcher` is portable: it holds every field that background work reads or
// writes, and it reaches the outside world only through `LauncherServices` (repaint request,
// close request, clipboard, game launch, anti-bot monitor, clock, sleeper, update and
// self-update functions). The Windows shell (window handle, GDI+ token and images, drawing
// caches, hit regions, hover state, tray icon, the game's process and job handles) derives its
// own part from `NativeParts` and hangs it on `native`; it is created, used and released on the
// window thread only, and nothing portable looks inside it. The shell fills the services with
// its Win32 forms (InvalidateRect, a posted WM_CLOSE, CopyTextToClipboard, LaunchGame) before it
// starts the first flow.
//
// Ownership. The record is made once per process with `Launcher::Create` and is always
// owned by a shared_ptr. Every background thread it starts is detached (none keeps the process
// alive) and holds its own shared_ptr to the record, so the record outlives every thread that
// uses it, whatever order the process ends in.
//
// Locking. Fields marked "Lock" are read and written only while holding `stateLock`, in short
// sections never held across input/output, scans or sleeps. Writers change what they own in one
// section, release the lock and then call `Invalidate`; readers copy what they need (see
// `Snapshot`) and decide or draw outside the lock. `heldFiles` has its own lock, which is never
// taken while `stateLock` is held. The unmarked flags are atomics, so the window thread and the
// flow thread may both touch them.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "antibot/anti_bot.h"
#include "integrity/integrity_check.h"
#include "platform/file.h"
#include "startup/settings.h"
#include "updater/progress.h"
#include "updater/update_run.h"
#include "web/news.h"
#include "web/server_status.h"

namespace morvane::flow {

// The state of the window (32-bit).
enum class LauncherState : std::int32_t {
  Checking = 0,  // a pass runs or a retry countdown is shown; Play and Repair do nothing
  Ready = 1,     // every check passed; Play launches
  Blocked = 2,   // a check failed and the status line says why; Play and Repair start a pass
  Starting = 3,  // the game is being started
  Playing = 4,   // the game runs, the window sits in the tray
};
// "Checking", "Ready", "Blocked", "Starting", "Playing".
std::string_view StateName(LauncherState state);

// The game server's state, as the status thread stores it (Checking 0 ... Unavailable 3).
using ServerState = web::ServerState;

// The four security rows; every completed pass writes all of them together.
inline constexpr std::size_t kRowAntiDebugging = 0;  // no debugger attached
inline constexpr std::size_t kRowIntegrity = 1;      // the local integrity check passed
inline constexpr std::size_t kRowAntiBot = 2;        // the anti-bot scan found nothing
inline constexpr std::size_t kRowMemory = 3;         // true once a pass has completed
using SecurityRows = std::array<bool, 4>;

class Launcher;
class GameWatch;
struct PassFacts;
struct PassVerdict;

// What the record needs from outside it. Every member left empty gets the product's own
// behaviour, given in its comment; the Windows shell fills the first four, tests and the
// command line may replace any of them.
struct LauncherServices {
  // Requests a repaint of the whole window, without erasing, and returns at once; does nothing
  // while no window exists. Called from any thread; the record itself never calls it while it
  // holds stateLock, so a repaint function may read the record (the command line and the tests
  // do). Empty: nothing.
  std::function<void()> repaint;
  // Asks the window to close (a posted WM_CLOSE) after the launcher replaced itself. Empty:
  // nothing.
  std::function<void()> requestClose;
  // Puts the text on the clipboard (CopyTextToClipboard with the window); true when it is
  // there. Empty: false.
  std::function<bool(const std::string& text)> copyToClipboard;
  // Starts the game (LaunchGame): runs on the flow thread, returns once the game runs (state
  // Playing) or its start failed (state Blocked). Empty: nothing.
  std::function<void(Launcher& window)> launchGame;

  // The debugger check and the scan. Empty: SystemAntiBotMonitor.
  std::shared_ptr<antibot::AntiBotMonitor> antiBot;
  // Monotonic milliseconds. Empty: TickCountMs.
  std::function<std::int64_t()> tickCount;
  // Every pause of the flow (the countdown seconds). Empty: SleepMs.
  std::function<void(std::chrono::milliseconds)> sleep;

  // The update base URLs, asked afresh for every pass. Empty: GetUpdateBaseUrls(launcherDir).
  std::function<std::vector<std::string>()> updateBaseUrls;
  // One client update run; never throws. It adds to `held` the listed files it found current,
  // still open since they were hashed (RunOptions::held). Empty: updater::Run.
  std::function<updater::Result(const std::string& baseUrl, const std::filesystem::path& dataDir,
                                const std::filesystem::path& clientDir,
                                const updater::ProgressCallback& progress,
                                integrity::HeldFiles& held)>
      runUpdate;
  // The local integrity check; may throw on read errors. `held` (may be null) gives the files
  // held since they were hashed, whose digests it takes. Empty: integrity::CheckIntegrity.
  std::function<integrity::IntegrityResult(
      const std::filesystem::path& clientDir, const std::filesystem::path& manifestPath,
      const std::filesystem::path& signaturePath, const integrity::HeldFiles* held)>
      checkIntegrity;
  // Removes the ".old" launcher of an earlier self-update. Empty: selfupdate::CleanupOld.
  std::function<void()> cleanupOldLauncher;
  // The launcher self-update; true only when a new launcher was started. Never throws. Empty:
  // selfupdate::TryUpdate.
  std::function<bool(const std::vector<std::string>& baseUrls,
                     const updater::ProgressCallback& progress)>
      tryUpdateLauncher;
  // Reads and clears the "--self-updated" flag of the program. Empty: startup::TakeSelfUpdated.
  std::function<bool()> takeSelfUpdated;

  // One news fetch; never throws. Empty: web::Fetch.
  std::function<web::FetchResult(const std::string& url)> fetchNews;
  // The HTTP options of the status poller (tests trust their own CA here).
  web::StatusOptions statusOptions;
};

// A copy of the Lock fields (and the panel flags), taken in one locked section, for painters,
// the command line and tests.
struct LauncherSnapshot {
  LauncherState state = LauncherState::Checking;
  std::string statusText;
  double progress = 0.0;
  SecurityRows securityRowOk{};
  std::vector<std::string> detectionLines;
  std::vector<web::Item> newsItems;
  std::string feedVersion;
  ServerState serverState = ServerState::Checking;
  std::int32_t serverPlayers = 0;
  std::string blockedFileName;
  std::filesystem::path launchExePath;
  bool staticLayerStale = true;
  bool settingsOpen = false;
  bool avPanelOpen = false;
  bool avNoticeShown = false;
  bool pathCopied = false;
  bool snapshotValid = false;
};

// The Windows shell's own part of the record (handles, images, caches); see the header comment.
class NativeParts {
 public:
  virtual ~NativeParts() = default;
};

class Launcher : public std::enable_shared_from_this<Launcher> {
  struct ConstructionKey {};

 public:
  // The record for the running launcher: the folders of LauncherSettings() (the executable's
  // folder, the user's local application-data folder) and its settings files. Creates the data
  // and client folders; creates no window.
  static std::shared_ptr<Launcher> Create(LauncherServices services = {});
  // The same over settings built elsewhere (tests, the command line).
  static std::shared_ptr<Launcher> Create(std::unique_ptr<startup::LauncherSettings> settings,
                                          LauncherServices services = {});

  Launcher(ConstructionKey, std::unique_ptr<startup::LauncherSettings> settings,
           LauncherServices services);
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // --- identity, folders and files: fixed at construction ----------------------------------
  // The settings object behind them: renderer, intro and client-present flags and the setters.
  startup::LauncherSettings& Settings() const { return *settings_; }
  const std::filesystem::path launcherDir;
  const std::filesystem::path dataDir;
  const std::filesystem::path clientDir;
  const std::filesystem::path glExePath;
  const std::filesystem::path dxExePath;
  const std::filesystem::path manifestPath;
  const std::filesystem::path signaturePath;
  const std::string webUrl;
  const std::string discordUrl;
  const std::string newsUrl;

  // --- state shown on screen -----------------------------------------------------------------
  mutable std::mutex stateLock;
  LauncherState state = LauncherState::Checking;  // Lock
  std::string statusText;                         // Lock
  double progress = 0.0;                          // Lock; 0..1 of the current download, 0 = no bar
  SecurityRows securityRowOk{};                   // Lock; all false until a pass completes
  // The Blocked state comes from anti-bot detections alone, so the idle re-scan clears it when
  // they are gone. False for every other cause (a debugger, a file that did not verify, a
  // failed start): those wait for the next pass, whatever the rows say. Lock.
  bool blockedByDetections = false;
  std::vector<std::string> detectionLines;          // Lock; "<name> (<reason>)"
  std::vector<web::Item> newsItems;                 // Lock
  std::string feedVersion;                          // Lock
  ServerState serverState = ServerState::Checking;  // Lock
  std::int32_t serverPlayers = 0;                   // Lock
  std::string statusUrl;  // Lock; read from status.url when polling starts
  // The file named by the antivirus-block panel. Lock: the flow thread writes it while the
  // painter reads it.
  std::string blockedFileName;
  // The executable Play chose. Lock: the window thread may write it while a flow reads it.
  std::filesystem::path launchExePath;
  // The news changed: the painter rebuilds its static layer (it zeroes its layer's width) and
  // clears this. Lock.
  bool staticLayerStale = true;

  // --- panels (window thread and flow thread) ------------------------------------------------
  std::atomic<bool> settingsOpen{false};
  std::atomic<bool> avPanelOpen{false};
  std::atomic<bool> avNoticeShown{false};        // the antivirus panel opened by itself once
  std::atomic<bool> pathCopied{false};           // dataDir is on the clipboard for that panel
  std::atomic<bool> previewDefenderHelp{false};  // started with "--preview-defender-help"
  // The frozen picture under an open panel is current. Whoever changes what that picture shows
  // from another thread clears it in the same locked section as the change (see StartPaint).
  std::atomic<bool> snapshotValid{false};
  // The client size in pixels; the design size until the window exists.
  std::atomic<std::int32_t> clientWidth{startup::kDesignWidth};
  std::atomic<std::int32_t> clientHeight{startup::kDesignHeight};

  // --- background work -----------------------------------------------------------------------
  std::atomic<std::int32_t> flowRunning{0};  // 1 while a flow thread exists; atomic exchange only
  // Start a plain flow when the running one ends (or at once when none runs, for the game
  // watcher's request).
  std::atomic<bool> recheckAfterFlow{false};
  // Earliest tick of the next launcher self-update check.
  std::atomic<std::int64_t> nextSelfUpdateCheck{0};
  // Verified files held open against writes; guarded by heldFilesLock, not stateLock. The ones
  // an update run handed over carry the digest taken when they were hashed.
  mutable std::mutex heldFilesLock;
  integrity::HeldFiles heldFiles;

  // The Windows shell's part; empty in the portable build.
  std::unique_ptr<NativeParts> native;

  // --- operations ----------------------------------------------------------------------------
  // Requests a repaint (the injected repaint function). Any thread, with or without stateLock.
  void Invalidate() const;
  LauncherSnapshot Snapshot() const;

  // The painter's first step, in one locked section: whether a panel is open, whether the
  // static texts must be drawn anew (the mark is taken), and whether the frozen picture under
  // the panel (when the painter `hasSnapshot`) may be shown again. When it may not, the picture
  // about to be drawn counts as current from this moment, before anything is read for it: a
  // change that lands while it is drawn clears the mark again, and the next paint draws anew.
  struct PaintStart {
    bool panelOpen = false;
    bool staticTextsStale = false;
    bool reuseSnapshot = false;
  };
  PaintStart StartPaint(bool hasSnapshot);

  // Starts a check-and-update flow on a background thread and returns at once. False (and
  // nothing changes, not even the status line) when a flow runs already.
  bool StartCheckFlow(bool playAfter);
  // Play in the Ready state: when the state is still Ready and `exePath` exists, remembers it as
  // launchExePath and starts a flow that re-verifies and then launches. Otherwise nothing.
  void RequestPlay(const std::filesystem::path& exePath);
  // Opens the antivirus-block panel for `fileName`, the first time only.
  void ShowAvPanel(const std::string& fileName);
  // "--preview-defender-help": the antivirus-block panel at once, for the OpenGL client, the
  // way a block opens it; a pass that ends Ready leaves it open.
  void PreviewDefenderHelp();

  // The idle re-scan while the window is Ready or Blocked (timer, every 2500 ms): starts
  // RescanAntiBot on a background thread unless the state is another or a re-scan still runs.
  // True when one was started.
  bool StartAntiBotRescan();
  // The re-scan's body, on the calling thread.
  void RescanAntiBot();

  // The game watcher, started by the game launch once the game process exists. The watch
  // object is the game and the window as the watcher needs them.
  void StartGameWatch(std::shared_ptr<GameWatch> watch);
  // The watcher's body, on the calling thread: returns once the game has ended or was closed,
  // the window is back and a news fetch and a plain flow have been started (the flow after the
  // running one, when the game ended before the flow that launched it).
  void WatchGame(GameWatch& watch);

  // The news thread: one fetch of newsUrl, stored.
  void StartNewsThread();
  void LoadNews();
  // The status thread: reads status.url, then one round a minute for the life of the process.
  void StartStatusThread();
  void PollServerStatus();
  // Makes PollServerStatus return after its current round or pause (the product never does).
  void StopStatusPolling();

  // Waits until no flow, re-scan, watcher or news thread runs (the status thread does not
  // count) and each has dropped its hold on the record. False when `timeout` passed first.
  bool WaitForBackgroundWork(std::chrono::milliseconds timeout) const;

  // --- steps of the flow, public for the shell and for tests ---------------------------------
  // The launcher self-update step of a flow's first pass; true when the launcher was replaced
  // and the window is closing.
  bool SelfUpdateStep();
  // Holds the manifest copies and every listed client file open with read sharing only, so
  // that nothing else can change them until ReleaseProtectedFiles; holds nothing when any of
  // them cannot be opened. The files of `handed` (an update run's, held since they were
  // hashed) are held through their own handles; when holding fails they are given back, so
  // the integrity check can still take their digests.
  integrity::HeldFiles HoldProtectedFiles(integrity::HeldFiles handed = {});
  void ReleaseProtectedFiles();
  std::size_t HeldFileCount() const;

 private:
  struct BackgroundCount;
  void StartBackground(std::function<void(Launcher&)> body, bool counted);
  // The antivirus-block panel over the main view, for `fileName`, with the data folder's path
  // on the clipboard when it could be put there.
  void OpenAvPanel(const std::string& fileName);
  void RunFlow(bool playAfter);
  // A plain flow now, or as soon as the running flow has ended (see recheckAfterFlow).
  void StartPlainFlowNowOrAfterCurrent();
  // Starts the plain flow that recheckAfterFlow asks for, when no flow runs.
  void StartRequestedPlainFlow();
  // The pass loop and its steps (flow/check_flow.cpp); the rules between them are
  // DecidePass (flow/pass_decision.h).
  void PassLoop(bool playAfter);
  // Every step of one pass up to the verdict.
  PassFacts PassSteps(bool playAfter, const updater::ProgressCallback& progressCallback);
  // The client update runs of a plain pass, one base URL after the other until one reports the
  // client current (true) or a blocked file was recorded. `fromRun` ends with the files the
  // last run found current, held since they were hashed.
  bool UpdateClientStep(const updater::ProgressCallback& progressCallback,
                        integrity::HeldFiles& fromRun);
  // The Play flow's scan over trusted held files: none when the last scan was clean.
  std::vector<antibot::Detection> QuickScanStep();
  // Holds the files, checks them and lets them go when they fail; a check that throws gives
  // "Could not read the game files." (and notes an antivirus block when it was one). The
  // files of `fromRun` are held through their own handles and checked by their digests.
  integrity::IntegrityResult IntegrityStep(integrity::HeldFiles fromRun = {});
  // Decides the pass and puts the verdict on screen: rows, detections, state and status line,
  // the antivirus bookkeeping and panel, the request for a plain flow afterwards.
  PassVerdict ShowVerdict(const PassFacts& facts, int pass, bool playAfter);
  // Ends the flow: the game launch first when asked and the state is still Ready.
  void EndFlow(bool launchIfReady);
  // The countdown seconds before the next pass, then "Resuming update...".
  void CountdownStep(const PassVerdict& verdict);
  updater::ProgressCallback MakeProgressCallback();
  void SetStatus(std::string text);

  std::unique_ptr<startup::LauncherSettings> settings_;
  LauncherServices services_;
  std::shared_ptr<BackgroundCount> background_;
  std::atomic<bool> rescanRunning_{false};
  std::atomic<bool> stopStatus_{false};
};

}  // namespace morvane::flow
