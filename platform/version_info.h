// The version stamp of executables: the "FileVersion" text of a file's version resource, and
// the four numbers stamped into the running program.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace morvane::platform {

// The "FileVersion" string of the file's version resource, from its first translation (then
// the usual US-English code pages); nullopt when the file has no version resource or no such
// string. Throws IoError when the file cannot be opened at all (missing, access denied).
// Linux executables carry no version resource: there it is nullopt for every readable file.
std::optional<std::string> ReadFileVersionString(const std::filesystem::path& file);

// major, minor, build, revision of the running program: on Windows the fixed file version of
// the loaded image's own version resource (nullopt when it has none), on Linux the version the
// build was configured with.
std::optional<std::array<std::uint16_t, 4>> CurrentExecutableVersionNumbers();

}  // namespace morvane::platform
