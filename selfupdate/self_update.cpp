#include "selfupdate/self_update.h"

#include <exception>
#include <limits>
#include <system_error>
#include <utility>

#include "integrity/integrity_check.h"
#include "integrity/key_list_texts.h"
#include "integrity/signature.h"
#include "platform/clock.h"
#include "platform/decimal.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_replace.h"
#include "platform/file_swap.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/text.h"
#include "selfupdate/self_update_texts.h"
#include "startup/program.h"
#include "startup/settings.h"
#include "startup/update_log.h"
#include "startup/update_server.h"
#include "updater/http_status_error.h"
#include "updater/key_trust.h"

namespace morvane::selfupdate {
namespace {

namespace fs = std::filesystem;

// --- the surroundings, with the launcher's own as defaults ---------------------------------

fs::path ExecutableOf(const Options& options) {
  if (!options.executablePath.empty()) {
    return options.executablePath;
  }
  try {
    return platform::ExecutablePath();
  } catch (...) {
    return {};
  }
}

startup::Version CurrentVersionOf(const Options& options) {
  return options.currentVersion ? *options.currentVersion : startup::CurrentVersion();
}

void Log(const Options& options, std::string_view line) noexcept {
  try {
    if (options.log) {
      options.log(line);
    } else {
      startup::WriteLog(line);
    }
  } catch (...) {
    // A log line is never worth a failed update.
  }
}

void Sleep(const Options& options, std::chrono::milliseconds pause) {
  platform::SleeperOrSystem(options.sleep)(pause);
}

void Start(const Options& options, const fs::path& program, const std::vector<std::string>& args,
           const fs::path& workingDir) {
  if (options.startProcess) {
    options.startProcess(program, args, workingDir);
  } else {
    // Destroying the Process only releases our handle: the new launcher keeps running.
    platform::StartProcess(program, args, workingDir);
  }
}

fs::path WithSuffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += platform::PathFromUtf8(suffix);
  return out;
}

std::string UpdatingText(const startup::Version& version) {
  return texts::kUpdating.Format(startup::IsSpanish(), {version.ToString()});
}

// --- manifest text ---------------------------------------------------------------------------

std::vector<std::string_view> Split(std::string_view line, char separator) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = line.find(separator, start);
    if (at == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, at - start));
    start = at + 1;
  }
}

// --- the executable's response sink ----------------------------------------------------------

void RequireSuccess(const platform::HttpResponse& response, const std::string& url) {
  if (response.status < 200 || response.status > 299) {
    throw updater::HttpStatusError(response.status, url);
  }
}

// Streams the executable into ".new", which is created only once a success status has come.
// A body that passes the declared size stops the transfer; the part written so far stays.
class ExecutableSink final : public platform::HttpSink {
 public:
  ExecutableSink(const std::string& url, fs::path target, std::int64_t declared,
                 const updater::ProgressCallback& progress, std::string progressText)
      : url_(url),
        target_(std::move(target)),
        declared_(declared),
        progress_(progress),
        progressText_(std::move(progressText)) {}
  bool OnResponse(const platform::HttpResponse& response) override {
    RequireSuccess(response, url_);
    file_ = platform::File::CreateWrite(target_, platform::CreateMode::Truncate);
    return true;
  }
  void OnBody(platform::ByteView chunk) override {
    total_ += static_cast<std::int64_t>(chunk.size());
    if (total_ > declared_) {
      throw platform::IoError(std::string(texts::kLargerThanDeclared));
    }
    file_.Write(chunk);
    if (progress_) {
      progress_(progressText_, static_cast<double>(total_) / static_cast<double>(declared_));
    }
  }
  // Closing reports a failure (a write the system delayed), which a destructor could not.
  void Finish() { file_.Close(); }

 private:
  const std::string& url_;
  fs::path target_;
  std::int64_t declared_;
  const updater::ProgressCallback& progress_;
  std::string progressText_;
  platform::File file_;
  std::int64_t total_ = 0;
};

// A signature that is not Base64 fails the attempt like a network error does: logged with its
// error type, and the next base URL is asked.
platform::Bytes DecodeSignature(platform::ByteView raw) {
  auto decoded = integrity::DecodeSignatureText(raw);
  if (!decoded) {
    throw platform::FormatError(std::string(texts::kSignatureNotBase64));
  }
  return std::move(*decoded);
}

