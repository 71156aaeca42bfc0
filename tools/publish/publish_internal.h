// Helpers the publishing library's files share; not part of its interface.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/bytes.h"

namespace morvane::publish::detail {

// Writes the whole file in one step (temporary file, then rename), creating its folder.
void WriteOutputFile(const std::filesystem::path& path, platform::ByteView bytes);

// True when `inner` is `outer` or lies below it, after resolving links and "..". Names are
// compared ignoring case, so the answer is right on Windows and only stricter on Linux.
bool IsSameOrInside(const std::filesystem::path& inner, const std::filesystem::path& outer);

std::string Quoted(std::string_view path);

}  // namespace morvane::publish::detail
