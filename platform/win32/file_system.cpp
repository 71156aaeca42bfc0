// Every name goes through ExtendedPath, so a client folder with paths past MAX_PATH is listed,
// judged and cleaned like any other.
#include "platform/file_system.h"

#include <windows.h>

#include <string>

#include "platform/errors.h"
#include "platform/text.h"
#include "platform/win32/long_path.h"
#include "platform/win32/owned_handle.h"
#include "platform/win32/system_message.h"

namespace morvane::platform {
namespace {

// Call it before any other system call, while the failing call's code is still the last error.
std::error_code LastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// Covers a missing last component, a missing parent folder, a name that cannot exist and an
// unreachable network path. Callers treat these as an ordinary answer, not an error.
bool IsNotThere(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_INVALID_NAME || code == ERROR_BAD_NETPATH;
}

EntryKind KindFromAttributes(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Folder : EntryKind::File;
}

// The state of the file itself (a link's target); backup semantics let a folder open too.
bool FileInformation(const std::filesystem::path& path, BY_HANDLE_FILE_INFORMATION& info,
                     std::error_code& ec) noexcept {
  ec.clear();
  // Asking only for attributes does not clash with the sharing mode of other handles, so a file
  // that someone holds exclusively can still be examined.
  win32::OwnedHandle file(CreateFileW(win32::ExtendedPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.Valid() || !GetFileInformationByHandle(file.Get(), &info)) {
    ec = LastError();
    return false;
  }
  return true;
}

}  // namespace

// Missing has two meanings: with ec clear nothing is there, with ec set the kind could not be
// determined. Callers that care must check ec as well.
EntryKind KindOf(const std::filesystem::path& path, LinkAtEnd link, std::error_code& ec) noexcept {
  ec.clear();
  const std::wstring name = win32::ExtendedPath(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (!IsNotThere(code)) {
      ec.assign(static_cast<int>(code), std::system_category());
    }
    return EntryKind::Missing;
  }
  // GetFileAttributesW reports a reparse point itself, not its target.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return KindFromAttributes(attributes);
  }
  if (link == LinkAtEnd::Refuse) {
    return EntryKind::Link;
  }
  // Opening without FILE_FLAG_OPEN_REPARSE_POINT lands on the target; backup semantics let a
  // folder open too.
  win32::OwnedHandle target(
      CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // A link whose target is gone ends here and counts as Missing without an error.
  if (!target.Valid()) {
    const DWORD code = GetLastError();
    if (!IsNotThere(code)) {
      ec.assign(static_cast<int>(code), std::system_category());
    }
    return EntryKind::Missing;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(target.Get(), &info)) {
    ec = LastError();
    return EntryKind::Missing;
  }
  return KindFromAttributes(info.dwFileAttributes);
}

// Adds to entries without clearing it and does not descend into subfolders. When an error is
// returned, the names found before it remain in the list, so the list may be incomplete.
std::error_code ListFolder(const std::filesystem::path& folder,
                           std::vector<std::filesystem::path>& entries) {
  const std::wstring pattern = win32::ExtendedPath(folder / L"*");
  WIN32_FIND_DATAW found{};
  HANDLE find =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    return LastError();
  }
  std::error_code ec;
  do {
    const std::wstring_view name = found.cFileName;
    // The system lists the folder itself and its parent too; passing them on would send a
    // recursive caller round in circles or out of the folder.
    if (name != L"." && name != L"..") {
      entries.push_back(folder / std::wstring(name));
    }
  } while (FindNextFileW(find, &found));
  // FindNextFileW also returns false at the normal end, and only the last error tells the two
  // apart. It has to be read before FindClose, which may change it.
  if (GetLastError() != ERROR_NO_MORE_FILES) {
    ec = LastError();
  }
  FindClose(find);
  return ec;
}

// False with ec clear means there was nothing to remove; false with ec set means the removal
// failed. Folders are not emptied first, so one that still has entries is refused.
bool RemoveEntry(const std::filesystem::path& path, std::error_code& ec) noexcept {
  ec.clear();
  const std::wstring name = win32::ExtendedPath(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (!IsNotThere(code)) {
      ec.assign(static_cast<int>(code), std::system_category());
    }
    return false;
  }
  // A folder link goes with RemoveDirectoryW as a folder does, and leaves its target alone.
  const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(name.c_str())
                                                                    : DeleteFileW(name.c_str());
  if (!removed) {
    ec = LastError();
    return false;
  }
  return true;
}

// Creates missing parents first by recursion. For C:\a\b\c where only C:\a exists, it goes up to
// C:\a, which returns at once, then creates b and then c. Folders already made stay if a later one
// fails.
void CreateFolders(const std::filesystem::path& folder) {
  std::error_code ec;
  if (KindOf(folder, LinkAtEnd::Follow, ec) == EntryKind::Folder) {
    return;
  }
  const std::filesystem::path parent = folder.parent_path();
  // Stops the climb at a drive root, which has no relative part, and at a single relative name,
  // whose parent is empty.
  if (!parent.empty() && parent != folder && !folder.relative_path().empty()) {
    CreateFolders(parent);
  }
  const std::wstring name = win32::ExtendedPath(folder);
  if (!CreateDirectoryW(name.c_str(), nullptr)) {
    const DWORD code = GetLastError();
    // Another thread or process may have created the folder since the first check, and a path
    // ending in a separator has just had it created as its own parent. A file of that name is
    // still an error.
    if (code == ERROR_ALREADY_EXISTS &&
        KindOf(folder, LinkAtEnd::Follow, ec) == EntryKind::Folder) {
      return;
    }
    throw IoError("cannot create the folder \"" + PathToUtf8(folder) +
                      "\": " + win32::SystemMessage(code) + " (" + std::to_string(code) + ")",
                  static_cast<std::int64_t>(code));
  }
}

// Zero comes only with a failure in ec, as an existing file has at least one link.
std::uint32_t HardLinkCount(const std::filesystem::path& path, std::error_code& ec) noexcept {
  BY_HANDLE_FILE_INFORMATION info{};
  return FileInformation(path, info, ec) ? info.nNumberOfLinks : 0;
}

// False can also mean that one of the two could not be examined, so check ec before treating them
// as different.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b,
              std::error_code& ec) noexcept {
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  if (!FileInformation(a, first, ec) || !FileInformation(b, second, ec)) {
    return false;
  }
  // A file index is unique only within its volume, so the volume serial number has to match as
  // well. Two hard links to one file agree in all three values.
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace morvane::platform