// Puts ".new" in the executable's place and the executable at ".old". When the new file cannot
// take the place, the previous executable goes back, and the first error is what is reported.
void Swap(const Options& options, const fs::path& exe, const fs::path& newPath,
          const fs::path& oldPath) {
  const FileMove& replacing =
      options.moveReplacing ? options.moveReplacing : platform::MoveFileReplacing;
  const FileMove& noReplace =
      options.moveNoReplace ? options.moveNoReplace : platform::MoveFileNoReplace;
  std::error_code ignored;
  fs::remove(oldPath, ignored);
  replacing(exe, oldPath);
  try {
    noReplace(newPath, exe);
  } catch (...) {
    try {
      replacing(oldPath, exe);
    } catch (...) {
      // Nothing more can be done here; the first failure is the one that matters.
    }
    throw;
  }
}

// --- signing keys ----------------------------------------------------------------------------

integrity::UtcSeconds Now(const Options& options) {
  return options.utcNow ? options.utcNow() : integrity::SystemUtcNow();
}

bool IsNotFound(const std::exception& e) {
  const auto* status = dynamic_cast<const updater::HttpStatusError*>(&e);
  return status != nullptr && status->Status() == 404;
}

// The list in force for this attempt: the one the base URL offers beside its manifest when it
// is proven and newer, else the one the update run stored. Only the update run stores a list,
// together with the manifest copies it proves, so the local check never meets a list that
// came without them.
integrity::KeyListChoice ReleaseKeyList(platform::HttpClient& client, const std::string& folderUrl,
                                        const platform::Cancellation& deadline,
                                        const Options& options) {
  std::string base = folderUrl;
  const std::string folder = std::string(startup::kReleaseFolderName) + "/";
  if (base.size() >= folder.size() &&
      base.compare(base.size() - folder.size(), folder.size(), folder) == 0) {
    base.resize(base.size() - folder.size());
  }
  std::optional<integrity::OfferedKeyList> offered;
  try {
    platform::Bytes list = GetCapped(client, base + std::string(integrity::kKeyListName),
                                     integrity::kMaxKeyListBytes, deadline, options.clientTimeout);
    platform::Bytes signatures;
    try {
      signatures = GetCapped(client, base + std::string(integrity::kKeyListSignaturesName),
                             integrity::kMaxKeySignaturesBytes, deadline, options.clientTimeout);
    } catch (const std::exception& e) {
      if (!IsNotFound(e)) {
        throw;
      }
    }
    platform::Bytes chain;
    try {
      chain = GetCapped(client, base + std::string(integrity::kRootChainName),
                        integrity::kMaxRootChainBytes, deadline, options.clientTimeout);
    } catch (const std::exception& e) {
      if (!IsNotFound(e)) {
        throw;
      }
    }
    offered = integrity::OfferedKeyList{std::move(list), std::move(signatures), std::move(chain)};
  } catch (const std::exception& e) {
    if (!IsNotFound(e)) {
      Log(options, platform::FillHoles(integrity::texts::kLogKeyListUnavailable,
                                       {platform::ErrorTypeName(e)}));
    }
  }
  return integrity::ChooseKeyList(options.keyListDir, offered, options.roots, Now(options),
                                  [&](const std::string& line) { Log(options, line); });
}

// "launcher.keysig"; none when the release has none, which is then refused as unsigned.
std::optional<std::vector<integrity::NamedSignature>> NamedReleaseSignatures(
    platform::HttpClient& client, const std::string& folderUrl,
    const platform::Cancellation& deadline, const Options& options) {
  platform::Bytes text;
  try {
    text = GetCapped(client, folderUrl + std::string(integrity::kReleaseKeySignaturesName),
                     kMaxSmallResponse, deadline, options.clientTimeout);
  } catch (const std::exception& e) {
    if (!IsNotFound(e)) {
      throw;
    }
    return std::vector<integrity::NamedSignature>{};
  }
  std::optional<std::vector<integrity::NamedSignature>> named =
      integrity::ParseNamedSignatures(text);
  if (!named) {
    throw platform::FormatError(std::string(texts::kKeySignaturesUnreadable));
  }
  return named;
}

bool ProveRelease(platform::ByteView manifest, platform::ByteView signature,
                  const std::optional<std::vector<integrity::NamedSignature>>& named,
                  const integrity::KeyListChoice& keys, const Options& options) {
  return updater::ProveSigned(manifest, signature, named, keys, Now(options), options.publicKey,
                              options.onSigner);
}

}  // namespace

// --- CleanupOld ------------------------------------------------------------------------------

void CleanupOld() { CleanupOld(Options{}); }

void CleanupOld(const Options& options) {
  try {
    const fs::path exe = ExecutableOf(options);
    if (exe.empty()) {
      return;
    }
    const fs::path old = WithSuffix(exe, texts::kOldSuffix);
    for (int attempt = 0; attempt < kCleanupAttempts; ++attempt) {
      std::error_code ec;
      if (!fs::exists(old, ec) || ec) {
        return;
      }
      if (!fs::remove(old, ec) || ec) {
        Sleep(options, kCleanupPause);
      }
    }
  } catch (...) {
    // Deleting a leftover is best effort.
  }
}

