// check [--public-key B64] CLIENT_DIR MANIFEST SIG
// Runs the launcher's local integrity check and prints its message: exit 0 when the client
// passes, 1 when it does not, 2 when the check itself raised an error.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "integrity/integrity_check.h"
#include "integrity/key_list.h"
#include "integrity/manifest.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/text.h"
#include "tools/cli/cli.h"

namespace morvane::cli {
namespace {

// What the manifest says about its release, once the check has proven its signature. The check
// itself never judges freshness: an offline player keeps playing the verified client.
void PrintProvenFreshness(integrity::IntegrityFailure failure, const std::filesystem::path& path) {
  using integrity::IntegrityFailure;
  if (failure == IntegrityFailure::LooseContent || failure == IntegrityFailure::NotFinished ||
      failure == IntegrityFailure::CorruptSignature || failure == IntegrityFailure::BadSignature ||
      failure == IntegrityFailure::UnknownFormat) {
    return;
  }
  try {
    if (const auto freshness = integrity::ReadManifestFreshness(platform::ReadAllBytes(path))) {
      std::fprintf(stderr, "manifest: %s\n", FreshnessText(*freshness).c_str());
    }
  } catch (const std::exception&) {
    // Only a note on stderr: the verdict is already out.
  }
}

// Which key proved the manifest, on stderr, once the check has proven it: under the list of
// signing keys stored beside the manifest (or served there, for a published folder), or the
// built-in key.
void PrintSigner(integrity::IntegrityFailure failure, const std::filesystem::path& manifest,
                 const std::filesystem::path& signature, platform::ByteView key) {
  using integrity::IntegrityFailure;
  if (failure == IntegrityFailure::LooseContent || failure == IntegrityFailure::NotFinished ||
      failure == IntegrityFailure::CorruptSignature || failure == IntegrityFailure::BadSignature) {
    return;
  }
  try {
    updater::SignerSeen seen;
    seen.list = integrity::LoadStoredKeyList(manifest.parent_path(), integrity::BuiltInRoots());
    const integrity::CopyProofResult proof =
        integrity::ProveManifestCopy(platform::ReadAllBytes(manifest), signature, seen.list, key);
    seen.signer = proof.signer;
    seen.legacy = !seen.list && proof.proof == integrity::CopyProof::Proven;
    if (seen.list) {  // without a list the built-in key signed, as always: nothing new to say
      std::fprintf(stderr, "%s\n", SignerText(seen).c_str());
    }
  } catch (const std::exception&) {
    // Only a note on stderr: the verdict is already out.
  }
}

}  // namespace

int CheckCommand(const Args& args) {
  constexpr std::string_view kName = "check";
  const auto parsed = ParseArgs(args, {}, {"--public-key"}, 3);
  if (!parsed) {
    return kExitError;
  }
  const std::optional<platform::Bytes> key = PublicKeyOption(*parsed);
  if (!key) {
    return kExitError;
  }
  const auto clientDir = platform::PathFromUtf8(parsed->positional[0]);
  const auto manifest = platform::PathFromUtf8(parsed->positional[1]);
  const auto signature = platform::PathFromUtf8(parsed->positional[2]);
  try {
    const integrity::IntegrityResult result =
        integrity::CheckIntegrity(clientDir, manifest, signature, *key);
    std::printf("%s\n", result.message.c_str());
    PrintProvenFreshness(result.failure, manifest);
    PrintSigner(result.failure, manifest, signature, *key);
    return result.success ? kExitOk : kExitNo;
  } catch (const std::exception& e) {
    PrintError(kName, platform::ErrorTypeName(e) + ": " + e.what());
    return kExitError;
  }
}

}  // namespace morvane::cli
