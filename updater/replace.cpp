/*
 * Runs one move of a temporary file onto its installed path and sorts a failure into three
 * outcomes: an antivirus block, thrown with the cause nested; a file in use, returned as a
 * message; or any other error, passed on. The order of the checks decides which one applies.
 */
#include "updater/replace.h"

#include <exception>
#include <system_error>

#include "platform/errors.h"
#include "platform/file_replace.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "startup/update_log.h"
#include "updater/av_block.h"
#include "updater/updater_texts.h"

namespace morvane::updater {
namespace {

bool IsInputOutputError(const std::exception& e) {
  return dynamic_cast<const platform::IoError*>(&e) != nullptr ||
         dynamic_cast<const std::filesystem::filesystem_error*>(&e) != nullptr;
}

// The temporary file is known to be gone. A path whose state cannot be read (for example
// because an antivirus holds it) is not counted as gone: that case is for IsAvBlock to judge.
bool Vanished(const std::filesystem::path& path) {
  std::error_code ec;
  return platform::KindOf(path, platform::LinkAtEnd::Refuse, ec) == platform::EntryKind::Missing &&
         !ec;
}

}  // namespace

std::string InUseMessage(std::string_view manifestPath) {
  return platform::FillHoles(texts::kInUse, {manifestPath});
}

ReplaceOutcome ReplaceDownloadedFile(const std::filesystem::path& tempPath,
                                     const std::filesystem::path& finalPath,
                                     std::string_view manifestPath) {
  return ReplaceDownloadedFile(tempPath, finalPath, manifestPath, platform::MoveFileReplacing);
}

ReplaceOutcome ReplaceDownloadedFile(const std::filesystem::path& tempPath,
                                     const std::filesystem::path& finalPath,
                                     std::string_view manifestPath, const MoveFunction& move) {
  try {
    move(tempPath, finalPath);
    return {true, {}};
  } catch (const std::exception& e) {
    const bool io = IsInputOutputError(e);
    // Judged before the in-use case, because a block that is also an input/output error would
    // otherwise be reported as a file in use. A missing temporary file counts only together with
    // an input/output error.
    if (IsAvBlock(e) || (io && Vanished(tempPath))) {
      // Must run inside the handler, since throw_with_nested captures the exception being handled.
      std::throw_with_nested(AvBlockedException(finalPath));
    }
    if (!io) {
      throw;
    }
    startup::WriteLog(
        platform::FillHoles(texts::kLogReplaceFailed, {manifestPath, platform::ErrorTypeName(e)}));
    return {false, InUseMessage(manifestPath)};
  }
}

}  // namespace morvane::updater