// --- TryUpdate -------------------------------------------------------------------------------

bool TryUpdate(const std::vector<std::string>& baseUrls,
               const updater::ProgressCallback& progress) {
  return TryUpdate(baseUrls, progress, Options{});
}

bool TryUpdate(const std::vector<std::string>& baseUrls, const updater::ProgressCallback& progress,
               const Options& options) {
  fs::path exe;
  try {
    exe = ExecutableOf(options);
    std::error_code ec;
    if (exe.empty() || !fs::exists(exe, ec) || ec) {
      return false;
    }
  } catch (...) {
    return false;
  }

  for (const std::string& base : baseUrls) {
    std::string typeName(texts::kUnknownErrorType);
    std::string message(texts::kUnknownErrorMessage);
    try {
      const TryFromResult result = TryFrom(startup::ReleaseFolderUrl(base), exe, progress, options);
      if (result.done) {
        return result.restart;
      }
      continue;
    } catch (const std::exception& e) {
      try {
        typeName = platform::ErrorTypeName(e);
        message = e.what();
      } catch (...) {
      }
    } catch (...) {
    }
    try {
      std::string line(texts::kLogPrefix);
      line += base;
      line += texts::kLogFailedOpen;
      line += typeName;
      line += texts::kLogFailedSeparator;
      line += message;
      line += texts::kLogFailedClose;
      Log(options, line);
    } catch (...) {
    }
  }
  return false;
}

// --- TryFrom ---------------------------------------------------------------------------------

TryFromResult TryFrom(const std::string& folderUrl, const fs::path& executablePath,
                      const updater::ProgressCallback& progress, const Options& options) {
  platform::HttpClient client(options.http);

  platform::Bytes manifestBytes;
  platform::Bytes signature;
  integrity::KeyListChoice keys;
  std::optional<std::vector<integrity::NamedSignature>> named;
  {
    const platform::Cancellation deadline(options.manifestDeadline);
    if (!options.keyListDir.empty()) {
      keys = ReleaseKeyList(client, folderUrl, deadline, options);
    }
    manifestBytes = GetCapped(client, folderUrl + std::string(startup::kReleaseManifestName),
                              kMaxSmallResponse, deadline, options.clientTimeout);
    if (keys.inForce) {
      named = NamedReleaseSignatures(client, folderUrl, deadline, options);
    } else {
      const platform::Bytes signatureText =
          GetCapped(client, folderUrl + std::string(startup::kReleaseSignatureName),
                    kMaxSmallResponse, deadline, options.clientTimeout);
      signature = DecodeSignature(signatureText);
    }
  }

  if (!ProveRelease(manifestBytes, signature, named, keys, options)) {
    Log(options, texts::kLogBadSignature);
    return {false, false};
  }
  const std::optional<ReleaseManifest> manifest = TryParseManifest(platform::AsText(manifestBytes));
  if (!manifest) {
    Log(options, texts::kLogMalformed);
    return {false, false};
  }

  // An expired release is refused like a malformed one, so a frozen mirror cannot hold the
  // launcher at an old version forever.
  if (manifest->expires &&
      integrity::HasExpired(*manifest->expires,
                            options.utcNow ? options.utcNow() : integrity::SystemUtcNow())) {
    Log(options, std::string(texts::kLogExpiredPrefix) +
                     integrity::FormatUtcTime(*manifest->expires) +
                     std::string(texts::kLogExpiredSuffix));
    return {false, false};
  }

  const startup::Version current = CurrentVersionOf(options);
  if (!(manifest->version > current)) {
    return {true, false};
  }
  Log(options, std::string(texts::kLogPrefix) + current.ToString() +
                   std::string(texts::kLogVersionArrow) + manifest->version.ToString());

  const fs::path newPath = WithSuffix(executablePath, texts::kNewSuffix);
  const fs::path oldPath = WithSuffix(executablePath, texts::kOldSuffix);
  try {
    platform::File::CreateWrite(newPath, platform::CreateMode::Truncate).Close();
  } catch (const std::exception& e) {
    Log(options, std::string(texts::kLogNoWriteOpen) + platform::ErrorTypeName(e) +
                     std::string(texts::kLogNoWriteClose));
    return {true, false};
  }

  const std::string updating = UpdatingText(manifest->version);
  if (progress) {
    progress(updating, 0.0);
  }

  const std::string exeUrl = folderUrl + std::string(startup::kReleaseExecutableName);
  {
    ExecutableSink sink(exeUrl, newPath, manifest->size, progress, updating);
    platform::HttpRequest request;
    request.url = exeUrl;
    request.headersLimit = options.clientTimeout;
    client.Get(request, sink);
    sink.Finish();
  }

  if (platform::File::FileSizeOrZero(newPath) != manifest->size ||
      !platform::EqualsIgnoreCase(integrity::HashFile(newPath), manifest->hash)) {
    std::error_code ignored;
    fs::remove(newPath, ignored);
    throw platform::IoError(std::string(texts::kHashMismatch));
  }

  platform::CopyExecutablePermissions(executablePath, newPath);
  Swap(options, executablePath, newPath, oldPath);

  try {
    // Absolute, because the new process starts in the executable's folder: a relative path
    // would then be looked up from there.
    const fs::path started = fs::absolute(executablePath);
    Start(options, started, {std::string(startup::kSelfUpdatedArgument)}, started.parent_path());
  } catch (const std::exception& e) {
    Log(options, std::string(texts::kLogNoRelaunchOpen) + platform::ErrorTypeName(e) +
                     std::string(texts::kLogNoRelaunchClose));
    return {true, false};
  }
  Log(options, std::string(texts::kLogUpdatedPrefix) + manifest->version.ToString() +
                   std::string(texts::kLogUpdatedSuffix));
  return {true, true};
}

