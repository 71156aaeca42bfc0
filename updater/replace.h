// Moving a downloaded temporary file onto the installed file, and telling a file that an
// antivirus took away (the run names it as blocked) from one that a running game client or a
// read-only attribute keeps in place (the run asks the player to close the client).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace morvane::updater {

// The move itself: MoveFileReplacing in the product, a stand-in in tests.
using MoveFunction =
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;

struct ReplaceOutcome {
  bool replaced = false;
  // When not replaced: the run's result message, "<manifest path> is in use. ...".
  std::string inUseMessage;
};

// Moves `tempPath` onto `finalPath`, replacing the installed file.
// - Replaced: {true, ""}.
// - The move fails with an error that IsAvBlock recognises, or the temporary file is gone:
//   throws AvBlockedException(finalPath), with the move's error nested inside.
// - Any other input/output failure (access denied included): logs "  no se pudo reemplazar
//   <manifestPath>: <type>" and returns {false, InUseMessage(manifestPath)}; the temporary file
//   stays where it is, so the next run finds it complete.
// - Any other error propagates unchanged.
// A failed move never deletes the installed file.
ReplaceOutcome ReplaceDownloadedFile(const std::filesystem::path& tempPath,
                                     const std::filesystem::path& finalPath,
                                     std::string_view manifestPath);
ReplaceOutcome ReplaceDownloadedFile(const std::filesystem::path& tempPath,
                                     const std::filesystem::path& finalPath,
                                     std::string_view manifestPath, const MoveFunction& move);

// "<manifestPath> is in use. Close every open Morvane client and press RETRY."
std::string InUseMessage(std::string_view manifestPath);

}  // namespace morvane::updater
