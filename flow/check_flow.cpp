// The check-and-update flow: the launcher self-update, the client update runs, the local
// integrity check over held files, the anti-bot questions, the verdict on screen and the
// retry countdowns; and the two smaller background jobs that move the window between the same
// states, the idle re-scan and the game watcher.
#include "flow/check_flow.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "flow/flow_texts.h"
#include "flow/launcher.h"
#include "flow/pass_decision.h"
#include "integrity/manifest.h"
#include "platform/text.h"
#include "startup/update_log.h"
#include "updater/av_block.h"

namespace morvane::flow {
namespace {

integrity::IntegrityResult CouldNotReadGameFiles() {
  integrity::IntegrityResult result;
  result.message = texts::kCouldNotReadGameFiles.In(startup::IsSpanish());
  return result;
}

}  // namespace

std::string IncompleteCountdownText(int secondsLeft, int nextAttempt, bool spanish) {
  return texts::kUpdateIncomplete.Format(spanish,
                                         {std::to_string(secondsLeft), std::to_string(nextAttempt),
                                          std::to_string(kIncompleteAttempts)});
}

std::string BlockedCountdownText(int secondsLeft, bool spanish) {
  return texts::kWaitingForSecurity.Format(spanish, {std::to_string(secondsLeft)});
}

std::string DefenderBlockedText(std::string_view name, bool spanish) {
  return texts::kDefenderBlocked.Format(spanish, {ShownBlockedName(name, spanish)});
}

std::string_view ShownBlockedName(std::string_view name, bool spanish) {
  return name == texts::kAvNameGameFile ? texts::kAvNameGameFileShown.In(spanish) : name;
}

std::string GameClosedMessage(const std::vector<antibot::Detection>& detections, bool spanish) {
  std::string list;
  for (const antibot::Detection& d : detections) {
    list += texts::kDetectionListLine.Format(spanish,
                                             {d.name, antibot::ShownReason(d.reason, spanish)});
  }
  return texts::kGameClosedMessage.Format(spanish, {list});
}

// --- starting a flow ---------------------------------------------------------------------

bool Launcher::StartCheckFlow(bool playAfter) {
  if (flowRunning.exchange(1) == 1) {
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(stateLock);
    state = LauncherState::Checking;
    statusText = texts::kVerifyingSecurity.In(startup::IsSpanish());
  }
  Invalidate();
  try {
    StartBackground([playAfter](Launcher& w) { w.RunFlow(playAfter); }, true);
  } catch (...) {
    // No thread (the system is out of them): no flow runs, so the next request may start one.
    flowRunning.exchange(0);
    return false;
  }
  return true;
}

void Launcher::RequestPlay(const std::filesystem::path& exePath) {
  {
    std::lock_guard<std::mutex> hold(stateLock);
    if (state != LauncherState::Ready) {
      return;
    }
    launchExePath = exePath;
  }
  // An executable that has gone since the check still goes through the Play flow: its launch
  // reports it as a vanished executable (the antivirus text) and a plain check fetches it again,
  // where doing nothing would leave "Ready to play" over a client that cannot start.
  StartCheckFlow(true);
}

void Launcher::ShowAvPanel(const std::string& fileName) {
  if (avNoticeShown.exchange(true)) {
    return;
  }
  OpenAvPanel(fileName);
}

void Launcher::PreviewDefenderHelp() {
  previewDefenderHelp = true;
  OpenAvPanel(std::string(startup::kGlExeName));
}

void Launcher::OpenAvPanel(const std::string& fileName) {
  {
    std::lock_guard<std::mutex> hold(stateLock);
    blockedFileName = fileName;
  }
  bool copied = false;
  try {
    copied = services_.copyToClipboard(platform::PathToUtf8(dataDir));
  } catch (...) {
  }
  pathCopied = copied;
  {
    std::lock_guard<std::mutex> hold(stateLock);
    settingsOpen = false;
    avPanelOpen = true;
    snapshotValid = false;
  }
  Invalidate();
}

updater::ProgressCallback Launcher::MakeProgressCallback() {
  return [this](const std::string& text, double fraction) {
    {
      std::lock_guard<std::mutex> hold(stateLock);
      statusText = text;
      progress = fraction;
    }
    Invalidate();
  };
}

// The flow thread's body. Whatever way the pass loop leaves, flowRunning ends up 0, so a flow
// that failed in an unforeseen way does not block every later Play and Repair.
void Launcher::RunFlow(bool playAfter) {
  try {
    PassLoop(playAfter);
  } catch (...) {
    flowRunning.exchange(0);
    StartRequestedPlainFlow();
    throw;
  }
}

// A request that must not be lost while a flow runs (the game has ended) is remembered in
// recheckAfterFlow and started by whichever side comes second: the requester, when no flow runs,
// or the flow, as it ends. Each side first writes its own flag (the request, flowRunning) and
// only then reads the other's, all sequentially consistent, so however the two interleave at
// least one of them sees the request with no flow running.
void Launcher::StartPlainFlowNowOrAfterCurrent() {
  recheckAfterFlow = true;
  StartRequestedPlainFlow();
}

void Launcher::StartRequestedPlainFlow() {
  if (flowRunning.load() == 0 && recheckAfterFlow.exchange(false)) {
    // When another flow got in first, that flow is the new pass the request asked for.
    StartCheckFlow(false);
  }
}

// --- the launcher self-update step ---------------------------------------------------------

bool Launcher::SelfUpdateStep() {
  const std::int64_t now = services_.tickCount();
  if (now < nextSelfUpdateCheck.load()) {
    return false;
  }
  nextSelfUpdateCheck = now + kSelfUpdateIntervalMs;
  startup::SetLogFolder(dataDir);
  services_.cleanupOldLauncher();
  // The first check after a relaunch with "--self-updated" is the one the previous launcher
  // just made.
  if (services_.takeSelfUpdated()) {
    return false;
  }
  SetStatus(std::string(texts::kCheckingLauncherUpdates.In(startup::IsSpanish())));
  const bool replaced =
      services_.tryUpdateLauncher(services_.updateBaseUrls(), MakeProgressCallback());
  {
    std::lock_guard<std::mutex> hold(stateLock);
    progress = 0.0;
  }
  Invalidate();
  if (!replaced) {
    return false;
  }
  SetStatus(std::string(texts::kLauncherUpdated.In(startup::IsSpanish())));
  services_.requestClose();
  return true;
}

// --- held files ----------------------------------------------------------------------------

integrity::HeldFiles Launcher::HoldProtectedFiles(integrity::HeldFiles handed) {
  ReleaseProtectedFiles();
  // The map of the manifest copy: the one the update run proved when the copy holds exactly its
  // bytes, otherwise the copy parsed here. Either way the integrity check takes it over when
  // the copy still holds those bytes, instead of parsing the same text once more.
  std::shared_ptr<const integrity::Manifest> manifest;
  try {
    manifest = integrity::ProvenCopy(handed, manifestPath);
    handed.proven.reset();
    if (!manifest) {
      std::optional<integrity::Manifest> parsed =
          integrity::ParseManifest(platform::ReadAllBytes(manifestPath));
      if (!parsed) {
        return handed;
      }
      manifest = std::make_shared<const integrity::Manifest>(std::move(*parsed));
    }
    // The handed files stay where they are, at the front of the held list, and are found by
    // path, so each listed file is opened once: through the handle it was hashed with when the
    // run handed it over. One list for both keeps a single entry per file in memory.
    std::lock_guard<std::mutex> hold(heldFilesLock);
    heldFiles = std::move(handed);
    heldFiles.proven = manifest;
    const std::size_t handedCount = heldFiles.size();
    std::vector<std::size_t> byPath(handedCount);
    for (std::size_t i = 0; i < byPath.size(); ++i) {
      byPath[i] = i;
    }
    const auto pathOf = [this](std::size_t i) -> const auto& {
      return heldFiles[i].file.NativePath();
    };
    std::sort(byPath.begin(), byPath.end(),
              [&](std::size_t a, std::size_t b) { return pathOf(a) < pathOf(b); });
    std::vector<bool> taken(handedCount, false);
    // Each path is made when its file is opened: a path object per listed file, kept for all of
    // them at once, would cost more than the held files themselves.
    const auto holdFile = [&](const std::filesystem::path& path) {
      const auto at = std::lower_bound(byPath.begin(), byPath.end(), path.native(),
                                       [&](std::size_t i, const auto& p) { return pathOf(i) < p; });
      if (at != byPath.end() && pathOf(*at) == path.native() && !taken[*at]) {
        taken[*at] = true;
        return;
      }
      integrity::HeldFile file;
      file.file = platform::File::OpenRead(path, platform::FileShare::Read);
      heldFiles.push_back(std::move(file));
    };
    holdFile(manifestPath);
    holdFile(signaturePath);
    for (const integrity::Manifest::Item& item : *manifest) {
      holdFile(integrity::ClientFilePath(clientDir, item.path));
    }
    // A handed file that the copy does not list is not held: it is closed here.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < heldFiles.size(); ++i) {
      if (i < handedCount && !taken[i]) {
        heldFiles[i].file = platform::File();
        continue;
      }
      if (kept != i) {
        heldFiles[kept] = std::move(heldFiles[i]);
      }
      ++kept;
    }
    heldFiles.resize(kept);
    return {};
  } catch (...) {
    // A missing or locked file: hold nothing; the integrity check that follows says why, and
    // takes the digests of the handed files it is given back (the ones hashed and still open).
    integrity::HeldFiles back;
    {
      std::lock_guard<std::mutex> hold(heldFilesLock);
      back = std::move(heldFiles);
      heldFiles = {};
    }
    if (back.empty() && !handed.empty()) {
      back = std::move(handed);  // failed before the handed files were taken over
    }
    std::erase_if(
        back, [](const integrity::HeldFile& file) { return !file.hashed || !file.file.IsOpen(); });
    back.proven = std::move(manifest);
    ReleaseProtectedFiles();
    return back;
  }
}

