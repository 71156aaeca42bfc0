// The update run's part in signing-key lists: the list the server offers beside the manifest
// is fetched and judged against the stored one, and decides how the manifest is proven.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "integrity/key_list.h"
#include "platform/bytes.h"
#include "platform/http.h"
#include "updater/update_run.h"

namespace morvane::updater {

// Asks `base` for "keys.bin" and "keys.sig" and chooses the list in force for this run. A
// server without a list (404) is no event; any other failure to fetch it is logged and, like
// a refused list, leaves the stored list in force. Never throws.
integrity::KeyListChoice FetchKeyList(platform::HttpClient& client, const std::string& base,
                                      const std::filesystem::path& dataDir,
                                      const RunOptions& options);

// The remote manifest's proof. Under a list, a named signature of a listed key that has not
// expired; without one, the legacy signature under the built-in key. Tells
// options.onSigner what it found.
bool ProveRemoteManifest(platform::ByteView manifest, platform::ByteView legacySignature,
                         const std::optional<std::vector<integrity::NamedSignature>>& named,
                         const integrity::KeyListChoice& keys, const RunOptions& options);

}  // namespace morvane::updater
