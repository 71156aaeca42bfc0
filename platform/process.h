// Starting programs directly (never through a shell, so no argument is ever interpreted as a
// command), waiting for them, and the process-access hardening applied to our own processes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::platform {

// A started process. Destroying it releases the handle only: the process keeps running.
class Process {
 public:
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  // Waits until the process ends or the time runs out; true when it has ended.
  bool Wait(std::chrono::milliseconds timeout);
  // The exit code once the process has ended (on Linux 128 + the signal number when a signal
  // ended it), nullopt while it still runs.
  std::optional<int> ExitCode();
  std::uint32_t Id() const noexcept { return id_; }

 private:
  friend Process StartProcess(const std::filesystem::path&, const std::vector<std::string>&,
                              const std::filesystem::path&);
  // A Windows process HANDLE, or the pid on Linux.
  Process(std::intptr_t native, std::uint32_t id) noexcept : native_(native), id_(id) {}
  void Release() noexcept;

  std::intptr_t native_ = 0;
  std::uint32_t id_ = 0;
  std::optional<int> exitCode_;
};

// Starts `program` (a full path, not searched for) with `args` (UTF-8, not including the
// program itself) in `workingDir` (the caller's folder when empty). Throws morvane::Error
// when the program cannot be started.
Process StartProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& workingDir);

// The command line Windows programs split back into exactly `program` and `args` (the rules
// of CommandLineToArgvW and the C runtime): the program in quotes, each argument quoted when
// it is empty or holds a space, tab or quote, backslashes doubled only before a quote.
std::string BuildWindowsCommandLine(std::string_view program, const std::vector<std::string>& args);

// An operating-system process handle as the system gives it out (a Windows HANDLE).
using NativeProcessHandle = void*;

// A handle that names the calling process itself.
NativeProcessHandle CurrentProcessHandle() noexcept;

// Narrows who may open the process: other unprivileged processes of the same user keep only
// waiting for it, querying limited information and ending it, and can no longer read or write
// its memory, create threads in it or change its permissions. A protection measure only: it
// never fails and reports nothing. On Linux it does nothing.
void HardenProcessAccess(NativeProcessHandle process) noexcept;

}  // namespace morvane::platform
