// updater/: the update run, its downloads and file replacement; core layer, portable.
//
// One update run against one update-server base URL: the signed manifest is fetched and
// proven, every listed file is hashed, what differs is downloaded, checked and moved into
// place, unlisted files are removed, and the proven manifest is stored for the local integrity
// check. A run is also the repair: it re-hashes every listed file each time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "integrity/freshness.h"
#include "integrity/held_files.h"
#include "integrity/key_list.h"
#include "integrity/signature.h"
#include "platform/bytes.h"
#include "platform/http.h"
#include "updater/download.h"
#include "updater/progress.h"

namespace morvane::updater {

// The most the update server may answer for "manifest.bin" and for "manifest.sig". A longer
// answer is a failed attempt, given up as soon as it passes the limit.
inline constexpr std::size_t kMaxManifestBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxSignatureBytes = 4096;

// The outcome of one run.
struct Result {
  std::string Message;   // an English sentence for the player
  bool Ok = false;       // the run completed and the client is current: try no further server
  bool Updated = false;  // at least one client file was replaced or deleted
};

// What a run learnt about the release it was offered, once the signature was proven.
struct FreshnessSeen {
  integrity::ManifestFreshness remote;
  std::optional<std::int64_t> installedSerial;  // of the stored manifest copy, when it verifies
};

// Who proved the remote manifest: a key of the list in force, or the built-in legacy key when
// no list is known. Neither when the signature did not verify.
struct SignerSeen {
  std::optional<integrity::KeyList> list;       // the list in force, when there is one
  std::optional<integrity::SigningKey> signer;  // the listed key that signed
  bool legacy = false;                          // proven by the built-in key, no list known
};

struct RunOptions {
  platform::Sleeper sleep;  // every pause of the run and its downloads; empty: SleepMs
  platform::HttpClientOptions http;
  // The wait after the last file was moved, before the files are checked for an antivirus
  // taking them away.
  std::chrono::milliseconds settlePause{1500};
  // One limit for both manifest requests of one attempt.
  std::chrono::milliseconds manifestLimit{std::chrono::seconds(40)};
  std::chrono::milliseconds retryPause{std::chrono::seconds(2)};
  // Files downloaded at once, each on a kept connection of its own; 0: the build's setting
  // (MORVANE_TRANSFERS, 8 unless the operator chose otherwise).
  int transfers = 0;
  // The body idle limit of file downloads.
  std::chrono::milliseconds idleLimit{std::chrono::seconds(60)};
  // The slowest transfer a file download bears before it gives the attempt up.
  MinimumRate minimumRate;
  // The DER SubjectPublicKeyInfo that must have signed the manifest. Only the operator's
  // command line names another; the launcher always uses its own.
  platform::Bytes publicKey = integrity::BuiltInPublicKey();
  // The roots that must have signed a list of signing keys; the launcher's are built in.
  integrity::RootKeys roots = integrity::BuiltInRoots();
  // Told how the remote manifest was proven, before the run goes on; the operator's command
  // line prints it.
  std::function<void(const SignerSeen&)> onSigner;
  // The clock that judges the remote manifest's expiry; empty: SystemUtcNow.
  integrity::UtcClock utcNow;
  // Told what the run saw, before it decides; the operator's command line prints it.
  std::function<void(const FreshnessSeen&)> onFreshness;
  // When set, every listed file the plan found current stays open through the handle it was
  // hashed with (read sharing only, opened before it was read) and is added here with its
  // digest, up to the number of files the process can hold; the caller holds them on and
  // hands them to the integrity check. Filled however the run ends.
  integrity::HeldFiles* held = nullptr;
  // The language of the status texts the run reports, asked at each report. Empty: English.
  LanguageSource spanish;
};

// Runs one update and never throws: every failure becomes a Result (and a log line). Points
// the update log at `dataDir`; the manifest copies land in `dataDir` too, and `clientDir` is
// the root of the manifest paths.
Result Run(std::string_view baseUrl, const std::filesystem::path& dataDir,
           const std::filesystem::path& clientDir, const ProgressCallback& progress,
           const RunOptions& options = {});

// The run itself, on the calling thread: returns the result of every ending the run names
// itself, and throws for the rest (AvBlockedException, the download errors, network and disk
// failures), which Run turns into results.
Result RunAsync(std::string_view baseUrl, const std::filesystem::path& dataDir,
                const std::filesystem::path& clientDir, const ProgressCallback& progress,
                const RunOptions& options = {});

}  // namespace morvane::updater
