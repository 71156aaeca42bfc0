// rename(2) replaces the target atomically; syncing the folder afterwards makes the new name
// survive a power cut, which is what MOVEFILE_WRITE_THROUGH gives on Windows.
#include "platform/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "platform/errors.h"
#include "platform/text.h"

namespace morvane::platform {
namespace {

[[noreturn]] void Fail(const std::string& what, int code) {
  throw IoError(
      what + ": " + std::generic_category().message(code) + " (" + std::to_string(code) + ")",
      code);
}

// Flushes the folder entry of the renamed file. The rename has already happened when this
// runs, so a failure here is not reported: the caller must be able to rely on "an error means
// nothing moved", and a folder that cannot be synced only loses durability, not the file.
void SyncFolder(const std::filesystem::path& folder) noexcept {
  int fd = -1;
  do {
    fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

void MoveFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int code = errno;
    Fail("cannot move \"" + PathToUtf8(from) + "\" onto \"" + PathToUtf8(to) + "\"", code);
  }
  SyncFolder(to.parent_path());
}

void CopyFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    Fail("cannot copy \"" + PathToUtf8(from) + "\" onto \"" + PathToUtf8(to) + "\"", ec.value());
  }
}

}  // namespace morvane::platform
