// The seek penalty from the storage stack: IOCTL_STORAGE_QUERY_PROPERTY with
// StorageDeviceSeekPenaltyProperty on the volume that holds the folder. The volume is opened
// with no access rights at all, which the query allows and which needs no administrator
// rights. Volumes that do not answer (network shares, some virtual disks, Wine) give nothing.
#include "platform/storage.h"

// winioctl.h needs the types of windows.h.
// clang-format off
#include <windows.h>
#include <winioctl.h>
// clang-format on

#include <string>
#include <vector>

#include "platform/win32/owned_handle.h"

namespace morvane::platform {
namespace {

// The device name of the volume holding `path`: "\\.\C:" for a drive letter, the volume's
// "\\?\Volume{...}" name (without its trailing backslash) for a folder mounted elsewhere.
std::wstring VolumeDeviceName(const std::filesystem::path& path) {
  std::vector<wchar_t> mount(MAX_PATH + 1);
  if (!GetVolumePathNameW(path.c_str(), mount.data(), static_cast<DWORD>(mount.size()))) {
    return {};
  }
  std::wstring root(mount.data());
  if (root.size() == 3 && root[1] == L':' && root[2] == L'\\') {
    return L"\\\\.\\" + root.substr(0, 2);
  }
  std::vector<wchar_t> volume(MAX_PATH + 1);
  if (!GetVolumeNameForVolumeMountPointW(root.c_str(), volume.data(),
                                         static_cast<DWORD>(volume.size()))) {
    return {};
  }
  std::wstring name(volume.data());
  if (!name.empty() && name.back() == L'\\') {
    name.pop_back();
  }
  return name;
}

}  // namespace

std::optional<bool> HasSeekPenalty(const std::filesystem::path& folder) noexcept {
  try {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    const std::wstring device = VolumeDeviceName(ec ? folder : absolute);
    if (device.empty()) {
      return std::nullopt;
    }
    win32::OwnedHandle volume(CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
    if (!volume.Valid()) {
      return std::nullopt;
    }
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceSeekPenaltyProperty;
    query.QueryType = PropertyStandardQuery;
    DEVICE_SEEK_PENALTY_DESCRIPTOR answer{};
    DWORD got = 0;
    if (!DeviceIoControl(volume.Get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), &answer,
                         sizeof(answer), &got, nullptr) ||
        got < sizeof(answer)) {
      return std::nullopt;
    }
    return answer.IncursSeekPenalty != FALSE;
  } catch (...) {
    return std::nullopt;
  }
}

std::size_t HoldableFiles() noexcept { return std::size_t{1} << 20; }

int UsableProcessors() noexcept {
  DWORD_PTR processMask = 0;
  DWORD_PTR systemMask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) || processMask == 0) {
    // More than 64 processors put the process in several groups; count the active ones.
    const DWORD all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return all > 0 ? static_cast<int>(all) : 1;
  }
  int count = 0;
  for (; processMask != 0; processMask &= processMask - 1) {
    ++count;
  }
  return count;
}

}  // namespace morvane::platform
