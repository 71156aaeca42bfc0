// Files over open(2). Linux has no mandatory locks, so the sharing a caller asks for cannot be
// enforced against other openers and is ignored here; advisory locks would only bind programs
// that ask for them, which is not what the Windows sharing modes promise.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "platform/errors.h"
#include "platform/text.h"

namespace morvane::platform {
namespace {

// Linux transfers at most about 2 GiB per call anyway.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

[[noreturn]] void Fail(const char* what, const std::filesystem::path& path, int code) {
  throw IoError(std::string(what) + " \"" + PathToUtf8(path) + "\": " +
                    std::generic_category().message(code) + " (" + std::to_string(code) + ")",
                code);
}

[[noreturn]] void FailErrno(const char* what, const std::filesystem::path& path) {
  Fail(what, path, errno);
}

int OpenFd(const std::filesystem::path& path, int flags) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

FileStamp StampOf(const struct stat& st) {
  constexpr std::int64_t kNs = 1000000000;
  return FileStamp{static_cast<std::int64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNs + st.st_mtim.tv_nsec,
                   static_cast<std::int64_t>(st.st_ctim.tv_sec) * kNs + st.st_ctim.tv_nsec};
}

// Opening a named pipe for reading would wait for a writer, possibly for ever; without blocking
// it opens at once. The flag is taken off again only where it changes what a read does: it
// has no effect on a regular file (and a read that meets it anyway clears it, see Read).
bool ClearNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

void File::Release() noexcept {
  if (handle_ != kNoHandle) {
    ::close(static_cast<int>(handle_));
    handle_ = kNoHandle;
  }
}

File File::OpenRead(const std::filesystem::path& path, FileShare /*share: not enforceable*/) {
  const int fd = OpenFd(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    FailErrno("cannot open for reading", path);
  }
  File file(fd, path);
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  if ((!known || !S_ISREG(st.st_mode)) && !ClearNonBlocking(fd)) {
    FailErrno("cannot open for reading", path);
  }
  // open(2) accepts a directory for reading where CreateFileW refuses it; refuse it here too.
  if (known && S_ISDIR(st.st_mode)) {
    Fail("cannot open for reading", path, EISDIR);
  }
  return file;
}

File File::OpenRegular(const std::filesystem::path& path, FileShare /*share: not enforceable*/,
                       LinkAtEnd link, FileStamp* stamp) {
  const bool refuseLink = link == LinkAtEnd::Refuse;
  const int fd = OpenFd(path, O_RDONLY | O_NONBLOCK | (refuseLink ? O_NOFOLLOW : 0));
  if (fd < 0) {
    // Only a regular file that is there makes the failure an error; what the path holds is
    // asked only now, on this rare way.
    const int code = errno;
    struct stat st {};
    const int found = refuseLink ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
    if (found == 0 && S_ISREG(st.st_mode)) {
      Fail("cannot open for reading", path, code);
    }
    return File();
  }
  File file(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    FailErrno("cannot read the state of", path);
  }
  if (!S_ISREG(st.st_mode)) {
    return File();
  }
  if (stamp != nullptr) {
    *stamp = StampOf(st);
  }
  return file;
}

File File::OpenAppend(const std::filesystem::path& path) {
  const int fd = OpenFd(path, O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) {
    FailErrno("cannot open for appending", path);
  }
  return File(fd, path);
}

File File::CreateWrite(const std::filesystem::path& path, CreateMode mode) {
  int flags = O_RDWR | O_CREAT;
  if (mode == CreateMode::Truncate) {
    flags |= O_TRUNC;
  } else if (mode == CreateMode::Append) {
    flags = O_RDWR | O_APPEND;
  }
  const int fd = OpenFd(path, flags);
  if (fd < 0) {
    FailErrno("cannot open for writing", path);
  }
  return File(fd, path);
}

std::size_t File::Read(std::span<std::uint8_t> buffer) {
  if (!IsOpen()) {
    Fail("read from a closed file", path_, EBADF);
  }
  const std::size_t want = std::min(buffer.size(), kMaxChunk);
  bool blocking = false;
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), want);
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    const int code = errno;
    // A regular file is read with the flag the open left on; a file system that honours it
    // anyway gets the blocking read it would have had.
    if (code == EAGAIN && !blocking && ClearNonBlocking(static_cast<int>(handle_))) {
      blocking = true;
      continue;
    }
    if (code != EINTR) {
      Fail("cannot read", path_, code);
    }
  }
}

void File::Write(ByteView bytes) {
  if (!IsOpen()) {
    Fail("write to a closed file", path_, EBADF);
  }
  while (!bytes.empty()) {
    const ssize_t n =
        ::write(static_cast<int>(handle_), bytes.data(), std::min(bytes.size(), kMaxChunk));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      FailErrno("cannot write", path_);
    }
    if (n == 0) {
      Fail("cannot write", path_, EIO);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

std::size_t File::ReadAt(std::int64_t offset, std::span<std::uint8_t> buffer) {
  if (!IsOpen()) {
    Fail("read from a closed file", path_, EBADF);
  }
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::pread(static_cast<int>(handle_), buffer.data() + done,
                              std::min(buffer.size() - done, kMaxChunk),
                              static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      FailErrno("cannot read", path_);
    }
    if (n == 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void File::WriteAt(std::int64_t offset, ByteView bytes) {
  if (!IsOpen()) {
    Fail("write to a closed file", path_, EBADF);
  }
  std::int64_t at = offset;
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(static_cast<int>(handle_), bytes.data(),
                               std::min(bytes.size(), kMaxChunk), static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      FailErrno("cannot write", path_);
    }
    if (n == 0) {
      Fail("cannot write", path_, EIO);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    at += n;
  }
}

void File::SetSize(std::int64_t size) {
  if (!IsOpen()) {
    Fail("size of a closed file", path_, EBADF);
  }
  int rc = 0;
  do {
    rc = ::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    FailErrno("cannot set the size of", path_);
  }
}

std::int64_t File::Size() const {
  if (!IsOpen()) {
    Fail("size of a closed file", path_, EBADF);
  }
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) {
    FailErrno("cannot read the size of", path_);
  }
  return static_cast<std::int64_t>(st.st_size);
}

FileStamp File::Stamp() const {
  if (!IsOpen()) {
    Fail("stamp of a closed file", path_, EBADF);
  }
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) {
    FailErrno("cannot read the state of", path_);
  }
  return StampOf(st);
}

void File::Flush() {
  if (!IsOpen()) {
    Fail("flush of a closed file", path_, EBADF);
  }
  if (::fsync(static_cast<int>(handle_)) != 0) {
    FailErrno("cannot flush", path_);
  }
}

void File::Close() {
  if (!IsOpen()) {
    return;
  }
  // The descriptor is gone after close(2) even when it reports an error: never retry it.
  if (::close(static_cast<int>(std::exchange(handle_, kNoHandle))) != 0 && errno != EINTR) {
    FailErrno("cannot close", path_);
  }
}

std::int64_t File::FileSizeOrZero(const std::filesystem::path& path) noexcept {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return 0;
  }
  return static_cast<std::int64_t>(st.st_size);
}

void WriteAllBytesReplace(const std::filesystem::path& path, ByteView bytes) {
  // One name per writer, so two threads or processes replacing the same file never share a
  // temporary file.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path tmp = path;
  tmp += "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
  try {
    File file = File::CreateWrite(tmp, CreateMode::Truncate);
    file.Write(bytes);
    file.Flush();
    file.Close();
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
      FailErrno("cannot replace", path);
    }
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
}

}  // namespace morvane::platform
