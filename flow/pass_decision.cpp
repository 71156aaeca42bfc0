#include "flow/pass_decision.h"

#include <string_view>

#include "flow/check_flow.h"
#include "flow/flow_texts.h"

namespace morvane::flow {
namespace {

// The last component of a manifest path ("/"-separated; "\" counts too).
std::string LastPathComponent(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

PassVerdict DecidePass(const PassFacts& facts, int pass, bool playAfter, bool spanish) {
  PassVerdict v;
  const bool integrityOk = facts.integrity.success;

  // A blocked file counts only when the files did not verify: a block that an update run met
  // and then got past leaves a sound client.
  if (!integrityOk) {
    v.blockedFile = facts.lastBlockedFile;
    // A file that was there a moment ago (delivered by this pass's update, or verified before
    // a Play) and is gone now was taken by the antivirus, unless a block was recorded already.
    if (v.blockedFile.empty() && (playAfter || facts.updateSucceeded) &&
        facts.integrity.failure == integrity::IntegrityFailure::MissingFile) {
      v.takenByAntivirus = true;
      v.takenFileName = LastPathComponent(facts.integrity.failingPath);
      v.blockedFile = v.takenFileName;
    }
  }
  const bool blocked = !v.blockedFile.empty();

  v.securityRowOk = {!facts.debugger, integrityOk, facts.detections.empty(), true};
  v.detectionLines = antibot::DetectionLines(facts.detections, spanish);

  // The first reason that applies is the one the player reads.
  if (facts.debugger) {
    v.statusText = texts::kDebuggerDetected.In(spanish);
  } else if (blocked) {
    v.statusText = DefenderBlockedText(v.blockedFile, spanish);
  } else if (!integrityOk) {
    v.statusText = integrity::PlayerMessage(facts.integrity, spanish);
  } else if (!facts.detections.empty()) {
    v.statusText = texts::kDisallowedSoftware.In(spanish);
    v.clearsOnCleanScan = true;
  } else {
    v.state = LauncherState::Ready;
    v.statusText = texts::kReadyToPlay.In(spanish);
    v.closeAvPanel = true;
  }

  v.recheckAfterFlow = blocked && playAfter;

  // Only a client that did not verify, with no debugger and nothing detected, is tried again,
  // and only on a plain flow: a Play flow has one pass.
  const int lastPass = blocked ? kBlockedLastPass : kIncompleteLastPass;
  if (playAfter) {
    v.end = PassEnd::LaunchIfReady;
  } else if (facts.debugger || !facts.detections.empty() || integrityOk || pass >= lastPass) {
    v.end = PassEnd::Stop;
  } else {
    v.end = PassEnd::Retry;
    v.waitForAntivirus = blocked;
    v.countdownSeconds = blocked ? kBlockedCountdownSeconds : kIncompleteCountdownSeconds;
    // Only the incomplete client's countdown names an attempt, counted from 1: the coming
    // pass is pass + 1.
    v.nextAttempt = blocked ? 0 : pass + 2;
  }
  return v;
}

}  // namespace morvane::flow
