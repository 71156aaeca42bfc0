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
  } catch (...) {
    // Best effort by design: a log that cannot be written must never disturb its caller.
  }
}

void SetLogFolder(const std::filesystem::path& folder) noexcept { ProcessLog().SetFolder(folder); }

void WriteLog(std::string_view line) noexcept { ProcessLog().Write(line); }

}  // namespace morvane::startup
