// Files over CreateFileW. Sharing modes are the Windows ones, enforced by the system for every
// other opener, this process included.
#include "platform/file.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "platform/win32/long_path.h"
#include "platform/win32/system_message.h"

namespace morvane::platform {
namespace {

// ReadFile and WriteFile take a DWORD count; larger requests are split.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

// NOLINTNEXTLINE(performance-no-int-to-ptr): the portable header keeps the HANDLE as an integer
HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

using win32::SystemMessage;

[[noreturn]] void Fail(const char* what, const std::filesystem::path& path, DWORD code) {
  throw IoError(std::string(what) + " \"" + PathToUtf8(path) + "\": " + SystemMessage(code) + " (" +
                    std::to_string(code) + ")",
                static_cast<std::int64_t>(code));
}

// Must come straight after the failing call, since any system call in between may overwrite the
// thread's last error. It is read here before Fail builds its message, which makes calls of its
// own.
[[noreturn]] void FailLast(const char* what, const std::filesystem::path& path) {
  Fail(what, path, GetLastError());
}

DWORD ShareFlags(FileShare share) {
  switch (share) {
    case FileShare::None:
      return 0;
    case FileShare::Read:
      return FILE_SHARE_READ;
    case FileShare::ReadWriteDelete:
      return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  }
  // A value outside the enumeration gets the strictest mode, no sharing at all.
  return 0;
}

// Append-only access (no FILE_WRITE_DATA) makes the system place every write at the current
// end of file, so appends from other handles cannot be overwritten.
constexpr DWORD kAppendAccess = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Failure comes back as INVALID_HANDLE_VALUE, which is not null, with the reason still in
// GetLastError for the caller. The null security attributes also keep child processes from
// inheriting the handle.
HANDLE Open(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition,
            DWORD flags) {
  return CreateFileW(win32::ExtendedPath(path).c_str(), access, share, nullptr, disposition, flags,
                     nullptr);
}

}  // namespace

// Unlike Close, this drops the result of CloseHandle, because a noexcept function has no way to
// report it.
void File::Release() noexcept {
  if (handle_ != kNoHandle) {
    CloseHandle(AsHandle(handle_));
    handle_ = kNoHandle;
  }
}

// With FileShare::Read the open fails while another handle has write access, and it keeps new
// writers out for as long as this handle lives. FileShare::ReadWriteDelete tolerates both.
File File::OpenRead(const std::filesystem::path& path, FileShare share) {
  HANDLE h = Open(path, GENERIC_READ, ShareFlags(share), OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
  if (h == INVALID_HANDLE_VALUE) {
    FailLast("cannot open for reading", path);
  }
  return File(reinterpret_cast<std::intptr_t>(h), path);
}

// Gives three outcomes: an open file, an empty File when the path holds no regular file, and an
// exception when a regular file is there but cannot be opened. Callers therefore have to test the
// result before reading from it.
File File::OpenRegular(const std::filesystem::path& path, FileShare share, LinkAtEnd link,
                       FileStamp* stamp) {
  const bool refuseLink = link == LinkAtEnd::Refuse;
  if (refuseLink) {
    // GetFileAttributesW reports a reparse point itself, not its target.
    const DWORD attributes = GetFileAttributesW(win32::ExtendedPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      return File();
    }
  }
  HANDLE h = Open(path, GENERIC_READ, ShareFlags(share), OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
  if (h == INVALID_HANDLE_VALUE) {
    // Saved first, because KindOf below makes system calls that can replace the last error.
    const DWORD code = GetLastError();
    // Only a regular file that is there makes the failure an error (a folder always fails to
    // open this way); what the path holds is asked only now, on this rare way.
    std::error_code ec;
    // With Refuse, the attribute check above has already found a plain file, so a failure to open
    // it is an error. With Follow, KindOf decides, and a path whose kind cannot be determined
    // counts as no file.
    if (refuseLink || (KindOf(path, LinkAtEnd::Follow, ec) == EntryKind::File && !ec)) {
      Fail("cannot open for reading", path, code);
    }
    return File();
  }
  File file(reinterpret_cast<std::intptr_t>(h), path);
  // A device name (NUL, CON, ...) opens wherever it stands; it is no file.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    return File();
  }
  // Taken from the open handle, so it describes the file that was opened even if the path is
  // renamed or replaced meanwhile. When an empty File is returned, the caller's stamp stays
  // untouched.
  if (stamp != nullptr) {
    *stamp = file.Stamp();
  }
  return file;
}

// Creates the file when it is missing. Sharing only reads means a second writer is refused while
// this handle is open, and a reader has to allow writing in its own mode, as
// FileShare::ReadWriteDelete does.
File File::OpenAppend(const std::filesystem::path& path) {
  HANDLE h = Open(path, kAppendAccess, FILE_SHARE_READ, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) {
    FailLast("cannot open for appending", path);
  }
  return File(reinterpret_cast<std::intptr_t>(h), path);
}

File File::CreateWrite(const std::filesystem::path& path, CreateMode mode) {
  HANDLE h = INVALID_HANDLE_VALUE;
  // All three modes share nothing, so they fail while another handle is reading or writing the
  // file. Truncate creates the file or empties an existing one, Update creates it or keeps its
  // content, and the last mode needs an existing file and can only add to its end, though it may
  // read all of it.
  if (mode == CreateMode::Truncate) {
    h = Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  } else if (mode == CreateMode::Update) {
    h = Open(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  } else {
    h = Open(path, kAppendAccess | FILE_READ_DATA, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  }
  if (h == INVALID_HANDLE_VALUE) {
    FailLast("cannot open for writing", path);
  }
  return File(reinterpret_cast<std::intptr_t>(h), path);
}

// Makes a single call of at most 1 GiB, so a result shorter than the buffer is normal and the
// caller loops. Zero means end of file, or an empty buffer.
std::size_t File::Read(std::span<std::uint8_t> buffer) {
  if (!IsOpen()) {
    Fail("read from a closed file", path_, ERROR_INVALID_HANDLE);
  }
  DWORD got = 0;
  const auto want = static_cast<DWORD>(std::min(buffer.size(), kMaxChunk));
  if (!ReadFile(AsHandle(handle_), buffer.data(), want, &got, nullptr)) {
    FailLast("cannot read", path_);
  }
  return got;
}

void File::Write(ByteView bytes) {
  if (!IsOpen()) {
    Fail("write to a closed file", path_, ERROR_INVALID_HANDLE);
  }
  // Each pass drops what the system accepted, so short writes are continued. For example, 2.5 GiB
  // goes out as 1, 1 and 0.5 GiB when each call takes all it is offered. A failure midway leaves
  // the earlier parts written.
  while (!bytes.empty()) {
    DWORD put = 0;
    const auto want = static_cast<DWORD>(std::min(bytes.size(), kMaxChunk));
    if (!WriteFile(AsHandle(handle_), bytes.data(), want, &put, nullptr)) {
      FailLast("cannot write", path_);
    }
    // A successful call that wrote nothing would otherwise repeat this loop forever.
    if (put == 0) {
      Fail("cannot write", path_, ERROR_WRITE_FAULT);
    }
    bytes = bytes.subspan(put);
  }
}

// A synchronous handle takes the offset from the OVERLAPPED structure and waits for the
// transfer; it moves the file pointer too, which the positional calls leave undefined.
std::size_t File::ReadAt(std::int64_t offset, std::span<std::uint8_t> buffer) {
  if (!IsOpen()) {
    Fail("read from a closed file", path_, ERROR_INVALID_HANDLE);
  }
  // Unlike Read, this keeps going until the buffer is full or the file ends, so a short count
  // means end of file.
  std::size_t done = 0;
  while (done < buffer.size()) {
    OVERLAPPED at{};
    const auto position = static_cast<std::uint64_t>(offset) + done;
    // The 64-bit position travels as two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min(buffer.size() - done, kMaxChunk));
    if (!ReadFile(AsHandle(handle_), buffer.data() + done, want, &got, &at)) {
      const DWORD code = GetLastError();
      // With an OVERLAPPED offset, reading at or past the end is reported as this error instead of
      // as a successful read of zero bytes. What was read before it still counts.
      if (code == ERROR_HANDLE_EOF) {
        break;
      }
      Fail("cannot read", path_, code);
    }
    if (got == 0) {
      break;
    }
    done += got;
  }
  return done;
}

void File::WriteAt(std::int64_t offset, ByteView bytes) {
  if (!IsOpen()) {
    Fail("write to a closed file", path_, ERROR_INVALID_HANDLE);
  }
  auto position = static_cast<std::uint64_t>(offset);
  while (!bytes.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD put = 0;
    const auto want = static_cast<DWORD>(std::min(bytes.size(), kMaxChunk));
    if (!WriteFile(AsHandle(handle_), bytes.data(), want, &put, &at)) {
      FailLast("cannot write", path_);
    }
    if (put == 0) {
      Fail("cannot write", path_, ERROR_WRITE_FAULT);
    }
    bytes = bytes.subspan(put);
    // The offset must advance together with the span, or the next chunk would land on top of the
    // one just written.
    position += put;
  }
}

// Sets the end of file directly, cutting or extending the file, without moving the file pointer as
// a seek followed by SetEndOfFile would.
void File::SetSize(std::int64_t size) {
  if (!IsOpen()) {
    Fail("size of a closed file", path_, ERROR_INVALID_HANDLE);
  }
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  if (!SetFileInformationByHandle(AsHandle(handle_), FileEndOfFileInfo, &end, sizeof(end))) {
    FailLast("cannot set the size of", path_);
  }
}

std::int64_t File::Size() const {
  if (!IsOpen()) {
    Fail("size of a closed file", path_, ERROR_INVALID_HANDLE);
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(AsHandle(handle_), &size)) {
    FailLast("cannot read the size of", path_);
  }
  return size.QuadPart;
}

// ChangeTime also moves when only metadata changes, so a file whose write time was set back after
// an edit still gets a different stamp.
FileStamp File::Stamp() const {
  if (!IsOpen()) {
    Fail("stamp of a closed file", path_, ERROR_INVALID_HANDLE);
  }
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(AsHandle(handle_), FileBasicInfo, &basic, sizeof(basic))) {
    FailLast("cannot read the state of", path_);
  }
  return FileStamp{Size(), basic.LastWriteTime.QuadPart, basic.ChangeTime.QuadPart};
}

void File::Flush() {
  if (!IsOpen()) {
    Fail("flush of a closed file", path_, ERROR_INVALID_HANDLE);
  }
  if (!FlushFileBuffers(AsHandle(handle_))) {
    FailLast("cannot flush", path_);
  }
}

// Does nothing when already closed. Call it explicitly where a failed close matters, since Release
// stays silent about one.
void File::Close() {
  if (!IsOpen()) {
    return;
  }
  // The member is cleared before the result is known, so a failed close is never tried again on a
  // handle value the system may have reused.
  const BOOL ok = CloseHandle(AsHandle(std::exchange(handle_, kNoHandle)));
  if (!ok) {
    FailLast("cannot close", path_);
  }
}

// Zero stands for a missing file, a folder, an unreadable path and a file that is really empty;
// callers cannot tell these apart.
std::int64_t File::FileSizeOrZero(const std::filesystem::path& path) noexcept {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(win32::ExtendedPath(path).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return 0;
  }
  // The high half is widened before the shift, because shifting a 32-bit DWORD by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                   data.nFileSizeLow);
}

// Readers of the path see either the old content or the new, never a part of it, because the bytes
// are completed under another name and then renamed over the target.
void WriteAllBytesReplace(const std::filesystem::path& path, ByteView bytes) {
  // One name per writer, so two threads or processes replacing the same file never share a
  // temporary file.
  static std::atomic<unsigned> counter{0};
  // Appending to the full path keeps the temporary file in the target's folder, so the move stays
  // on one volume. In process 1234 the first call for data.bin uses data.bin.1234-0.tmp.
  std::filesystem::path tmp = path;
  tmp +=
      L"." + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++) + L".tmp";
  try {
    File file = File::CreateWrite(tmp, CreateMode::Truncate);
    file.Write(bytes);
    // Flushed before the rename, so the new name does not come to stand for data that has not
    // reached the disk.
    file.Flush();
    // The file was opened without sharing, so the move below would fail with a sharing violation
    // while this handle is open.
    file.Close();
    if (!MoveFileExW(win32::ExtendedPath(tmp).c_str(), win32::ExtendedPath(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      FailLast("cannot replace", path);
    }
  } catch (...) {
    // The File is local to the try block and is already destroyed here, so its unshared handle
    // does not block the delete. The exception already carries its error code, which this call
    // cannot disturb.
    DeleteFileW(win32::ExtendedPath(tmp).c_str());
    throw;
  }
}

}  // namespace morvane::platform
