// selfupdate/: the launcher's update of its own executable; core layer, portable.
//
// The launcher keeps its own executable current: a small signed release manifest in the release
// folder below each update base URL names the newest launcher; a newer one is downloaded next
// to the running executable, checked, swapped in and started with "--self-updated".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrity/freshness.h"
#include "integrity/key_list.h"
#include "integrity/signature.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/http.h"
#include "startup/version.h"
#include "updater/progress.h"
#include "updater/update_run.h"

namespace morvane::selfupdate {

// The release manifest and its signature are read into memory up to this size each.
inline constexpr std::size_t kMaxSmallResponse = 4096;
// The executable may declare 1 byte to 128 MiB.
inline constexpr std::int64_t kMaxExecutableSize = 134217728;
// The client's time-out: it bounds every request up to its response headers, never a body.
inline constexpr std::chrono::milliseconds kClientTimeout{std::chrono::minutes(10)};
// The manifest and the signature download share one deadline counted from the first request.
inline constexpr std::chrono::milliseconds kManifestDeadline{std::chrono::seconds(20)};
// CleanupOld: attempts at deleting ".old", and the pause after a failed one.
inline constexpr int kCleanupAttempts = 20;
inline constexpr std::chrono::milliseconds kCleanupPause{500};

// Starts `program` with `args` in `workingDir` without waiting; throws when it cannot.
using ProcessStarter =
    std::function<void(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::filesystem::path& workingDir)>;
using LogWriter = std::function<void(std::string_view line)>;
// Moves the file `from` to `to`; throws when it cannot, having moved nothing.
using FileMove =
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;

// What the self-update takes from its surroundings. Every member left empty means the running
// launcher's own: its executable, its version, real processes, real sleeps, real file moves and
// the update log. The key starts as the built-in one.
struct Options {
  std::filesystem::path executablePath;                       // empty: platform::ExecutablePath()
  std::optional<startup::Version> currentVersion;             // nullopt: CurrentVersion()
  platform::Bytes publicKey = integrity::BuiltInPublicKey();  // DER SubjectPublicKeyInfo
  ProcessStarter startProcess;  // empty: platform::StartProcess, not waited for
  platform::Sleeper sleep;      // empty: SleepMs
  LogWriter log;                // empty: startup::WriteLog
  // The swap's moves: the running executable aside to ".old" (and back, when the new file
  // cannot take its place), replacing; the new file into its place, never replacing.
  FileMove moveReplacing;      // empty: MoveFileReplacing
  FileMove moveNoReplace;      // empty: MoveFileNoReplace
  integrity::UtcClock utcNow;  // judges the manifest's expiry; empty: SystemUtcNow
  // The data folder where the update run stores the list of signing keys. Set, the release
  // folder's parent is asked for a newer list, and under a list the release must carry a
  // signature of a listed key ("launcher.keysig"); empty, only the legacy key is used.
  std::filesystem::path keyListDir;
  integrity::RootKeys roots = integrity::BuiltInRoots();
  // Told how the release manifest was proven; the operator's command line prints it.
  std::function<void(const updater::SignerSeen&)> onSigner;
  platform::HttpClientOptions http;
  std::chrono::milliseconds clientTimeout = kClientTimeout;
  std::chrono::milliseconds manifestDeadline = kManifestDeadline;
};

// How one attempt ended. done = false: this release folder gave nothing usable, try the next;
// done = true: settled for this run, and restart says whether a new launcher was started.
struct TryFromResult {
  bool done = false;
  bool restart = false;
  bool operator==(const TryFromResult&) const = default;
};

struct ReleaseManifest {
  startup::Version version;
  std::int64_t size = 0;
  std::string hash;                              // 64 characters as written, either letter case
  std::optional<integrity::UtcSeconds> expires;  // the optional fourth line
};

// Removes the executable path + ".old" left by an earlier swap. While it exists, up to 20
// deletions are tried, with a 500 ms pause after each that fails (the previous launcher may
// still be running from it). Never fails.
void CleanupOld();
void CleanupOld(const Options& options);

// Tries each base URL's release folder in turn ("<base without trailing '/'>/launcher/") until
// one settles the question. True only when a new launcher executable is in place and was
// started: the caller must then close the window so that this process ends. Failures of an
// attempt are logged and the next base URL is tried. Blocks the caller; never throws.
bool TryUpdate(const std::vector<std::string>& baseUrls, const updater::ProgressCallback& progress);
bool TryUpdate(const std::vector<std::string>& baseUrls, const updater::ProgressCallback& progress,
               const Options& options);

// One attempt against one release folder URL (ending in "/launcher/") for the executable at
// `executablePath`. Every failure not settled by the result is thrown: NetworkError and its
// kinds, updater::HttpStatusError, IoError, FormatError, PlatformError.
TryFromResult TryFrom(const std::string& folderUrl, const std::filesystem::path& executablePath,
                      const updater::ProgressCallback& progress, const Options& options = {});

// The whole body of `url`, read into memory, under `cancel`. Throws updater::HttpStatusError
// for a status outside 200 to 299, IoError "response too large" once the body would pass
// `limit` bytes (exactly `limit` is accepted), and whatever the client raises.
platform::Bytes GetCapped(platform::HttpClient& client, const std::string& url, std::size_t limit,
                          const platform::Cancellation& cancel,
                          std::chrono::milliseconds headersLimit = kClientTimeout);

// Parses the release manifest text (UTF-8). Nothing when any rule is broken. A fourth line
// that starts with "expires" in any letter case must be exactly "expires|YYYY-MM-DDTHH:MM:SSZ",
// and no later line may start so; any other line after the third is ignored.
std::optional<ReleaseManifest> TryParseManifest(std::string_view text);

}  // namespace morvane::selfupdate
