// The verdict on one pass of the check-and-update flow, from the facts its steps found: one row
// per case that leads somewhere else (another state, status line, antivirus handling or way on).
#include "flow/pass_decision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flow/check_flow.h"

namespace morvane::flow {
namespace {

using integrity::IntegrityFailure;
using integrity::IntegrityResult;

// The one result here that counts as a pass. Rows pair it with a debugger, a detection or an
// earlier recorded block to show how those facts act on an intact client.
IntegrityResult Verified() { return {true, "Integrity verified.", IntegrityFailure::None}; }

// Puts the path in both trailing fields, where Modified fills only the last. The path keeps its
// folder, so a row built on "bin/game.dll" also shows that the verdict cuts it to "game.dll" when
// the antivirus is named. The Spanish row expects a translated sentence from this same English
// result, so the status line is not always a copy of the message.
IntegrityResult Missing(const std::string& path) {
  return {false, "A protected file is missing: " + path, IntegrityFailure::MissingFile, path, path};
}

// Leaves the first of the two path fields empty, because the file is still there. That keeps a
// changed file from counting as taken by the antivirus: a row with this result names Windows
// Defender only when lastBlockedFile is set as well.
IntegrityResult Modified(const std::string& path) {
  return {false, "Modified/corrupt file: " + path, IntegrityFailure::ModifiedFile, "", path};
}

// Gives only the outcome and the message; the failure kind and both paths keep the defaults of the
// type. It stands for a check that ended without blaming a particular file, so any file name in
// the verdict has to come from lastBlockedFile.
IntegrityResult Unreadable() { return {false, "Could not read the game files."}; }

// One detection is enough for every row that needs one, since the verdict turns on whether the
// list is empty.
const antibot::Detection kClicker{"AutoClicker.exe", "automatic clicker"};

// The middle dot is spelled as its two UTF-8 bytes. A hex escape runs on over every hex digit that
// follows, so the space after \xB7 is what ends it.
const std::string kReady = "Ready to play \xC2\xB7 system verified";
const std::string kDebugger = "A debugger was detected. Close it and retry.";
// Besides being an expected text, this is what the loop compares with to work out
// clearsOnCleanScan. A row gets true there only if its text equals this English sentence exactly.
const std::string kAntiBot = "Disallowed software detected (anti-bot).";

// Expects the bare file name, not the path in the manifest: Missing("bin/game.dll") pairs with
// Defender("game.dll"). It builds the English sentence only; the Spanish row spells out its own.
std::string Defender(const std::string& name) {
  return "Windows Defender blocked " + name + " \xC2\xB7 follow the steps on screen";
}

// The defaults describe a blocked flow that simply stops, so a row lists only what differs from
// that. The rows field has no useful default: left out, it would expect all four security rows to
// be false, which is why each case writes it.
struct Expected {
  LauncherState state = LauncherState::Blocked;
  std::string text{};
  // By position: the first turns false for a debugger, the second for a failed integrity check,
  // the third for a detection. The fourth stays true in every case of the table.
  SecurityRows rows{};
  PassEnd end = PassEnd::Stop;
  // Stays empty when the client verifies, even if the facts still carry a lastBlockedFile from an
  // earlier pass.
  std::string blockedFile{};
  // Narrower than having a blockedFile. A missing bin/game.dll after a good update sets both, but
  // if data.zip was already recorded as blocked, that name is shown and this stays false.
  bool taken = false;  // the missing file is recorded as taken by the antivirus
  // Expected only when a Play flow finds a file gone; a plain flow retries by itself instead.
  bool recheck = false;
  int countdown = 0;
  bool waitForAntivirus = false;
  // Counted from one while pass counts from zero, so a retry after pass 0 announces attempt 2 and
  // one after pass 4 announces attempt 6. It stays 0 for antivirus waits, whose countdown text
  // carries no attempt number.
  int nextAttempt = 0;
};

// Designated initialisers must follow the order of declaration, so moving a field here means
// reordering the rows that use it. The empty initialisers let a row leave out whatever it does not
// vary.
struct Case {
  const char* name;
  PassFacts facts{};
  // Zero-based. The limits are tested on both sides: 4 retries and 5 stops for an ordinary
  // failure, 29 retries and 30 stops for a blocked file. Pass 7 without a block is already beyond
  // the ordinary limit, so it stops at once.
  int pass = 0;
  // With this set, each row ends in LaunchIfReady, even when its state is Blocked; the state, not
  // the end value, then decides whether the game starts.
  bool playAfter = false;
  bool spanish = false;
  Expected out{};
};

// DecidePass gets everything it needs as arguments, so no launcher, server or files are set up
// here. To cover a new rule, add a row; the loop below checks every field for each row, including
// those the row left at their defaults.
TEST(DecidePass, OnePassLeadsToOneVerdict) {
  const Case cases[] = {
      // Plain flows: the verdict, and no retry unless the client did not verify.
      {.name = "a current, clean client is ready",
       .facts = {.updateSucceeded = true, .integrity = Verified()},
       .out = {.state = LauncherState::Ready, .text = kReady, .rows = {true, true, true, true}}},
      {.name = "a debugger blocks even an intact client",
       .facts = {.updateSucceeded = true, .debugger = true, .integrity = Verified()},
       .out = {.text = kDebugger, .rows = {false, true, true, true}}},
      {.name = "the debugger is named before every other reason, and the rows are all written",
       .facts = {.debugger = true, .integrity = Missing("bin/game.dll"), .detections = {kClicker}},
       .out = {.text = kDebugger, .rows = {false, false, false, true}}},
      {.name = "detections on an intact client",
       .facts = {.updateSucceeded = true, .integrity = Verified(), .detections = {kClicker}},
       .out = {.text = kAntiBot, .rows = {true, true, false, true}}},
      {.name = "the integrity message wins over detections, and detections stop the retries",
       .facts = {.integrity = Modified("data.zip"), .detections = {kClicker}},
       .out = {.text = "Modified/corrupt file: data.zip", .rows = {true, false, false, true}}},

      // A client that does not verify: 8-second countdowns naming attempts 2 to 6 of 6.
      {.name = "an incomplete client is tried again",
       .facts = {.integrity = Missing("bin/game.dll")},
       .out = {.text = "A protected file is missing: bin/game.dll",
               .rows = {true, false, true, true},
               .end = PassEnd::Retry,
               .countdown = 8,
               .nextAttempt = 2}},
      {.name = "the fifth retry names the last attempt",
       .facts = {.integrity = Modified("data.zip")},
       .pass = 4,
       .out = {.text = "Modified/corrupt file: data.zip",
               .rows = {true, false, true, true},
               .end = PassEnd::Retry,
               .countdown = 8,
               .nextAttempt = 6}},
      {.name = "the sixth pass is the last",
       .facts = {.integrity = Modified("data.zip")},
       .pass = 5,
       .out = {.text = "Modified/corrupt file: data.zip", .rows = {true, false, true, true}}},

      // Files the antivirus takes: named on the status line, 20-second countdowns, 31 passes.
      {.name = "a file missing right after a successful update was taken by the antivirus",
       .facts = {.updateSucceeded = true, .integrity = Missing("bin/game.dll")},
       .out = {.text = Defender("game.dll"),
               .rows = {true, false, true, true},
               .end = PassEnd::Retry,
               .blockedFile = "game.dll",
               .taken = true,
               .countdown = 20,
               .waitForAntivirus = true}},
      {.name = "a file missing after a failed update is only missing",
       .facts = {.updateSucceeded = false, .integrity = Missing("bin/game.dll")},
       .out = {.text = "A protected file is missing: bin/game.dll",
               .rows = {true, false, true, true},
               .end = PassEnd::Retry,
               .countdown = 8,
               .nextAttempt = 2}},
      {.name = "a block an update run recorded names its file",
       .facts = {.integrity = Modified("data.zip"), .lastBlockedFile = "data.zip"},
       .out = {.text = Defender("data.zip"),
               .rows = {true, false, true, true},
               .end = PassEnd::Retry,
               .blockedFile = "data.zip",
               .countdown = 20,
               .waitForAntivirus = true}},
      {.name = "the block recorded first is the one named",
       .facts = {.updateSucceeded = true,
                 .integrity = Missing("bin/game.dll"),
                 .lastBlockedFile = "data.zip"},
       .out = {.text = Defender("data.zip"),
               .rows = {true, false, true, true},
               .end = PassEnd::Retry,
               .blockedFile = "data.zip",
               .countdown = 20,
               .waitForAntivirus = true}},
      {.name = "a block the update got past leaves a client that verifies",
       .facts = {.updateSucceeded = true, .integrity = Verified(), .lastBlockedFile = "data.zip"},
       .out = {.state = LauncherState::Ready, .text = kReady, .rows = {true, true, true, true}}},
      {.name = "a check stopped by the antivirus names a game file",
       .facts = {.integrity = Unreadable(), .lastBlockedFile = "a game file"},
       .pass = 29,
       .out = {.text = Defender("a game file"),
               .rows = {true, false, true, true},
               .end = PassEnd::Retry,
               .blockedFile = "a game file",
               .countdown = 20,
               .waitForAntivirus = true}},
      {.name = "the thirty-first blocked pass is the last",
       .facts = {.integrity = Modified("data.zip"), .lastBlockedFile = "data.zip"},
       .pass = 30,
       .out = {.text = Defender("data.zip"),
               .rows = {true, false, true, true},
               .blockedFile = "data.zip"}},
      {.name = "an unblocked failure after many blocked passes ends the flow",
       .facts = {.integrity = Modified("bin/game.dll")},
       .pass = 7,
       .out = {.text = "Modified/corrupt file: bin/game.dll", .rows = {true, false, true, true}}},
      {.name = "a check that could not read the files shows that",
       .facts = {.integrity = Unreadable()},
       .out = {.text = "Could not read the game files.",
               .rows = {true, false, true, true},
               .end = PassEnd::Retry,
               .countdown = 8,
               .nextAttempt = 2}},

      // Play flows: never a retry; the launch follows when the state still reads Ready.
      {.name = "Play over trusted held files launches",
       .facts = {.filesHeld = true, .integrity = Verified()},
       .playAfter = true,
       .out = {.state = LauncherState::Ready,
               .text = kReady,
               .rows = {true, true, true, true},
               .end = PassEnd::LaunchIfReady}},
      {.name = "Play that finds software running",
       .facts = {.filesHeld = true, .integrity = Verified(), .detections = {kClicker}},
       .playAfter = true,
       .out = {.text = kAntiBot, .rows = {true, true, false, true}, .end = PassEnd::LaunchIfReady}},
      {.name = "Play that finds a verified file gone names the antivirus and asks for a plain flow",
       .facts = {.integrity = Missing("data.zip")},
       .playAfter = true,
       .out = {.text = Defender("data.zip"),
               .rows = {true, false, true, true},
               .end = PassEnd::LaunchIfReady,
               .blockedFile = "data.zip",
               .taken = true,
               .recheck = true}},
      {.name = "Play that finds a changed file shows the check's message",
       .facts = {.integrity = Modified("data.zip")},
       .playAfter = true,
       .out = {.text = "Modified/corrupt file: data.zip",
               .rows = {true, false, true, true},
               .end = PassEnd::LaunchIfReady}},

      // The texts in Spanish; the check's own messages stay English.
      {.name = "Spanish ready",
       .facts = {.updateSucceeded = true, .integrity = Verified()},
       .spanish = true,
       .out = {.state = LauncherState::Ready,
               .text = "Listo para jugar \xC2\xB7 sistema verificado",
               .rows = {true, true, true, true}}},
      {.name = "Spanish blocked file",
       .facts = {.updateSucceeded = true, .integrity = Missing("bin/game.dll")},
       .spanish = true,
       .out =
           {.text = "Windows Defender bloque\xC3\xB3 game.dll \xC2\xB7 sigue los pasos en pantalla",
            .rows = {true, false, true, true},
            .end = PassEnd::Retry,
            .blockedFile = "game.dll",
            .taken = true,
            .countdown = 20,
            .waitForAntivirus = true}},
      {.name = "Spanish incomplete client",
       .facts = {.integrity = Missing("bin/game.dll")},
       .spanish = true,
       .out = {.text = "Falta un archivo protegido: bin/game.dll",
               .rows = {true, false, true, true},
               .end = PassEnd::Retry,
               .countdown = 8,
               .nextAttempt = 2}},
  };

  // The checks are EXPECT rather than ASSERT, so one wrong field hides neither the other fields
  // nor the later rows, and the trace puts the row's name on each failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PassVerdict v = DecidePass(c.facts, c.pass, c.playAfter, c.spanish);
    EXPECT_EQ(v.state, c.out.state);
    EXPECT_EQ(v.statusText, c.out.text);
    EXPECT_EQ(v.securityRowOk, c.out.rows);
    // Computed from the facts instead of being listed in the table. The lines must be complete
    // even when a debugger or integrity message takes the status line.
    EXPECT_EQ(v.detectionLines, antibot::DetectionLines(c.facts.detections, c.spanish));
    EXPECT_EQ(v.end, c.out.end);
    EXPECT_EQ(v.blockedFile, c.out.blockedFile);
    EXPECT_EQ(v.takenByAntivirus, c.out.taken);
    // When a file was taken, its name must equal the one shown as blocked; otherwise it must be
    // empty, even if blockedFile is set from an earlier record.
    EXPECT_EQ(v.takenFileName, c.out.taken ? c.out.blockedFile : "");
    // Derived from the state: a ready client closes the panel, and each blocked verdict leaves it
    // alone, whatever the reason.
    EXPECT_EQ(v.closeAvPanel, c.out.state == LauncherState::Ready);
    // Only the anti-bot block may be lifted by a clean re-scan.
    EXPECT_EQ(v.clearsOnCleanScan, c.out.text == kAntiBot);
    EXPECT_EQ(v.recheckAfterFlow, c.out.recheck);
    EXPECT_EQ(v.countdownSeconds, c.out.countdown);
    // Goes with the 20-second countdown only. On pass 30 the file is still named as blocked, but
    // with no retry to come there is nothing to wait for.
    EXPECT_EQ(v.waitForAntivirus, c.out.waitForAntivirus);
    EXPECT_EQ(v.nextAttempt, c.out.nextAttempt);
  }
}

}  // namespace
}  // namespace morvane::flow
