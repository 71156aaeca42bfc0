// The anti-bot monitor: its list of disallowed programs, the name rule, and a real scan that finds
// a harmless stand-in program started under a listed name.
#include "antibot/anti_bot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "platform/debugger.h"
#include "platform/process.h"
#include "platform/process_list.h"
#include "tests/support/test_support.h"

namespace morvane::antibot {
namespace {

namespace fs = std::filesystem;

TEST(AntiBot, ParsesTheBuildsExtraList) {
  struct Case {
    const char* list;
    std::vector<DisallowedProgram> expected;
  };
  // An entry that cannot be used drops out alone; its neighbours are kept, in the order written.
  const Case cases[] = {
      {"", {}},
      {"a.exe=first", {{"a.exe", "first"}}},
      {" a.exe = first reason ; b.exe=second;", {{"a.exe", "first reason"}, {"b.exe", "second"}}},
      // The first "=" splits; later ones belong to the reason.
      {"c.exe=x=y", {{"c.exe", "x=y"}}},
      // Without "=", or with an empty side: skipped.
      {"noreason;=noname;d.exe=;e.exe=kept", {{"e.exe", "kept"}}},
      {";;", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseDisallowedList(c.list), c.expected) << c.list;
  }
}

TEST(AntiBot, TheBuiltInTableComesFirst) {
  const std::vector<DisallowedProgram> builtIn = BuiltInDisallowedPrograms();
  ASSERT_FALSE(builtIn.empty());
  const std::vector<DisallowedProgram>& all = DisallowedPrograms();
  // Has to stop the test on failure: std::equal below takes its length from builtIn and would read
  // past the end of a shorter list.
  ASSERT_GE(all.size(), builtIn.size());
  EXPECT_TRUE(std::equal(builtIn.begin(), builtIn.end(), all.begin()));
  for (const DisallowedProgram& p : builtIn) {
    EXPECT_FALSE(p.exeName.empty());
    EXPECT_FALSE(p.reason.empty());
  }
}

TEST(AntiBot, ExecutableNamesMatchIgnoringCaseAndTheExeSuffix) {
  struct Case {
    const char* running;
    const char* listed;
    bool match;
  };
  // The suffix may be missing on either side, but the rest must match as a whole: extra characters
  // before or after the name, or a cut suffix such as ".ex", make it a different program.
  const Case cases[] = {
      {"autoclicker.exe", "autoclicker.exe", true},
      {"AutoClicker.EXE", "autoclicker.exe", true},
      {"autoclicker", "autoclicker.exe", true},  // a Linux program
      {"AUTOCLICKER", "autoclicker", true},
      {"autoclicker.exe", "autoclicker", true},
      {"autoclicker2.exe", "autoclicker.exe", false},
      {"my_autoclicker.exe", "autoclicker.exe", false},
      {"autoclicker.ex", "autoclicker.exe", false},
      {".exe", ".exe", true},
      {"", "autoclicker.exe", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExeNameMatches(c.running, c.listed), c.match) << c.running << " / " << c.listed;
  }
}

TEST(AntiBot, OneDetectionPerRunningProgramInListOrder) {
  const std::vector<DisallowedProgram> list = {
      {"speedhack.exe", "speed hack"},
      {"macrorecorder.exe", "macro recorder"},
      {"memoryeditor.exe", "memory editor"},
  };
  // The processes run in another order than the list, and two of them share a name apart from
  // case. The speed hack, process 30, is still reported first, and 20 and 21 give one detection,
  // which carries the spelling of process 20 and the reason from the list.
  const std::vector<platform::RunningProcess> running = {
      {1, "explorer.exe"},   {20, "MemoryEditor.exe"}, {21, "memoryeditor.exe"},
      {30, "speedhack.exe"}, {40, "game.exe"},
  };
  const std::vector<Detection> found = FindDisallowed(running, list);
  EXPECT_EQ(found, (std::vector<Detection>{{"speedhack.exe", "speed hack"},
                                           {"MemoryEditor.exe", "memory editor"}}));
  EXPECT_EQ(
      DetectionLines(found, false),
      (std::vector<std::string>{"speedhack.exe (speed hack)", "MemoryEditor.exe (memory editor)"}));
  EXPECT_TRUE(FindDisallowed({{1, "explorer.exe"}}, list).empty());
}

// Fails when the test program itself is run under a debugger.
TEST(AntiBot, NoDebuggerInTheTestRun) {
  EXPECT_FALSE(platform::DebuggerAttached());
  EXPECT_FALSE(SystemAntiBotMonitor().DebuggerAttached());
}

TEST(AntiBot, TheProcessListHoldsThisProgram) {
  const std::vector<platform::RunningProcess> processes = platform::ListRunningProcesses();
  ASSERT_FALSE(processes.empty());
  bool found = false;
  for (const platform::RunningProcess& p : processes) {
    EXPECT_FALSE(p.exeName.empty());
    // No early exit once found, so the name check above covers the whole list. The suffix rule
    // lets "antibot_tests" match on Linux too; renaming the test program means changing the name
    // here.
    found = found || ExeNameMatches(p.exeName, "antibot_tests.exe");
  }
  EXPECT_TRUE(found);
}

// Scans at least once, then every 50 ms until the result is non-empty (wantDetection true) or
// empty (false). After 20 s it returns the last result as it is, so the caller still has to check
// it.
std::vector<Detection> ScanUntil(SystemAntiBotMonitor& monitor, bool wantDetection) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<Detection> found = monitor.Scan();
  while (found.empty() == wantDetection && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    found = monitor.Scan();
  }
  return found;
}

// A copy of a harmless program under a listed name (in mixed case) is found while it runs and no
// longer once it has ended.
TEST(AntiBot, FindsARunningProgramUnderAListedName) {
  test::TempDir tmp;
  // A name of this run's own: another test run on the machine may have its stand-in running.
  const std::string stem = "AutoClicker" + std::to_string(std::random_device{}() % 1000000);
  const std::string name = test::kWindows ? stem + ".exe" : stem;
  const fs::path copy = tmp / name;
  fs::copy_file(test::HostPath(MORVANE_ANTIBOT_STAND_IN), copy);
  fs::permissions(copy, fs::perms::owner_all, fs::perm_options::add);
  const fs::path stopFile = tmp / "stop";

  // "AutoClicker" has 11 characters, so substr(11) leaves the number: the stem "AutoClicker4821"
  // is listed as "autoclicker4821.exe". The match therefore depends on ignoring case, and on Linux
  // on ignoring the suffix as well.
  SystemAntiBotMonitor monitor(std::vector<DisallowedProgram>{
      {"autoclicker" + stem.substr(11) + ".exe", "automatic clicker"}});
  // Shows that nothing by this name runs yet, so a later detection comes from the copy.
  ASSERT_TRUE(monitor.Scan().empty());
  platform::Process process = platform::StartProcess(copy, {stopFile.string()}, tmp.Path());
  const std::vector<Detection> found = ScanUntil(monitor, true);
  // The program is told to stop and waited for before any result is checked, so a failed
  // expectation does not leave it running.
  test::WriteFileText(stopFile, "");
  const bool ended = process.Wait(std::chrono::seconds(20));
  EXPECT_EQ(found, (std::vector<Detection>{{name, "automatic clicker"}}));
  ASSERT_TRUE(ended);
  EXPECT_EQ(process.ExitCode(), 0);
  EXPECT_TRUE(ScanUntil(monitor, false).empty());
}

}  // namespace
}  // namespace morvane::antibot