void Launcher::ReleaseProtectedFiles() {
  integrity::HeldFiles closing;
  {
    std::lock_guard<std::mutex> hold(heldFilesLock);
    closing.swap(heldFiles);
    closing.proven = std::move(heldFiles.proven);
  }
  // Closing a read handle reports nothing useful; the destructors close whatever is left.
  for (integrity::HeldFile& held : closing) {
    try {
      held.file.Close();
    } catch (...) {
    }
  }
}

std::size_t Launcher::HeldFileCount() const {
  std::lock_guard<std::mutex> hold(heldFilesLock);
  return heldFiles.size();
}

// --- the pass loop -------------------------------------------------------------------------

// One pass: the steps gather what they find, DecidePass turns it into the verdict, and the
// verdict says whether the flow ends or counts down to the next pass.
void Launcher::PassLoop(bool playAfter) {
  const updater::ProgressCallback progressCallback = MakeProgressCallback();
  for (int pass = 0;; ++pass) {
    updater::ClearLastBlockedFile();
    if (!playAfter && pass == 0 && SelfUpdateStep()) {
      flowRunning.exchange(0);
      return;
    }
    const PassFacts facts = PassSteps(playAfter, progressCallback);
    const PassVerdict verdict = ShowVerdict(facts, pass, playAfter);
    if (verdict.end != PassEnd::Retry) {
      EndFlow(verdict.end == PassEnd::LaunchIfReady);
      return;
    }
    CountdownStep(verdict);
  }
}

