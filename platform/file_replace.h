// Moving a finished file onto its final name, replacing whatever file is there, so that the
// final path always holds either the old file or the new one, never a mix or nothing; and
// copying a file over an existing one.
#pragma once

#include <filesystem>

namespace morvane::platform {

// Moves the file `from` to `to` on the same volume, replacing an existing file at `to`, and
// asks the system to make the change durable before returning. On failure nothing has moved
// and an IoError with the OS code is thrown. On Windows a file at `to` that another program
// holds open without delete sharing, or a read-only one, refuses the move; Linux has no such
// refusal.
void MoveFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the file `from` to `to`, replacing an existing file there (CopyFileW on Windows: the
// MinGW library's std::filesystem::copy_file refuses an existing target even when told to
// overwrite it). Throws an IoError with the OS code when the copy fails.
void CopyFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace morvane::platform
