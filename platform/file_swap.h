// What swapping a program's own executable needs beyond file_replace.h: a move that refuses to
// replace anything, and the run permissions carried from the old file onto its successor.
#pragma once

#include <filesystem>

namespace morvane::platform {

// Moves the file `from` to `to` on the same volume, failing with an IoError (OS code kept)
// when something already stands at `to`; on failure nothing has moved.
void MoveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Gives `to` the permission bits of `from`, so that a downloaded program keeps the run
// permission of the one it replaces (Linux: the mode bits, with the run bit added wherever the
// read bit is set, so that the successor can always be started by whoever read the old one).
// Windows has no run permission on files: nothing to do there. IoError when `from` cannot be
// queried or `to` not changed.
void CopyExecutablePermissions(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace morvane::platform