PassFacts Launcher::PassSteps(bool playAfter, const updater::ProgressCallback& progressCallback) {
  PassFacts facts;
  // The listed files the successful (or last) update run found current, still open since they
  // were hashed: they become held files, and the check takes their digests.
  integrity::HeldFiles fromRun;
  if (!playAfter) {
    facts.updateSucceeded = UpdateClientStep(progressCallback, fromRun);
  }
  facts.debugger = services_.antiBot->DebuggerAttached();
  facts.filesHeld = HeldFileCount() != 0;
  if (playAfter && facts.filesHeld) {
    // The files verified by the last pass are still held open, so they cannot have changed.
    facts.integrity.success = true;
    facts.detections = QuickScanStep();
  } else {
    facts.integrity = IntegrityStep(std::move(fromRun));
    facts.detections = services_.antiBot->Scan();
  }
  facts.lastBlockedFile = updater::LastBlockedFile();
  return facts;
}

bool Launcher::UpdateClientStep(const updater::ProgressCallback& progressCallback,
                                integrity::HeldFiles& fromRun) {
  // The update may have to replace the files this window holds.
  ReleaseProtectedFiles();
  for (const std::string& baseUrl : services_.updateBaseUrls()) {
    // What one server found current may be what the next one replaces.
    fromRun.clear();
    const updater::Result result =
        services_.runUpdate(baseUrl, dataDir, clientDir, progressCallback, fromRun);
    {
      std::lock_guard<std::mutex> hold(stateLock);
      progress = 0.0;
    }
    settings_->RefreshDxClientPresent();
    if (result.Ok) {
      return true;
    }
    // Another server cannot cure a file the antivirus takes away.
    if (!updater::LastBlockedFile().empty()) {
      break;
    }
  }
  return false;
}

