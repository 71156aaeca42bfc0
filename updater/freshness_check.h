// The update run's refusal of a stale or rolled-back release: the remote manifest, once its
// signature is proven, is held against the serial of the installed manifest and the clock
// before anything is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "integrity/key_list.h"
#include "integrity/manifest.h"
#include "platform/bytes.h"
#include "updater/update_run.h"

namespace morvane::updater {

// The serial of the manifest copy stored in `dataDir`, when that copy and its signature copy
// are readable and the signature verifies under `publicKey` (or, when a list of signing keys
// proven by `roots` is stored there, under that list). A copy that cannot be proven says
// nothing about what is installed.
std::optional<std::int64_t> InstalledSerial(
    const std::filesystem::path& dataDir, platform::ByteView publicKey,
    const integrity::RootKeys& roots = integrity::BuiltInRoots());

// The run's ending (already logged) when `remote` must not be installed: its freshness lines
// are malformed, it is older than the installed release, or it has expired. Nothing otherwise.
std::optional<Result> RefuseStaleManifest(const integrity::Manifest& remote,
                                          const std::filesystem::path& dataDir,
                                          const RunOptions& options);

}  // namespace morvane::updater
