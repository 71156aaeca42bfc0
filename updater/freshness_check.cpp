#include "updater/freshness_check.h"

#include <exception>
#include <string>

#include "integrity/signature.h"
#include "platform/file.h"
#include "platform/text.h"
#include "startup/update_log.h"
#include "startup/update_server.h"
#include "updater/updater_texts.h"

namespace morvane::updater {

std::optional<std::int64_t> InstalledSerial(const std::filesystem::path& dataDir,
                                            ByteView publicKey) {
  try {
    const Bytes manifest = ReadAllBytes(dataDir / text::PathFromUtf8(updateserver::kManifestName));
    const Bytes signatureText =
        ReadAllBytes(dataDir / text::PathFromUtf8(updateserver::kSignatureName));
    const std::optional<Bytes> signature = DecodeSignatureText(signatureText);
    if (!signature || !VerifySignature(manifest, *signature, publicKey)) {
      return std::nullopt;
    }
    const std::optional<ManifestFreshness> freshness = ReadManifestFreshness(manifest);
    if (!freshness || freshness->malformed) {
      return std::nullopt;
    }
    return freshness->serial;
  } catch (const std::exception&) {
    return std::nullopt;  // no copy yet, or one that cannot be read: nothing is known
  }
}

std::optional<Result> RefuseStaleManifest(const Manifest& remote,
                                          const std::filesystem::path& dataDir,
                                          const RunOptions& options) {
  const ManifestFreshness& freshness = remote.Freshness();
  const std::optional<std::int64_t> installed = InstalledSerial(dataDir, options.publicKey);
  if (options.onFreshness) {
    options.onFreshness(FreshnessSeen{freshness, installed});
  }
  if (freshness.malformed) {
    updatelog::Write(texts::kLogBadFreshness);
    return Result{std::string(texts::kInvalidFormat), false, false};
  }
  const UtcSeconds now = options.utcNow ? options.utcNow() : SystemUtcNow();
  switch (JudgeFreshness(freshness, installed, now)) {
    case FreshnessVerdict::Accepted:
      return std::nullopt;
    case FreshnessVerdict::Older: {
      updatelog::Write(text::FillHoles(texts::kLogOlder,
                                       {freshness.serial ? std::to_string(*freshness.serial)
                                                         : std::string(texts::kLogOlderNoSerial),
                                        std::to_string(*installed)}));
      return Result{std::string(texts::kOlderManifest), false, false};
    }
    case FreshnessVerdict::Expired: {
      updatelog::Write(text::FillHoles(texts::kLogExpired, {FormatUtcTime(*freshness.expires)}));
      return Result{text::FillHoles(texts::kExpired, {FormatUtcDate(*freshness.expires)}), false,
                    false};
    }
  }
  return std::nullopt;
}

}  // namespace morvane::updater