std::vector<antibot::Detection> Launcher::QuickScanStep() {
  // The scan is repeated only when it last found something.
  bool lastScanClean = false;
  {
    std::lock_guard<std::mutex> hold(stateLock);
    lastScanClean = securityRowOk[kRowAntiBot];
  }
  if (lastScanClean) {
    return {};
  }
  return services_.antiBot->Scan();
}

integrity::IntegrityResult Launcher::IntegrityStep(integrity::HeldFiles fromRun) {
  // Files that could not be held (holding failed) still give their digests while this step
  // keeps them open; they are closed when it returns.
  const integrity::HeldFiles unheld = HoldProtectedFiles(std::move(fromRun));
  integrity::IntegrityResult check;
  try {
    // The check runs on this thread, the only one that changes the list.
    std::lock_guard<std::mutex> hold(heldFilesLock);
    check = services_.checkIntegrity(clientDir, manifestPath, signaturePath,
                                     heldFiles.empty() ? &unheld : &heldFiles);
  } catch (const std::exception& e) {
    if (updater::IsAvBlock(e)) {
      updater::NoteAvBlock(texts::kAvNameGameFile,
                           platform::FillHoles(texts::kAvDetailVerify, {e.what()}));
    }
    check = CouldNotReadGameFiles();
  } catch (...) {
    check = CouldNotReadGameFiles();
  }
  // Files that failed are not kept from the update that may mend them.
  // The map was for the check alone; the held files stay open without it.
  if (!check.success) {
    ReleaseProtectedFiles();
  } else {
    std::lock_guard<std::mutex> hold(heldFilesLock);
    heldFiles.proven.reset();
  }
  return check;
}

PassVerdict Launcher::ShowVerdict(const PassFacts& facts, int pass, bool playAfter) {
  PassVerdict verdict;
  {
    std::lock_guard<std::mutex> hold(stateLock);
    verdict = DecidePass(facts, pass, playAfter, startup::IsSpanish());
    securityRowOk = verdict.securityRowOk;
    detectionLines = verdict.detectionLines;
    state = verdict.state;
    statusText = verdict.statusText;
    blockedByDetections = verdict.clearsOnCleanScan;
    if (verdict.closeAvPanel && !previewDefenderHelp.load()) {
      avPanelOpen = false;
    }
  }
  if (verdict.takenByAntivirus) {
    updater::NoteAvBlock(verdict.takenFileName, texts::kAvDetailMissingAfterUpdate);
  }
  Invalidate();
  if (!verdict.blockedFile.empty()) {
    ShowAvPanel(verdict.blockedFile);
  }
  if (verdict.recheckAfterFlow) {
    recheckAfterFlow = true;
  }
  return verdict;
}

void Launcher::EndFlow(bool launchIfReady) {
  bool launch = false;
  if (launchIfReady) {
    // Read again: a re-scan may have changed the state since the verdict.
    std::lock_guard<std::mutex> hold(stateLock);
    launch = state == LauncherState::Ready;
  }
  if (launch) {
    services_.launchGame(*this);
  }
  flowRunning.exchange(0);
  StartRequestedPlainFlow();
}

