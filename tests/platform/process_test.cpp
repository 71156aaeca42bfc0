/*
 * Starts a real child program and checks what reached it, how its end is reported and which starts
 * must fail. ChildArgs builds the child's three control arguments plus any extras, StartProcess
 * launches it, and ReadReport decodes the file it leaves in the test's temporary folder. Wait has
 * to succeed before the exit code or the report can be relied on. The last test launches nothing
 * and only compares generated command-line strings.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

namespace morvane::platform {
namespace {

using namespace std::chrono_literals;

std::filesystem::path ChildProgram() { return test::HostPath(MORVANE_TEST_CHILD); }

// What test_child wrote: its working folder, then the arguments it got after its own three.
std::vector<std::string> ReadReport(const std::filesystem::path& report) {
  const std::string text = test::ReadFileText(report);
  std::vector<std::string> values;
  size_t pos = 0;
  // An entry is a decimal byte count, a colon, the value and one separator byte, so values may
  // themselves hold colons or line breaks. For "5:plain" at 0 the colon is at 1, the value starts
  // at 2 and the next entry at 1 + 1 + 5 + 1 = 8. An empty value has count 0 and still yields an
  // element.
  while (pos < text.size()) {
    const size_t colon = text.find(':', pos);
    const size_t length = std::stoul(text.substr(pos, colon - pos));
    values.push_back(text.substr(colon + 1, length));
    pos = colon + 1 + length + 1;
  }
  return values;
}

std::vector<std::string> ChildArgs(const std::filesystem::path& report, int exitCode, int sleepMs,
                                   std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {PathToUtf8(report), std::to_string(exitCode),
                                   std::to_string(sleepMs)};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(Process, PassesEveryArgumentUnchangedAndRunsInTheFolderGiven) {
  test::TempDir dir;
  const auto workDir = dir / "work dir \xC3\xA9";
  std::filesystem::create_directories(workDir);
  const auto report = dir / "report.txt";
  // The cases the Windows quoting rules make hard: spaces, quotes, backslashes before quotes
  // and at the end, empty arguments, tabs and line breaks.
  const std::vector<std::string> extra = {
      "plain",
      "with space",
      "",
      "quote\"inside",
      "\"",
      "trailing\\",
      "trail \\\\",
      "a\\\\\"b",
      "C:\\Program Files\\x\\",
      "tab\there",
      "line\nbreak",
      "\\\\server\\share",
      "--self-updated",
      "caf\xC3\xA9 \xE2\x82\xAC",
  };
  Process child = StartProcess(ChildProgram(), ChildArgs(report, 0, 0, extra), workDir);
  ASSERT_TRUE(child.Wait(60s));
  ASSERT_EQ(child.ExitCode(), 0);
  const auto values = ReadReport(report);
  // The working folder sits at index 0 and shifts argument i to values[i + 1]. Stopping here on a
  // wrong count keeps the indexing below in range.
  ASSERT_EQ(values.size(), extra.size() + 1);
  // Compares the folders themselves, not their spelling, since one folder can be reported under
  // different paths.
  EXPECT_TRUE(std::filesystem::equivalent(PathFromUtf8(values[0]), workDir)) << values[0];
  for (size_t i = 0; i < extra.size(); ++i) {
    EXPECT_EQ(values[i + 1], extra[i]) << "argument " << i;
  }
}

TEST(Process, ReportsTheExitCodeAndWaitsWithATimeLimit) {
  test::TempDir dir;
  Process child = StartProcess(ChildProgram(), ChildArgs(dir / "r.txt", 7, 1500), dir.Path());
  EXPECT_NE(child.Id(), 0u);
  // The child sleeps for 1500 ms, so a 50 ms limit runs out while it is still running and has no
  // exit code yet.
  EXPECT_FALSE(child.Wait(50ms));
  EXPECT_EQ(child.ExitCode(), std::nullopt);
  ASSERT_TRUE(child.Wait(60s));
  EXPECT_EQ(child.ExitCode(), 7);
  EXPECT_EQ(child.ExitCode(), 7);  // asking again gives the same answer

  // The move takes the ended process and its result along, so even a zero time limit succeeds.
  Process moved = std::move(child);
  EXPECT_TRUE(moved.Wait(0ms));
  EXPECT_EQ(moved.ExitCode(), 7);
}

TEST(Process, RunsInTheCallersFolderWhenNoneIsGiven) {
  test::TempDir dir;
  Process child = StartProcess(ChildProgram(), ChildArgs(dir / "r.txt", 0, 0), {});
  ASSERT_TRUE(child.Wait(60s));
  const auto values = ReadReport(dir / "r.txt");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_TRUE(
      std::filesystem::equivalent(PathFromUtf8(values[0]), std::filesystem::current_path()));
}

TEST(Process, FailsToStartWithAnError) {
  test::TempDir dir;
  // A missing program, a folder that is not a program, a missing working folder.
  EXPECT_THROW(StartProcess(dir / "missing.exe", {}, dir.Path()), Error);
  EXPECT_THROW(StartProcess(dir.Path(), {}, dir.Path()), Error);
  // Program and arguments are valid here, so only the folder can cause the error. The absent
  // report then shows that the child did not run somewhere else instead.
  EXPECT_THROW(StartProcess(ChildProgram(), ChildArgs(dir / "r.txt", 0, 0), dir / "no such dir"),
               Error);
  EXPECT_FALSE(std::filesystem::exists(dir / "r.txt"));
}

TEST(Process, BuildsWindowsCommandLines) {
  // The program is quoted in each row; an argument is quoted only when it is empty or holds a
  // space, a tab or a quote. Backslashes double only before a quote, and an inner quote gets one
  // more: 1 backslash + quote becomes 2 * 1 + 1 = 3 backslashes and the quote.
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {{}, R"("C:\Launcher\MorvaneLauncher.exe")"},
      {{"--self-updated"}, R"("C:\Launcher\MorvaneLauncher.exe" --self-updated)"},
      {{""}, R"("C:\Launcher\MorvaneLauncher.exe" "")"},
      {{"a b", "c"}, R"("C:\Launcher\MorvaneLauncher.exe" "a b" c)"},
      {{"a\\b"}, R"("C:\Launcher\MorvaneLauncher.exe" a\b)"},  // lone backslashes stay
      {{"a\"b"}, R"("C:\Launcher\MorvaneLauncher.exe" "a\"b")"},
      {{"a\\\"b"}, R"("C:\Launcher\MorvaneLauncher.exe" "a\\\"b")"},  // 1 backslash + quote
      {{"dir\\"}, R"("C:\Launcher\MorvaneLauncher.exe" dir\)"},       // not quoted: stays
      {{"my dir\\"},
       R"("C:\Launcher\MorvaneLauncher.exe" "my dir\\")"},            // before the closing quote
      {{"x\\\\ y"}, R"("C:\Launcher\MorvaneLauncher.exe" "x\\ y")"},  // not before a quote
      {{"tab\there"}, "\"C:\\Launcher\\MorvaneLauncher.exe\" \"tab\there\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildWindowsCommandLine(R"(C:\Launcher\MorvaneLauncher.exe)", c.args), c.expected);
  }
}

}  // namespace
}  // namespace morvane::platform
