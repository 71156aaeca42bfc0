// Files with explicit sharing: an owning handle over CreateFileW on Windows and open(2) on
// Linux. Reads and writes go straight to the operating system (there is no user-space buffer),
// and every failure is an IoError that keeps the OS code and names the path.
//
// Sharing says what other openers of the same file may do while this handle is open. Windows
// enforces it exactly. Linux has no mandatory locks, so there the sharing argument is accepted
// and ignored: another process can always read, write or delete the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>

#include "platform/bytes.h"

namespace morvane::platform {

enum class FileShare {
  None,             // nobody else may open the file while it is open here
  Read,             // others may read it, but not write, rename or delete it
  ReadWriteDelete,  // others may do anything with it
};

enum class CreateMode {
  Truncate,  // create the file, or empty an existing one; read and write access
  Append,    // open an existing file to continue it: reads start at its beginning, every
             // write lands at its end; fails when it is missing
  Update,    // open the file, creating it when it is missing, and keep what it holds; read
             // and write access at any position (ReadAt, WriteAt, SetSize)
};

// What every write to a file changes: its length, its last write time and its change time
// (system ticks as the file system keeps them). Equal stamps taken before and after a read say
// that nothing wrote to the file in between, as far as the file system can tell.
// Whether a link as the last part of a path is followed or taken as "no regular file here". The
// folders above it are followed either way.
enum class LinkAtEnd { Follow, Refuse };

struct FileStamp {
  std::int64_t size = 0;
  std::int64_t writeTime = 0;
  std::int64_t changeTime = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

class File {
 public:
  File() = default;  // no file
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file for reading from its start. A directory is refused. The open itself
  // never waits: a named pipe without a writer opens at once (and reads as empty).
  static File OpenRead(const std::filesystem::path& path, FileShare share);
  // Opens the file at `path` for reading when a regular file stands there, and gives its stamp
  // as of the open when `stamp` is set: one look-up of the path, where a test of what stands
  // there followed by OpenRead would take two or three. Nothing there, a folder, a pipe, a
  // device, or (with LinkAtEnd::Refuse) a link as the last part of the path give a File that is
  // not open. A regular file that cannot be opened throws as OpenRead does.
  static File OpenRegular(const std::filesystem::path& path, FileShare share, LinkAtEnd link,
                          FileStamp* stamp = nullptr);
  // Opens for appending, creating the file when it is missing; every write lands at the end
  // even when other handles append too. Others may read the file meanwhile.
  static File OpenAppend(const std::filesystem::path& path);
  // Opens for writing with no sharing at all.
  static File CreateWrite(const std::filesystem::path& path, CreateMode mode);

  // Reads up to buffer.size() bytes from the current position; 0 means end of file.
  std::size_t Read(std::span<std::uint8_t> buffer);
  // Writes every byte or throws.
  void Write(ByteView bytes);
  // Reads up to buffer.size() bytes from `offset`; fewer only at the end of the file. Leaves
  // nothing to rely on about the position Read and Write use.
  std::size_t ReadAt(std::int64_t offset, std::span<std::uint8_t> buffer);
  // Writes every byte at `offset`, growing the file when it passes the end (a hole in between
  // reads as zeros). Not for a file opened with CreateMode::Append, whose writes all land at its
  // end.
  void WriteAt(std::int64_t offset, ByteView bytes);
  // Cuts the file to `size` bytes or grows it with zeros to that size.
  void SetSize(std::int64_t size);
  // The file's current length in bytes.
  std::int64_t Size() const;
  // The file's current stamp.
  FileStamp Stamp() const;
  // Pushes written data through to the storage device.
  void Flush();
  // Releases the handle; a failure to close is reported. Closing a closed File does nothing.
  void Close();

  bool IsOpen() const noexcept { return handle_ != kNoHandle; }
  std::filesystem::path Path() const { return path_; }
  // The path in the system's own form, without building a path object.
  const std::filesystem::path::string_type& NativePath() const noexcept { return path_; }

  // The length of the file at `path` without opening it, or 0 when it is missing, is not a
  // regular file or cannot be queried. Works while another program holds the file locked.
  static std::int64_t FileSizeOrZero(const std::filesystem::path& path) noexcept;

 private:
  // A Windows HANDLE or a file descriptor; -1 is "none" on both (INVALID_HANDLE_VALUE).
  static constexpr std::intptr_t kNoHandle = -1;
  File(std::intptr_t handle, const std::filesystem::path& path)
      : handle_(handle), path_(path.native()) {}
  void Release() noexcept;

  std::intptr_t handle_ = kNoHandle;
  // Kept as the native string: a path object also keeps every component apart, several hundred
  // bytes for a deep path, and thousands of files may be held open at once.
  std::filesystem::path::string_type path_;
};

// The whole content of a file, opened with read sharing.
Bytes ReadAllBytes(const std::filesystem::path& path);
// Replaces the file's content as one step: the bytes go to a temporary file beside it, which
// is flushed and then renamed over the target, so a reader never sees a half-written file.
// The temporary file is removed when anything fails.
void WriteAllBytesReplace(const std::filesystem::path& path, ByteView bytes);

}  // namespace morvane::platform
