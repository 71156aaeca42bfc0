// renameat2 with RENAME_NOREPLACE checks and renames in one step. File systems that do not
// support the flag (EINVAL) get a hard link, which also refuses an existing name, and the old
// name is then removed.
#include "platform/file_swap.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "platform/text.h"

namespace morvane::platform {
namespace {

[[noreturn]] void Fail(const std::string& what, int code) {
  throw IoError(what + ": " + std::strerror(code) + " (" + std::to_string(code) + ")", code);
}

std::string Quoted(const std::filesystem::path& path) { return "\"" + PathToUtf8(path) + "\""; }

}  // namespace

void MoveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return;
  }
  int code = errno;
  if (code == EINVAL || code == ENOSYS) {
    if (::link(from.c_str(), to.c_str()) == 0) {
      if (::unlink(from.c_str()) == 0) {
        return;
      }
      code = errno;
      ::unlink(to.c_str());  // back to "nothing has moved"
    } else {
      code = errno;
    }
  }
  Fail("cannot move " + Quoted(from) + " to " + Quoted(to), code);
}

void CopyExecutablePermissions(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat info {};
  if (::stat(from.c_str(), &info) != 0) {
    Fail("cannot read the permissions of " + Quoted(from), errno);
  }
  // Whoever may read the old program may run the new one: a predecessor that had lost its run
  // bit would otherwise hand on a successor that cannot be started at all.
  const mode_t mode = (info.st_mode & 07777) | ((info.st_mode & 0444) >> 2);
  if (::chmod(to.c_str(), mode) != 0) {
    Fail("cannot set the permissions of " + Quoted(to), errno);
  }
}

}  // namespace morvane::platform
