/*
 * Fetches the signing-key list the server offers, lets ChooseKeyList settle which list is in
 * force, and proves manifests under that choice. FetchKeyList comes first in a run, and its
 * KeyListChoice is then handed to ProveSigned, directly or through ProveRemoteManifest. Fetch
 * failures do not end the run: they only reduce what is offered. The proof itself is a plain yes
 * or no, with the details going to onSigner.
 */
#include "updater/key_trust.h"

#include <exception>
#include <utility>

#include "integrity/key_list_texts.h"
#include "integrity/signature.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "startup/update_log.h"
#include "startup/update_server.h"
#include "updater/http_status_error.h"

namespace morvane::updater {
namespace {

constexpr int kNotFound = 404;

// Derives from std::exception directly, not from HttpStatusError, so a 404 can be caught apart
// from real failures. Its handler must stand before the one for std::exception, which would
// otherwise log it.
class NotServed final : public std::exception {
 public:
  const char* what() const noexcept override { return "not served"; }
};

// Base URL + `name`, at most `limit` bytes; NotServed for a 404.
platform::Bytes Get(platform::HttpClient& client, const std::string& base, std::string_view name,
                    std::size_t limit, const platform::Cancellation& cancel) {
  platform::HttpRequest request;
  request.url = startup::FileUrl(base, name);
  request.headersLimit = std::chrono::minutes(1);
  request.cancel = &cancel;
  // Both callbacks below hold this by reference; request outlives the sink and the call, so it
  // stays valid.
  const std::string& url = request.url;
  platform::MemorySink sink(
      limit,
      [&](int status) {
        if (status == kNotFound) {
          throw NotServed();
        }
        throw HttpStatusError(status, url);
      },
      [&] { throw platform::IoError("GET " + url + ": answer longer than allowed"); });
  client.Get(request, sink);
  return sink.Take();
}

integrity::UtcSeconds Now(const RunOptions& options) {
  return options.utcNow ? options.utcNow() : integrity::SystemUtcNow();
}

}  // namespace

integrity::KeyListChoice FetchKeyList(platform::HttpClient& client, const std::string& base,
                                      const std::filesystem::path& dataDir,
                                      const RunOptions& options) {
  // Loaded before any request, so that the last handler below has a list to fall back on.
  const std::optional<integrity::KeyList> stored =
      integrity::LoadStoredKeyList(dataDir, options.roots);
  std::optional<integrity::OfferedKeyList> offered;
  try {
    // One Cancellation serves the three requests, so they share manifestLimit instead of getting
    // it once each.
    const platform::Cancellation limit(options.manifestLimit);
    platform::Bytes list =
        Get(client, base, integrity::kKeyListName, integrity::kMaxKeyListBytes, limit);
    platform::Bytes signatures;
    try {
      signatures = Get(client, base, integrity::kKeyListSignaturesName,
                       integrity::kMaxKeySignaturesBytes, limit);
    } catch (const NotServed&) {
      // A list without signatures is judged, and refused, as one short of its threshold.
    }
    platform::Bytes chain;
    try {
      chain = Get(client, base, integrity::kRootChainName, integrity::kMaxRootChainBytes, limit);
    } catch (const NotServed&) {
      // No rotation yet: the built-in roots are in force.
    }
    // Reached only when each request ended in content or, for the signatures and the chain, a 404.
    // Should the chain time out, for example, the list already received is dropped and nothing is
    // offered.
    offered = integrity::OfferedKeyList{std::move(list), std::move(signatures), std::move(chain)};
  } catch (const NotServed&) {
  } catch (const std::exception& e) {
    startup::WriteLog(platform::FillHoles(integrity::texts::kLogKeyListUnavailable,
                                          {platform::ErrorTypeName(e)}));
  }
  try {
    // Called even with nothing offered, so the stored list is still judged at the run's time.
    return integrity::ChooseKeyList(dataDir, offered, options.roots, Now(options),
                                    [](const std::string& line) { startup::WriteLog(line); });
  } catch (const std::exception&) {
    return integrity::KeyListChoice{stored, false};
  }
}

bool ProveSigned(platform::ByteView manifest, platform::ByteView legacySignature,
                 const std::optional<std::vector<integrity::NamedSignature>>& named,
                 const integrity::KeyListChoice& keys, integrity::UtcSeconds now,
                 platform::ByteView publicKey,
                 const std::function<void(const SignerSeen&)>& onSigner) {
  SignerSeen seen;
  seen.list = keys.inForce;
  bool proven = false;
  // A list in force rules out the legacy signature entirely: with a list but no named signatures
  // the result is false, even if legacySignature would verify under publicKey.
  if (keys.inForce) {
    seen.signer =
        named ? integrity::ListedSigner(manifest, *named, *keys.inForce, now) : std::nullopt;
    proven = seen.signer.has_value();
  } else {
    proven = integrity::VerifySignature(manifest, legacySignature, publicKey);
    seen.legacy = proven;
  }
  // Called on failure too, with neither signer nor legacy set.
  if (onSigner) {
    onSigner(seen);
  }
  return proven;
}

bool ProveRemoteManifest(platform::ByteView manifest, platform::ByteView legacySignature,
                         const std::optional<std::vector<integrity::NamedSignature>>& named,
                         const integrity::KeyListChoice& keys, const RunOptions& options) {
  return ProveSigned(manifest, legacySignature, named, keys, Now(options), options.publicKey,
                     options.onSigner);
}

}  // namespace morvane::updater
