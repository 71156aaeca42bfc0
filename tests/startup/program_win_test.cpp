// The built MorvaneLauncher.exe itself, under Windows (Wine in the test runs): its version
// stamp, the start-up relocation into the user's local application-data folder, and the
// single-instance lock between processes. Each run happens inside a job object, which counts
// the processes started in it (the launcher and the installed copy it hands over to), lets
// the test wait until all of them have ended, and kills whatever is left when the test ends.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cwchar>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/version_info.h"
#include "tests/support/lock_holder.h"
#include "tests/support/test_support.h"

namespace morvane::startup {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Written out here rather than taken from the code: these are what other programs rely on.
constexpr wchar_t kMutexName[] = L"Global\\Morvane_Launcher_Singleton";

struct RunResult {
  DWORD exitCode = 0xFFFFFFFF;
  DWORD processes = 0;  // how many processes ran in the job, the launcher included
};

struct HandleCloser {
  void operator()(HANDLE h) const noexcept { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// This process's environment without the display variables: under Wine a launcher started
// with a display would put up a real message box and wait for a click.
std::wstring EnvironmentWithoutDisplay() {
  std::wstring block;
  wchar_t* env = GetEnvironmentStringsW();
  for (const wchar_t* p = env; p != nullptr && *p != L'\0'; p += wcslen(p) + 1) {
    const std::wstring_view entry(p);
    if (entry.starts_with(L"DISPLAY=") || entry.starts_with(L"WAYLAND_DISPLAY=")) {
      continue;
    }
    block.append(entry);
    block.push_back(L'\0');
  }
  FreeEnvironmentStringsW(env);
  block.push_back(L'\0');
  return block;
}

// Runs `exe` in a fresh job, waits for it to end and then for every process it started.
RunResult RunInJob(const fs::path& exe, const std::vector<std::string>& args,
                   const fs::path& workingDir) {
  RunResult result;
  Handle job(CreateJobObjectW(nullptr, nullptr));
  EXPECT_TRUE(job);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

  std::wstring commandLine =
      platform::Utf8ToWide(platform::BuildWindowsCommandLine(platform::PathToUtf8(exe), args));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  std::wstring environment = EnvironmentWithoutDisplay();
  if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                      workingDir.c_str(), &startup, &info)) {
    ADD_FAILURE() << "cannot start " << exe << ": " << GetLastError();
    return result;
  }
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  EXPECT_TRUE(AssignProcessToJobObject(job.get(), process.get())) << GetLastError();
  ResumeThread(thread.get());
  // A launcher that runs without a display ends within seconds; these limits are for one that
  // hangs, and keep the whole program well inside its own time limit.
  EXPECT_EQ(WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0)
      << exe << " has not ended within 30 s";
  GetExitCodeProcess(process.get(), &result.exitCode);

  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  do {
    QueryInformationJobObject(job.get(), JobObjectBasicAccountingInformation, &accounting,
                              sizeof accounting, nullptr);
    if (accounting.ActiveProcesses == 0) {
      break;
    }
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(accounting.ActiveProcesses, 0u)
      << "processes that " << exe << " started are still running 20 s after it ended";
  result.processes = accounting.TotalProcesses;
  return result;
}

// Another launcher, as far as the lock goes: the mutex of that name taken with the plain Win32
// call, as any program that relies on the name would.
class OtherInstance : public test::LockHolder {
 public:
  OtherInstance()
      : LockHolder([]() -> std::shared_ptr<void> {
          HANDLE mutex = CreateMutexW(nullptr, TRUE, kMutexName);
          if (mutex == nullptr) {
            return nullptr;
          }
          return {mutex, HandleCloser{}};
        }) {
    EXPECT_TRUE(Held());
  }
};

std::string Utf16(std::string_view ascii) {
  std::string out;
  for (const char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

class LauncherExe : public ::testing::Test {
 protected:
  void SetUp() override {
    // Wine starts its desktop process (explorer.exe /desktop) for the first program of a
    // session that needs a desktop, and it lives on; asked for here, it starts outside the
    // job, which then counts only what the launcher itself started.
    ASSERT_NE(GetDesktopWindow(), nullptr);
    ASSERT_FALSE(platform::LocalAppDataDir().empty());
    ASSERT_TRUE(fs::exists(launcher)) << launcher;
    launcherBytes = test::ReadFileText(launcher);
    fs::remove(installed);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove(installed, ec);
    // The folders go only when this test made them and nothing else lives in them.
    fs::remove(installDir, ec);
    fs::remove(installDir.parent_path(), ec);
  }
  // The launcher copied into the temporary folder under `name`.
  fs::path CopyAs(std::string_view name) {
    const fs::path copy = dir / platform::PathFromUtf8(name);
    test::WriteFileText(copy, launcherBytes);
    return copy;
  }

  const fs::path launcher = test::HostPath(MORVANE_LAUNCHER_EXE);
  const fs::path installDir = platform::LocalAppDataDir() / "MorvaneOnline" / "launcher";
  const fs::path installed = installDir / "MorvaneLauncher.exe";
  std::string launcherBytes;
  test::TempDir dir;
};

TEST_F(LauncherExe, CarriesItsVersionInItsVersionResource) {
  EXPECT_EQ(platform::ReadFileVersionString(launcher), "2.1.2.0");
  // A program without a version resource, a file that is no program, a missing file.
  EXPECT_EQ(platform::ReadFileVersionString(platform::ExecutablePath()), std::nullopt);
  test::WriteFileText(dir / "notes.txt", "not a program");
  EXPECT_EQ(platform::ReadFileVersionString(dir / "notes.txt"), std::nullopt);
  EXPECT_THROW(platform::ReadFileVersionString(dir / "missing.exe"), platform::IoError);
}

TEST_F(LauncherExe, ACopyUnderAnotherNameInstallsItselfAndHandsOver) {
  const auto result = RunInJob(CopyAs("MorvaneLauncher (1).exe"), {}, dir.Path());
  EXPECT_EQ(result.exitCode, 0u);
  EXPECT_EQ(result.processes, 2u);  // itself, then the installed copy
  ASSERT_TRUE(fs::exists(installed));
  EXPECT_TRUE(test::ReadFileText(installed) == launcherBytes);
}

TEST_F(LauncherExe, AnInstalledCopyOfTheSameVersionIsReplaced) {
  test::WriteFileText(installed, launcherBytes + "left over from an older copy");
  const auto result =
      RunInJob(CopyAs("MorvaneLauncher-download.exe"), {"--self-updated"}, dir.Path());
  EXPECT_EQ(result.exitCode, 0u);
  EXPECT_EQ(result.processes, 2u);
  EXPECT_TRUE(test::ReadFileText(installed) == launcherBytes);
}

TEST_F(LauncherExe, ANewerInstalledCopyIsKeptAndStarted) {
  // The same program with its version strings turned into 2.1.3.0: what the relocation reads.
  std::string newer = launcherBytes;
  const std::string from = Utf16("2.1.2.0");
  const std::string to = Utf16("2.1.3.0");
  int replaced = 0;
  for (size_t pos = newer.find(from); pos != std::string::npos; pos = newer.find(from, pos)) {
    newer.replace(pos, from.size(), to);
    ++replaced;
  }
  ASSERT_GT(replaced, 0);
  test::WriteFileText(installed, newer);
  ASSERT_EQ(platform::ReadFileVersionString(installed), "2.1.3.0");

  const auto result = RunInJob(CopyAs("MorvaneLauncher (2).exe"), {}, dir.Path());
  EXPECT_EQ(result.exitCode, 0u);
  EXPECT_EQ(result.processes, 2u);
  EXPECT_TRUE(test::ReadFileText(installed) == newer);
}

TEST_F(LauncherExe, TheCanonicalNameRunsWhereItIs) {
  for (const char* name : {"MorvaneLauncher.exe", "morvanelauncher.EXE"}) {
    SCOPED_TRACE(name);
    test::TempDir here;
    const fs::path exe = here / name;
    test::WriteFileText(exe, launcherBytes);
    const auto result = RunInJob(exe, {}, here.Path());
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.processes, 1u);
    EXPECT_FALSE(fs::exists(installed));
  }
}

TEST_F(LauncherExe, ASecondInstanceEndsWithOne) {
  OtherInstance first;
  const auto result = RunInJob(CopyAs("MorvaneLauncher.exe"), {}, dir.Path());
  EXPECT_EQ(result.exitCode, 1u);
  EXPECT_EQ(result.processes, 1u);
}

TEST_F(LauncherExe, TakesOverAnAbandonedLock) {
  // The mutex outlives its owner thread because this handle stays open.
  Handle kept(CreateMutexW(nullptr, FALSE, kMutexName));
  ASSERT_TRUE(kept);
  std::thread([] {
    Handle mine(CreateMutexW(nullptr, FALSE, kMutexName));
    EXPECT_EQ(WaitForSingleObject(mine.get(), 0), WAIT_OBJECT_0);
  }).join();
  const auto result = RunInJob(CopyAs("MorvaneLauncher.exe"), {}, dir.Path());
  EXPECT_EQ(result.exitCode, 0u);
}

TEST_F(LauncherExe, AfterASelfUpdateWaitsForThePreviousInstance) {
  OtherInstance previous;
  const fs::path exe = CopyAs("MorvaneLauncher.exe");
  const auto start = std::chrono::steady_clock::now();
  auto run =
      std::async(std::launch::async, [&] { return RunInJob(exe, {"--self-updated"}, dir.Path()); });
  std::this_thread::sleep_for(1500ms);
  previous.End();
  const auto result = run.get();
  EXPECT_EQ(result.exitCode, 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
}

}  // namespace
}  // namespace morvane::startup
