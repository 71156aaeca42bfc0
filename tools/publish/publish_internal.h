// Helpers the publishing library's files share; not part of its interface.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/bytes.h"
#include "tools/publish/publish.h"

namespace morvane::publish::detail {

// Writes the whole file in one step (temporary file, then rename), creating its folder.
void WriteOutputFile(const std::filesystem::path& path, platform::ByteView bytes);

// True when `inner` is `outer` or lies below it, after resolving links and "..". Names are
// compared ignoring case, so the answer is right on Windows and only stricter on Linux.
bool IsSameOrInside(const std::filesystem::path& inner, const std::filesystem::path& outer);

std::string Quoted(std::string_view path);

// Refuses (PublishError) signers without any key.
void CheckSigners(const ReleaseSigners& signers);
// After the legacy signature was written at `legacyPath`: removes it again without a legacy
// key, and writes the named signatures of `data` at `namedPath` (or removes them, without
// signing keys).
void WriteSignatures(const ReleaseSigners& signers, platform::ByteView data,
                     const std::filesystem::path& legacyPath,
                     const std::filesystem::path& namedPath);

}  // namespace morvane::publish::detail