void Launcher::CountdownStep(const PassVerdict& verdict) {
  for (int n = verdict.countdownSeconds; n >= 1; --n) {
    {
      std::lock_guard<std::mutex> hold(stateLock);
      state = LauncherState::Checking;
      const bool spanish = startup::IsSpanish();
      statusText = verdict.waitForAntivirus
                       ? BlockedCountdownText(n, spanish)
                       : IncompleteCountdownText(n, verdict.nextAttempt, spanish);
    }
    Invalidate();
    services_.sleep(kCountdownTick);
  }
  SetStatus(std::string(texts::kResumingUpdate.In(startup::IsSpanish())));
}

// --- the idle re-scan ----------------------------------------------------------------------

// One re-scan at a time: a tick that comes while the previous scan is still running (a slow
// process list) starts none, so slow scans cannot pile up threads. The next tick after it ends
// scans again, and the result on screen is the same.
bool Launcher::StartAntiBotRescan() {
  {
    std::lock_guard<std::mutex> hold(stateLock);
    if (state != LauncherState::Ready && state != LauncherState::Blocked) {
      return false;
    }
  }
  if (rescanRunning_.exchange(true)) {
    return false;
  }
  try {
    StartBackground(
        [](Launcher& w) {
          struct Clear {
            std::atomic<bool>& flag;
            ~Clear() { flag = false; }
          } clear{w.rescanRunning_};
          w.RescanAntiBot();
        },
        true);
  } catch (...) {
    rescanRunning_ = false;
    return false;
  }
  return true;
}

void Launcher::RescanAntiBot() {
  const std::vector<antibot::Detection> detections = services_.antiBot->Scan();
  std::vector<std::string> lines = antibot::DetectionLines(detections, startup::IsSpanish());
  bool changed = false;
  {
    std::lock_guard<std::mutex> hold(stateLock);
    const LauncherState before = state;
    const bool rowBefore = securityRowOk[kRowAntiBot];
    securityRowOk[kRowAntiBot] = detections.empty();
    detectionLines = std::move(lines);
    const bool spanish = startup::IsSpanish();
    if (!detections.empty()) {
      // Over another cause of Blocked the detections only change the text: the cause stays, and
      // the block with it once the software has gone.
      if (state == LauncherState::Ready) {
        blockedByDetections = true;
      }
      state = LauncherState::Blocked;
      statusText = texts::kDisallowedSoftware.In(spanish);
    } else if (state == LauncherState::Blocked && blockedByDetections) {
      state = LauncherState::Ready;
      statusText = texts::kReadyToPlay.In(spanish);
      blockedByDetections = false;
    }
    changed = state != before || securityRowOk[kRowAntiBot] != rowBefore;
  }
  if (changed) {
    Invalidate();
  }
}

// --- the game watcher ----------------------------------------------------------------------

void Launcher::StartGameWatch(std::shared_ptr<GameWatch> watch) {
  StartBackground([watch = std::move(watch)](Launcher& w) { w.WatchGame(*watch); }, true);
}

void Launcher::WatchGame(GameWatch& watch) {
  try {
    while (!watch.WaitForGameEnd(kGameWaitSlice)) {
      const std::vector<antibot::Detection> detections = services_.antiBot->Scan();
      if (detections.empty()) {
        continue;
      }
      watch.TerminateGame(kClosedGameExitCode);
      const bool spanish = startup::IsSpanish();
      watch.ShowErrorBox(texts::kAntiBotCaption.In(spanish),
                         GameClosedMessage(detections, spanish));
      break;
    }
  } catch (...) {
    // A failed wait or box: the game is treated as over, and the window comes back.
  }
  // However the watch ended, the window must come back and check again.
  try {
    watch.CloseGameHandles();
  } catch (...) {
  }
  try {
    watch.RestoreFromTray();
  } catch (...) {
  }
  // The game may have ended before the flow that launched it is over: its pass must not be
  // dropped, or the window would stay Playing.
  StartPlainFlowNowOrAfterCurrent();
  watch.StartNews();
}

}  // namespace morvane::flow
