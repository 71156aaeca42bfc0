/*
 * Weighs the remote manifest's freshness against the installed copy and the clock, and turns a
 * refusal into the run's Result. InstalledSerial yields a serial only from a stored copy whose
 * proof holds, and RefuseStaleManifest passes it to JudgeFreshness. An empty return lets the run
 * go on. The caller must have proven the remote manifest first, since its signature is not looked
 * at here.
 */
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
                                            platform::ByteView publicKey,
                                            const integrity::RootKeys& roots) {
  try {
    const platform::Bytes manifest =
        platform::ReadAllBytes(dataDir / platform::PathFromUtf8(startup::kManifestName));
    // The proof and the reading below use the same bytes in memory, so the serial comes from
    // exactly what was proven even if the file is replaced meanwhile.
    if (integrity::ProveManifestCopy(manifest,
                                     dataDir / platform::PathFromUtf8(startup::kSignatureName),
                                     integrity::LoadStoredKeyList(dataDir, roots), publicKey)
            .proof != integrity::CopyProof::Proven) {
      return std::nullopt;
    }
    const std::optional<integrity::ManifestFreshness> freshness =
        integrity::ReadManifestFreshness(manifest);
    if (!freshness || freshness->malformed) {
      return std::nullopt;
    }
    return freshness->serial;
  } catch (const std::exception&) {
    return std::nullopt;  // no copy yet, or one that cannot be read: nothing is known
  }
}

std::optional<Result> RefuseStaleManifest(const integrity::Manifest& remote,
                                          const std::filesystem::path& dataDir,
                                          const RunOptions& options) {
  const integrity::ManifestFreshness& freshness = remote.Freshness();
  const std::optional<std::int64_t> installed =
      InstalledSerial(dataDir, options.publicKey, options.roots);
  // Told before any verdict, so that refused manifests are reported too.
  if (options.onFreshness) {
    options.onFreshness(FreshnessSeen{freshness, installed});
  }
  // Malformed lines end the run before the clock is read or JudgeFreshness sees the values.
  if (freshness.malformed) {
    startup::WriteLog(texts::kLogBadFreshness);
    return Result{std::string(texts::kInvalidFormat), false, false};
  }
  const integrity::UtcSeconds now = options.utcNow ? options.utcNow() : integrity::SystemUtcNow();
  switch (integrity::JudgeFreshness(freshness, installed, now)) {
    case integrity::FreshnessVerdict::Accepted:
      return std::nullopt;
    // A remote manifest without a serial can land here as well, hence the substitute text. The
    // installed serial is read unchecked: this verdict presupposes one.
    case integrity::FreshnessVerdict::Older: {
      startup::WriteLog(platform::FillHoles(
          texts::kLogOlder, {freshness.serial ? std::to_string(*freshness.serial)
                                              : std::string(texts::kLogOlderNoSerial),
                             std::to_string(*installed)}));
      return Result{std::string(texts::kOlderManifest), false, false};
    }
    case integrity::FreshnessVerdict::Expired: {
      startup::WriteLog(
          platform::FillHoles(texts::kLogExpired, {integrity::FormatUtcTime(*freshness.expires)}));
      // The log line carries the full time, the run's message only the date.
      return Result{
          platform::FillHoles(texts::kExpired, {integrity::FormatUtcDate(*freshness.expires)}),
          false, false};
    }
  }
  return std::nullopt;
}

}  // namespace morvane::updater