// --- GetCapped -------------------------------------------------------------------------------

platform::Bytes GetCapped(platform::HttpClient& client, const std::string& url, std::size_t limit,
                          const platform::Cancellation& cancel,
                          std::chrono::milliseconds headersLimit) {
  platform::MemorySink sink(
      limit, [&](int status) { throw updater::HttpStatusError(status, url); },
      [] { throw platform::IoError(std::string(texts::kResponseTooLarge)); });
  platform::HttpRequest request;
  request.url = url;
  request.headersLimit = headersLimit;
  request.cancel = &cancel;
  client.Get(request, sink);
  return sink.Take();
}

// --- TryParseManifest ------------------------------------------------------------------------

std::optional<ReleaseManifest> TryParseManifest(std::string_view text) {
  // Decoded before the CRs go, so a CR inside a broken sequence keeps both halves apart.
  const std::string decoded = platform::Utf16ToUtf8(platform::Utf8ToUtf16(text));
  std::string withoutCr;
  withoutCr.reserve(decoded.size());
  for (const char c : decoded) {
    if (c != '\r') {
      withoutCr += c;
    }
  }
  std::vector<std::string_view> lines;
  for (const std::string_view line : Split(withoutCr, '\n')) {
    if (!line.empty()) {
      lines.push_back(line);
    }
  }
  if (lines.size() < 3 || lines[0] != texts::kManifestMagic) {
    return std::nullopt;
  }

  const auto versionFields = Split(lines[1], texts::kFieldSeparator);
  if (versionFields.size() != 2 || versionFields[0] != texts::kVersionField) {
    return std::nullopt;
  }
  const std::optional<startup::Version> version = startup::Version::Parse(versionFields[1]);
  if (!version) {
    return std::nullopt;
  }

  const auto fileFields = Split(lines[2], texts::kFieldSeparator);
  if (fileFields.size() != 3 || fileFields[0] != startup::kReleaseExecutableName) {
    return std::nullopt;
  }
  const std::optional<std::int64_t> size = platform::ParseInt64(fileFields[1]);
  if (!size || *size < 1 || *size > kMaxExecutableSize) {
    return std::nullopt;
  }
  // Counted in UTF-16 code units, as a text's length is counted on Windows.
  if (platform::Utf8ToUtf16(fileFields[2]).size() != 64) {
    return std::nullopt;
  }
  ReleaseManifest manifest{*version, *size, std::string(fileFields[2]), std::nullopt};
  // Only the fourth line may carry the expiry, and only in exactly its form. Any later line
  // that starts like one ("Expires|...", an expiry on the fifth line) is refused rather than
  // skipped: skipped, it would leave the release without an expiry that its maker meant.
  for (std::size_t i = 3; i < lines.size(); ++i) {
    if (!platform::StartsWithIgnoreCase(lines[i], texts::kExpiresField)) {
      continue;
    }
    const auto expiryFields = Split(lines[i], texts::kFieldSeparator);
    if (i != 3 || expiryFields.size() != 2 || expiryFields[0] != texts::kExpiresField) {
      return std::nullopt;
    }
    manifest.expires = integrity::ParseUtcTime(expiryFields[1]);
    if (!manifest.expires) {
      return std::nullopt;
    }
  }
  return manifest;
}

}  // namespace morvane::selfupdate
