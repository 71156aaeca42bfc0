/*
 * Gives tests their files and folders: temporary folders that remove themselves, paths into the
 * checkout, links, and reading and writing whole files. Paths from the build are Linux paths and
 * are turned into host paths before use. On Windows a folder link is made as a junction through
 * Win32 calls; if that fails under Wine, the Linux `ln` is run instead and the result is judged by
 * whether the link has appeared. The link helpers report failure by returning false, while the
 * file helpers throw.
 */
#include "tests/support/test_support.h"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#endif

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace morvane::test {

TempDir::TempDir() {
  // Shared by the whole process, so two TempDir objects get different names even if the random
  // numbers agree.
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (int i = 0; i < 100; ++i) {
    const auto name = "morvane-test-" + std::to_string(rd()) + "-" + std::to_string(counter++);
    std::error_code ec;
    // True only when this call made the folder. A name that already exists gives false and the
    // next round tries another, so `path_` is never a folder that someone else made.
    if (std::filesystem::create_directory(base / name, ec)) {
      path_ = base / name;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

namespace {

// Through the platform layer, which reaches trees deeper than MAX_PATH on Windows; links are
// removed, never entered.
void RemoveTree(const std::filesystem::path& path) {
  std::error_code ec;
  if (platform::KindOf(path, platform::LinkAtEnd::Refuse, ec) == platform::EntryKind::Folder) {
    // The entries are listed first and removed afterwards, and a folder's contents go before the
    // folder itself. Errors left in `ec` are dropped, as this is cleanup from a destructor.
    std::vector<std::filesystem::path> entries;
    platform::ListFolder(path, entries);
    for (const std::filesystem::path& entry : entries) {
      RemoveTree(entry);
    }
  }
  platform::RemoveEntry(path, ec);
}

}  // namespace

TempDir::~TempDir() {
  // The overload with an error code is used because an exception must not leave a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  if (ec) {
    RemoveTree(path_);  // the runtime's removal stops at MAX_PATH on Windows
  }
}

// Wine maps drive Z: to the Linux root by default, so "/home/x" becomes "Z:/home/x" in a Windows
// build and stays as it is elsewhere.
std::filesystem::path HostPath(std::string_view linuxPath) {
  if constexpr (kWindows) {
    return std::filesystem::path("Z:" + std::string(linuxPath));
  } else {
    return std::filesystem::path(std::string(linuxPath));
  }
}

std::filesystem::path SourcePath(std::string_view relative) {
  return HostPath(MORVANE_SOURCE_DIR) / std::filesystem::path(std::string(relative));
}

#ifdef _WIN32
namespace {

// The mount-point form of a reparse buffer (what a junction holds), declared here because the
// MinGW headers keep it among the driver headers.
struct MountPointReparseHeader {
  // Field order and sizes must match what FSCTL_SET_REPARSE_POINT expects. The names follow
  // directly after the 16 bytes of this header; offsets and lengths are in bytes, and offsets
  // count from the start of the names.
  DWORD reparseTag;
  WORD reparseDataLength;
  WORD reserved;
  WORD substituteNameOffset;
  WORD substituteNameLength;
  WORD printNameOffset;
  WORD printNameLength;
};

// Closes the handle on each way out of the scope; INVALID_HANDLE_VALUE marks one that is absent or
// already closed.
struct HandleCloser {
  HANDLE h;
  ~HandleCloser() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

bool IsReparsePoint(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // The first test matters: the error value has all bits set, so a missing path would otherwise
  // pass for a reparse point.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Under Wine: the Linux name of a Windows path, or an empty text.
std::string LinuxName(const std::filesystem::path& path) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  std::error_code ec;
  char* name =
      unixName == nullptr ? nullptr : unixName(std::filesystem::absolute(path, ec).c_str());
  if (name == nullptr) return {};
  std::string out(name);
  // Wine allocates the name on the process heap and leaves it to the caller to free.
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

// Under Wine: runs a Linux program (Wine starts them like any other) and waits until `done`
// says it has had its effect; Wine may report the program ended before it ran.
bool RunLinux(const wchar_t* program, const std::string& commandLine,
              const std::function<bool()>& done) {
  // CreateProcessW may write to its command line, so it gets a buffer of its own that can be
  // changed.
  std::wstring wide(commandLine.begin(), commandLine.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Up to 100 looks 50 ms apart, about 5 s on top of the wait for the process. The exit code is
  // not read; only the effect decides.
  for (int i = 0; i < 100 && !done(); ++i) Sleep(50);
  return done();
}

bool MakeLinuxLink(const std::filesystem::path& link, const std::filesystem::path& target) {
  const std::string from = LinuxName(target);
  const std::string at = LinuxName(link);
  if (from.empty() || at.empty()) return false;
  // The quotes keep a path with spaces as one argument.
  return RunLinux(L"Z:\\bin\\ln", "ln -s \"" + from + "\" \"" + at + "\"",
                  [&] { return IsReparsePoint(link); });
}

}  // namespace

// Makes an empty folder, opens it and turns it into a junction to the absolute target. On failure
// the folder is removed again, so that `link` is free for another attempt.
bool MakeFolderLink(const std::filesystem::path& link, const std::filesystem::path& target) {
  std::error_code ec;
  const std::wstring print = std::filesystem::absolute(target, ec).make_preferred().wstring();
  if (ec || !CreateDirectoryW(link.c_str(), nullptr)) return false;
  // Backup semantics are needed to open a folder at all, and the reparse flag opens the folder
  // itself instead of following it.
  HandleCloser file{CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) {
    RemoveDirectoryW(link.c_str());
    return false;
  }
  // The system follows the substitute name, which needs the NT prefix; the print name is the one
  // for display. The buffer holds both, each with a terminating zero.
  const std::wstring substitute = L"\\??\\" + print;
  std::vector<wchar_t> names(substitute.begin(), substitute.end());
  names.push_back(L'\0');
  names.insert(names.end(), print.begin(), print.end());
  names.push_back(L'\0');
  MountPointReparseHeader header{};
  header.reparseTag = IO_REPARSE_TAG_MOUNT_POINT;
  // With the target C:\t, print has 4 characters and substitute 8. The names take 8 + 1 + 4 + 1 =
  // 14 characters or 28 bytes, so this is 36, the substitute length is 16, the print name starts
  // at 18 and its length is 8. The lengths leave out the zeros.
  header.reparseDataLength =
      static_cast<WORD>(8 + names.size() * sizeof(wchar_t));  // the four name fields and names
  header.substituteNameLength = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  header.printNameOffset = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));
  header.printNameLength = static_cast<WORD>(print.size() * sizeof(wchar_t));
  std::vector<char> buffer(sizeof(header) + names.size() * sizeof(wchar_t));
  std::memcpy(buffer.data(), &header, sizeof(header));
  std::memcpy(buffer.data() + sizeof(header), names.data(), names.size() * sizeof(wchar_t));
  DWORD returned = 0;
  if (DeviceIoControl(file.h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                      static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr)) {
    return true;
  }
  // The handle was opened without sharing, so it must be closed before the folder can be removed.
  // The exchange stops the destructor from closing it twice. The folder has to go before `ln`
  // runs, which would otherwise put its link inside it.
  CloseHandle(std::exchange(file.h, INVALID_HANDLE_VALUE));
  RemoveDirectoryW(link.c_str());
  return RunningUnderWine() && MakeLinuxLink(link, target);
}

// The target is passed on unchanged, so a relative one is resolved from the folder of the link,
// not from the current one.
bool MakeFileLink(const std::filesystem::path& link, const std::filesystem::path& target) {
  constexpr DWORD kAllowUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  // Wine answers success without making anything; only a reparse point counts.
  return CreateSymbolicLinkW(link.c_str(), target.c_str(), kAllowUnprivileged) != 0 &&
         IsReparsePoint(link);
}

bool RunningUnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// `rm` removes the link itself and leaves its target alone. Success means that Windows calls no
// longer find the name.
bool RemoveLinkUnderWine(const std::filesystem::path& link) {
  const std::string at = LinuxName(link);
  return !at.empty() && RunLinux(L"Z:\\bin\\rm", "rm -f \"" + at + "\"", [&] {
    return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES;
  });
}
#else
// The target is stored as given; unlike the Windows version, this one does not make it absolute
// first.
bool MakeFolderLink(const std::filesystem::path& link, const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::create_directory_symlink(target, link, ec);
  return !ec;
}

bool RunningUnderWine() { return false; }
bool RemoveLinkUnderWine(const std::filesystem::path&) { return false; }

bool MakeFileLink(const std::filesystem::path& link, const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::create_symlink(target, link, ec);
  return !ec;
}
#endif

std::filesystem::path SharedVectorsDir() {
  // Beside the checkout, or beside a folder that holds several checkouts side by side.
  std::error_code ec;
  // Climbs from the parent of the checkout. For /a/b/repo it tries /a/b/shared/vectors,
  // /a/shared/vectors and /shared/vectors. The root test comes after the look, so the root is
  // tried as well; an empty path means nothing was found.
  for (auto up = HostPath(MORVANE_SOURCE_DIR).parent_path();; up = up.parent_path()) {
    const auto dir = up / "shared" / "vectors";
    if (std::filesystem::is_directory(dir, ec)) {
      return dir;
    }
    if (up == up.root_path() || up.parent_path() == up) {
      return {};
    }
  }
}

std::string ReadFileText(const std::filesystem::path& path) {
  // Binary mode keeps line endings as they are on Windows, so the text has the exact bytes of the
  // file.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  std::ostringstream out;
  // For an empty file this sets the fail bit of `out`, as nothing was inserted, but str() still
  // gives the right empty text.
  out << in.rdbuf();
  return out.str();
}

void WriteFileText(const std::filesystem::path& path, std::string_view bytes) {
  // A bare file name has no parent folder to create. For other paths missing folders are made, and
  // a failure there throws a filesystem error.
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path());
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // One test covers both cases: writing to a stream that did not open also leaves it in a failed
  // state.
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

}  // namespace morvane::test
