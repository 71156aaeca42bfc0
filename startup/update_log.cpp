#include "startup/update_log.h"

#include <string>
#include <system_error>
#include <utility>

#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace morvane::startup {
namespace {

std::filesystem::path JoinLogName(const std::filesystem::path& folder) {
  using Native = std::filesystem::path::string_type;
  Native joined = folder.native();
  if (!joined.empty()) {
    const auto last = joined.back();
    // A backslash only separates folders on Windows; on Linux it is part of a name.
    const bool endsWithSeparator =
        last == '/' || (std::filesystem::path::preferred_separator == '\\' && last == '\\');
    if (!endsWithSeparator) {
      joined += std::filesystem::path::preferred_separator;
    }
  }
  joined += std::filesystem::path(kLogFileName).native();
  return std::filesystem::path(std::move(joined));
}

// One entry, the size limit tested before it as for every entry. The caller holds the write
// lock.
void AppendEntry(const std::filesystem::path& path, std::string_view line) {
  if (platform::File::FileSizeOrZero(path) > kLogMaxSize) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  std::string entry = platform::LocalTimeStamp();
  entry += "  ";
  entry += line;
  entry += "\r\n";
  platform::File file = platform::File::OpenAppend(path);
  file.Write(platform::AsBytes(entry));
  file.Close();
}

// The group gathering this thread's lines, if any.
thread_local std::vector<std::string>* tGroup = nullptr;

// Never destroyed: detached background threads may still write while the process exits.
UpdateLog& ProcessLog() {
  static UpdateLog* const instance = new UpdateLog();
  return *instance;
}

}  // namespace

void UpdateLog::SetFolder(const std::filesystem::path& folder) noexcept {
  std::filesystem::path next;
  try {
    next = JoinLogName(folder);
  } catch (...) {
    next.clear();  // a path that cannot be built switches the log off
  }
  std::lock_guard<std::mutex> lock(pathLock_);
  path_.swap(next);
}

std::filesystem::path UpdateLog::Path() const {
  std::lock_guard<std::mutex> lock(pathLock_);
  return path_;
}

void UpdateLog::Write(std::string_view line) noexcept {
  try {
    const std::filesystem::path path = Path();
    if (path.empty()) {
      return;
    }
    // Each write is an independent open-append-close, so the file stays free for other
    // programs between writes. Within this process the writers take turns: unserialised, two
    // threads racing on the size test and the deletion, or on a file the other one holds
    // open, would lose entries.
    std::lock_guard<std::mutex> lock(writeLock_);
    AppendEntry(path, line);
  } catch (...) {
    // Best effort by design: a log that cannot be written must never disturb its caller.
  }
}

void UpdateLog::WriteAll(const std::vector<std::string>& lines) noexcept {
  try {
    const std::filesystem::path path = Path();
    if (path.empty() || lines.empty()) {
      return;
    }
    std::lock_guard<std::mutex> lock(writeLock_);
    for (const std::string& line : lines) {
      AppendEntry(path, line);
    }
  } catch (...) {
    // Best effort, as every write.
  }
}

void SetLogFolder(const std::filesystem::path& folder) noexcept { ProcessLog().SetFolder(folder); }

void WriteLog(std::string_view line) noexcept {
  if (tGroup != nullptr) {
    try {
      tGroup->emplace_back(line);
      return;
    } catch (...) {
      // No room to keep it: written at once instead.
    }
  }
  ProcessLog().Write(line);
}

LogGroup::LogGroup() noexcept {
  if (tGroup == nullptr) {
    tGroup = &lines_;
    active_ = true;
  }
}

LogGroup::~LogGroup() {
  Flush();
  if (active_) {
    tGroup = nullptr;
  }
}

void LogGroup::Flush() noexcept {
  if (active_ && !lines_.empty()) {
    ProcessLog().WriteAll(lines_);
    lines_.clear();
  }
}

}  // namespace morvane::startup
