// Processes over posix_spawn. The working directory is changed inside the spawn itself
// (posix_spawn_file_actions_addchdir_np, glibc 2.29 and later), so the parent's own current
// folder, which every thread shares, is never touched. Other C libraries fall back to
// fork and exec, with a close-on-exec pipe carrying a failed chdir or exec back as errno.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/errors.h"
#include "platform/text.h"

extern char** environ;

namespace morvane::platform {
namespace {

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
#define MORVANE_HAVE_SPAWN_CHDIR 1
#else
#define MORVANE_HAVE_SPAWN_CHDIR 0
#endif

[[noreturn]] void Fail(const std::filesystem::path& program, int error) {
  throw IoError("cannot start \"" + PathToUtf8(program) + "\": " + std::strerror(error), error);
}

int DecodeStatus(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  if (WIFSIGNALED(status)) {
    return 128 + WTERMSIG(status);
  }
  return -1;
}

#if MORVANE_HAVE_SPAWN_CHDIR
pid_t Spawn(const std::filesystem::path& program, char* const* argv,
            const std::filesystem::path& workingDir) {
  posix_spawn_file_actions_t actions;
  if (const int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
    Fail(program, rc);
  }
  int rc = 0;
  if (!workingDir.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
  }
  pid_t pid = -1;
  if (rc == 0) {
    rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    Fail(program, rc);
  }
  return pid;
}
#else
pid_t Spawn(const std::filesystem::path& program, char* const* argv,
            const std::filesystem::path& workingDir) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    Fail(program, errno);
  }
  fcntl(pipeFds[0], F_SETFD, FD_CLOEXEC);
  fcntl(pipeFds[1], F_SETFD, FD_CLOEXEC);
  const pid_t pid = fork();
  if (pid < 0) {
    const int error = errno;
    close(pipeFds[0]);
    close(pipeFds[1]);
    Fail(program, error);
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    close(pipeFds[0]);
    if (workingDir.empty() || chdir(workingDir.c_str()) == 0) {
      execve(program.c_str(), argv, environ);
    }
    const int error = errno;
    ssize_t ignored = write(pipeFds[1], &error, sizeof error);
    (void)ignored;
    _exit(127);
  }
  close(pipeFds[1]);
  int error = 0;
  ssize_t n;
  do {
    n = read(pipeFds[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  close(pipeFds[0]);
  if (n == static_cast<ssize_t>(sizeof error)) {
    int status = 0;
    waitpid(pid, &status, 0);
    Fail(program, error);
  }
  return pid;
}
#endif

}  // namespace

void Process::Release() noexcept {
  // A child that has ended is reaped here; one still running is left alone (it stays a
  // zombie after it ends until this process ends, as "do not wait" implies on Linux).
  if (native_ != 0 && !exitCode_) {
    int status = 0;
    waitpid(static_cast<pid_t>(native_), &status, WNOHANG);
  }
  native_ = 0;
}

bool Process::Wait(std::chrono::milliseconds timeout) {
  if (native_ == 0 || exitCode_) {
    return true;
  }
  // There is no waitpid with a time limit; poll, with short sleeps at first so that quick
  // children are seen at once.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(static_cast<pid_t>(native_), &status, WNOHANG);
    if (r == static_cast<pid_t>(native_)) {
      exitCode_ = DecodeStatus(status);
      return true;
    }
    if (r < 0 && errno != EINTR) {
      exitCode_ = -1;  // no longer our child to wait for
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

std::optional<int> Process::ExitCode() {
  if (!Wait(std::chrono::milliseconds(0))) {
    return std::nullopt;
  }
  return exitCode_;
}

Process StartProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& workingDir) {
  std::vector<std::string> strings;
  strings.reserve(args.size() + 1);
  strings.push_back(program.string());
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(strings.size() + 1);
  for (auto& s : strings) {
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);
  const pid_t pid = Spawn(program, argv.data(), workingDir);
  return Process(static_cast<std::intptr_t>(pid), static_cast<std::uint32_t>(pid));
}

NativeProcessHandle CurrentProcessHandle() noexcept { return nullptr; }

void HardenProcessAccess(NativeProcessHandle /*process*/) noexcept {
  // Nothing on Linux: the launcher ships for Windows only, and making a process undumpable
  // here would also keep debuggers and the leak sanitizer of the test runs away.
}

}  // namespace morvane::platform
