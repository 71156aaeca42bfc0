// The fake game client as the Windows launch tests use it: copied into a client folder under
// the game's name, told through its environment where to report and how to behave, and its
// report read back.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include "platform/text.h"
#include "tests/support/test_support.h"

namespace morvane::launch::test_support {

namespace fs = std::filesystem;

inline fs::path FakeClientExe() { return test::HostPath(MORVANE_FAKE_CLIENT); }

inline void SetEnv(std::string_view name, std::string_view value) {
  SetEnvironmentVariableW(platform::Utf8ToWide(name).c_str(),
                          value.empty() ? nullptr : platform::Utf8ToWide(value).c_str());
}

inline std::string GetEnv(std::string_view name) {
  wchar_t buffer[4096];
  const DWORD n = GetEnvironmentVariableW(platform::Utf8ToWide(name).c_str(), buffer, 4096);
  return n > 0 && n < 4096 ? platform::WideToUtf8(std::wstring_view(buffer, n)) : std::string();
}

// The fake client's environment for one test; cleared again when it goes away.
class FakeClientSetup {
 public:
  FakeClientSetup(const fs::path& report, int exitMs, int showMs = 0) {
    SetEnv("MORVANE_FAKE_CLIENT_REPORT", platform::PathToUtf8(report));
    SetEnv("MORVANE_FAKE_CLIENT_EXIT_MS", std::to_string(exitMs));
    SetEnv("MORVANE_FAKE_CLIENT_SHOW_MS", std::to_string(showMs));
  }
  ~FakeClientSetup() {
    for (const char* name : {"MORVANE_FAKE_CLIENT_REPORT", "MORVANE_FAKE_CLIENT_EXIT_MS",
                             "MORVANE_FAKE_CLIENT_SHOW_MS", "MORVANE_FAKE_CLIENT_CLOAK"}) {
      SetEnv(name, "");
    }
  }
  FakeClientSetup(const FakeClientSetup&) = delete;
  FakeClientSetup& operator=(const FakeClientSetup&) = delete;
};

// Puts the fake client at `exe` (a folder is made for it).
inline void InstallFakeClient(const fs::path& exe) {
  fs::create_directories(exe.parent_path());
  fs::copy_file(FakeClientExe(), exe, fs::copy_options::overwrite_existing);
}

// The report's "key=value" lines; a repeated key ("arg") keeps every value.
using Report = std::multimap<std::string, std::string>;

// Waits for the report file; an empty report when none came in time.
inline Report WaitForReport(const fs::path& path,
                            std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::error_code ec;
  while (!fs::exists(path, ec)) {
    if (std::chrono::steady_clock::now() > until) {
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Report report;
  const std::string body = test::ReadFileText(path);
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string::npos) {
      end = body.size();
    }
    const std::string line = body.substr(start, end - start);
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) {
      report.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    start = end + 1;
  }
  return report;
}

inline std::string One(const Report& r, const std::string& key) {
  const auto it = r.find(key);
  return it == r.end() ? std::string("<absent>") : it->second;
}

// Whether the process with this id ends within `timeout`.
inline bool ProcessEnds(DWORD pid, std::chrono::milliseconds timeout) {
  HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (p == nullptr) {
    return true;  // gone already
  }
  const bool ended = WaitForSingleObject(p, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
  CloseHandle(p);
  return ended;
}

// Ends the process with this id, if it still runs (a failed test's leftovers).
inline void EndProcess(DWORD pid) {
  HANDLE p = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
  if (p != nullptr) {
    TerminateProcess(p, 9);
    CloseHandle(p);
  }
}

inline bool HaveDisplay() { return !GetEnv("DISPLAY").empty(); }

}  // namespace morvane::launch::test_support
