/*
 * Wraps std::filesystem calls so that failures come back as an error code beside the result.
 * CreateFolders instead throws an IoError carrying the path and code. The functions share no
 * state.
 */
#include "platform/file_system.h"

#include <string>

#include "platform/errors.h"
#include "platform/text.h"

namespace morvane::platform {

EntryKind KindOf(const std::filesystem::path& path, LinkAtEnd link, std::error_code& ec) noexcept {
  ec.clear();
  const auto status = link == LinkAtEnd::Follow ? std::filesystem::status(path, ec)
                                                : std::filesystem::symlink_status(path, ec);
  // Absence is an answer, not a failure, so ec is cleared. Missing with ec set means the state
  // could not be read, for example for lack of permission.
  if (status.type() == std::filesystem::file_type::not_found) {
    ec.clear();
    return EntryKind::Missing;
  }
  if (ec) {
    return EntryKind::Missing;
  }
  switch (status.type()) {
    case std::filesystem::file_type::regular:
      return EntryKind::File;
    case std::filesystem::file_type::directory:
      return EntryKind::Folder;
    case std::filesystem::file_type::symlink:
      return EntryKind::Link;
    default:
      return EntryKind::Other;
  }
}

std::error_code ListFolder(const std::filesystem::path& folder,
                           std::vector<std::filesystem::path>& entries) {
  std::error_code ec;
  // Entries are appended without clearing the vector, and those gathered before a failure stay in
  // it.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    entries.push_back(it->path());
  }
  return ec;
}

bool RemoveEntry(const std::filesystem::path& path, std::error_code& ec) noexcept {
  return std::filesystem::remove(path, ec);
}

void CreateFolders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    throw IoError("cannot create the folder \"" + PathToUtf8(folder) + "\": " + ec.message(),
                  ec.value());
  }
}

std::uint32_t HardLinkCount(const std::filesystem::path& path, std::error_code& ec) noexcept {
  const auto count = std::filesystem::hard_link_count(path, ec);
  // On failure the library returns its maximum value, which the cast would turn into 4294967295; 0
  // is returned instead.
  return ec ? 0 : static_cast<std::uint32_t>(count);
}

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b,
              std::error_code& ec) noexcept {
  return std::filesystem::equivalent(a, b, ec);
}

}  // namespace morvane::platform
