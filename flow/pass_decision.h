// What one pass of the check-and-update flow found out, and the verdict drawn from it: the
// state, the status line, the security rows, the antivirus bookkeeping and how the flow goes
// on. The steps of a pass (flow/check_flow.cpp) only gather facts; every rule that turns them
// into what the player sees and into the next move lives in DecidePass, which touches nothing,
// so a test can walk through every case without a client, a server or a clock.
#pragma once

#include <string>
#include <vector>

#include "antibot/anti_bot.h"
#include "flow/launcher.h"
#include "integrity/integrity_check.h"

namespace morvane::flow {

// What the steps of one pass found, in the order they find it.
struct PassFacts {
  // An update run of this pass reported the client current (never on a Play flow).
  bool updateSucceeded = false;
  // The anti-bot monitor saw a debugger attached to the launcher.
  bool debugger = false;
  // The files verified by an earlier pass were still held open. On a Play flow they are
  // trusted: the integrity check is skipped and counts as passed.
  bool filesHeld = false;
  // The local integrity check of this pass; on the trusted path, a success. A check that could
  // not read the files fails with failure None and "Could not read the game files.".
  integrity::IntegrityResult integrity{};
  // The anti-bot scan's findings; empty when clean or not repeated on the trusted path.
  std::vector<antibot::Detection> detections{};
  // The file the antivirus blocked or removed during this pass (updater::LastBlockedFile after
  // the checks); empty when none was recorded.
  std::string lastBlockedFile{};
};

// How the flow goes on after a pass.
enum class PassEnd {
  Stop,           // the flow ends
  LaunchIfReady,  // a Play flow ends: the game starts if the state still reads Ready then
  Retry,          // a countdown, then the next pass
};

struct PassVerdict {
  LauncherState state = LauncherState::Blocked;
  std::string statusText;
  SecurityRows securityRowOk{};
  std::vector<std::string> detectionLines;
  // A listed file that an update just delivered, or that the Play flow had verified, is gone:
  // the antivirus took it. When set, takenFileName (the file's name without its folder) is
  // recorded as the blocked file and logged as "missing after update".
  bool takenByAntivirus = false;
  std::string takenFileName;
  // The file the antivirus blocked, named on the status line and by the antivirus panel, which
  // opens for it; empty when the pass met no blocked file.
  std::string blockedFile;
  // The pass ended Ready: an open antivirus panel closes (except in the panel's preview mode).
  bool closeAvPanel = false;
  // Blocked by detections alone: the idle re-scan may turn it back into Ready once the
  // software has gone. Every other Blocked stays until the next pass.
  bool clearsOnCleanScan = false;
  // A Play flow met a blocked file: a plain flow starts as this one ends, to fetch it again.
  bool recheckAfterFlow = false;
  PassEnd end = PassEnd::Stop;
  // Retry only: the countdown's length, whether it waits for the antivirus (else for an
  // incomplete client), and the attempt the incomplete client's countdown names.
  int countdownSeconds = 0;
  bool waitForAntivirus = false;
  int nextAttempt = 0;
};

// The verdict on pass number `pass` (zero-based) of a flow started with `playAfter`; texts in
// Spanish when `spanish`.
PassVerdict DecidePass(const PassFacts& facts, int pass, bool playAfter, bool spanish);

}  // namespace morvane::flow
