// The launcher's diagnostic log "updater.log": time-stamped lines appended by the updater, the
// self-update and the game launch so a player's update history can be read afterwards. It is
// off until a folder is set, never reports a failure, and starts over once it passes 256 KiB.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::startup {

// Above this size the file is deleted before the next entry is written.
inline constexpr std::int64_t kLogMaxSize = 262144;
inline constexpr std::string_view kLogFileName = "updater.log";

// One log: its path and the lock that serialises its writers. The process has one of these
// behind SetFolder and Write; tests make their own.
class UpdateLog {
 public:
  void SetFolder(const std::filesystem::path& folder) noexcept;
  void Write(std::string_view line) noexcept;
  // The lines one after another, with no other writer's line between them.
  void WriteAll(const std::vector<std::string>& lines) noexcept;
  // The current log path; empty while the log is off.
  std::filesystem::path Path() const;

 private:
  mutable std::mutex pathLock_;
  std::filesystem::path path_;  // guarded by pathLock_
  std::mutex writeLock_;
};

// Points the process's log at `folder` joined with "updater.log" (a separator is added unless
// the folder already ends with one); an empty folder gives the bare relative name. The old file
// is left as it is.
void SetLogFolder(const std::filesystem::path& folder) noexcept;

// Appends "yyyy-MM-dd HH:mm:ss", two spaces, `line` (UTF-8, as given) and CR LF to the log.
// Does nothing while the log is off; any failure loses the entry silently.
void WriteLog(std::string_view line) noexcept;

// While one of these lives on a thread, that thread's WriteLog lines are kept and written
// together when it ends (or at Flush): the lines of one file downloaded beside others stay
// together in the log instead of interleaving with theirs. Groups do not nest; an inner one
// leaves the outer one in charge.
class LogGroup {
 public:
  LogGroup() noexcept;
  ~LogGroup();
  LogGroup(const LogGroup&) = delete;
  LogGroup& operator=(const LogGroup&) = delete;
  void Flush() noexcept;

 private:
  std::vector<std::string> lines_;
  bool active_ = false;
};

}  // namespace morvane::startup
