// The update run's part in signing-key lists: the list the server offers beside the manifest
// is fetched and judged against the stored one, and decides how the manifest is proven.
#pragma once

#include <filesystem>
#include <functional>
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

// The proof of a signed manifest (the client's or the launcher's). Under a list, a named
// signature of a listed key that has not expired at `now`; without one, the legacy signature
// under `publicKey`. Tells `onSigner`, when set, what it found.
bool ProveSigned(platform::ByteView manifest, platform::ByteView legacySignature,
                 const std::optional<std::vector<integrity::NamedSignature>>& named,
                 const integrity::KeyListChoice& keys, integrity::UtcSeconds now,
                 platform::ByteView publicKey,
                 const std::function<void(const SignerSeen&)>& onSigner);

// The remote manifest's proof, by ProveSigned with the run's clock, key and onSigner.
bool ProveRemoteManifest(platform::ByteView manifest, platform::ByteView legacySignature,
                         const std::optional<std::vector<integrity::NamedSignature>>& named,
                         const integrity::KeyListChoice& keys, const RunOptions& options);

}  // namespace morvane::updater
