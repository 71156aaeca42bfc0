#include "updater/update_run.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "integrity/chunk_index.h"
#include "integrity/integrity_check.h"
#include "integrity/manifest.h"
#include "integrity/parallel_hash.h"
#include "integrity/signature.h"
#include "morvane/build_config.h"
#include "platform/base64.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_replace.h"
#include "platform/file_system.h"
#include "platform/folder_link.h"
#include "platform/folder_walk.h"
#include "platform/number_format.h"
#include "platform/storage.h"
#include "platform/text.h"
#include "startup/update_log.h"
#include "startup/update_server.h"
#include "updater/av_block.h"
#include "updater/chunked_file.h"
#include "updater/freshness_check.h"
#include "updater/http_status_error.h"
#include "updater/key_trust.h"
#include "updater/local_sources.h"
#include "updater/replace.h"
#include "updater/transfer_pool.h"
#include "updater/updater_texts.h"

namespace morvane::updater {
namespace {

constexpr int kManifestAttempts = 3;
constexpr int kDefaultTransfers = MORVANE_TRANSFERS;
constexpr int kNotFound = 404;
using startup::kManifestName;
using startup::kSignatureName;
using startup::kTempSuffix;

Result Ending(std::string_view message, bool ok = false, bool updated = false) {
  return Result{std::string(message), ok, updated};
}

void Report(const ProgressCallback& progress, const std::string& text, double fraction) {
  if (progress) {
    progress(text, fraction);
  }
}

void Report(const ProgressCallback& progress, std::string_view text, double fraction) {
  Report(progress, std::string(text), fraction);
}

// A regular file (or a link to one) is there; any error reading its state counts as "no". A
// pipe or a device is no file: it is never hashed, and the move puts the file in its place.
bool IsExistingFile(const std::filesystem::path& path) {
  std::error_code ec;
  return platform::KindOf(path, platform::LinkAtEnd::Follow, ec) == platform::EntryKind::File &&
         !ec;
}

void DeleteQuietly(const std::filesystem::path& path) noexcept {
  std::error_code ec;
  platform::RemoveEntry(path, ec);
}

std::string_view LastSegment(std::string_view manifestPath) {
  const auto slash = manifestPath.rfind('/');
  return slash == std::string_view::npos ? manifestPath : manifestPath.substr(slash + 1);
}

// What stands at a path, the last part of it not followed.
enum class Kind { Nothing, Folder, File, Link, Other };

Kind KindAt(const std::filesystem::path& path) {
  if (platform::IsLink(path)) {
    return Kind::Link;
  }
  std::error_code ec;
  switch (platform::KindOf(path, platform::LinkAtEnd::Refuse, ec)) {
    case platform::EntryKind::Folder:
      return Kind::Folder;
    case platform::EntryKind::File:
      return Kind::File;
    case platform::EntryKind::Link:
      return Kind::Link;
    case platform::EntryKind::Other:
      return Kind::Other;
    case platform::EntryKind::Missing:
      break;
  }
  // Not there, or its state cannot be read: what follows then fails with the real reason.
  return Kind::Nothing;
}

// Removes a folder with everything below it; a link inside is removed itself, never entered.
// Best effort: what cannot be removed stays, and the step that needed the place reports it.
void RemoveTreeWithoutFollowing(const std::filesystem::path& folder) noexcept {
  std::vector<std::filesystem::path> entries;
  platform::ListFolder(folder, entries);
  for (const std::filesystem::path& entry : entries) {
    const Kind kind = KindAt(entry);
    if (kind == Kind::Link) {
      platform::RemoveLink(entry);
    } else if (kind == Kind::Folder) {
      RemoveTreeWithoutFollowing(entry);
    } else {
      std::error_code removeError;
      platform::RemoveEntry(entry, removeError);
    }
  }
  std::error_code ec;
  platform::RemoveEntry(folder, ec);
}

// True when one listed path lies below another ("a" and "a/b", in any letter case): the first
// would have to be a file and a folder at once. Folding cuts nothing at "/", so a prefix of
// the folded path is the folded prefix, and the map's own lookup ignoring case answers.
bool ListsAPathBelowAnother(const integrity::Manifest& manifest) {
  for (const integrity::Manifest::Item& item : manifest) {
    const std::string_view path = item.path;
    for (auto slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
      if (manifest.Contains(path.substr(0, slash))) {
        return true;
      }
    }
  }
  return false;
}

std::filesystem::path WithSuffix(std::filesystem::path path, std::string_view suffix) {
  path += platform::PathFromUtf8(suffix);
  return path;
}

// An answer longer than the caller allows; the transfer was given up when it passed the limit.
// Its type name stays "IoError", as for any other failed read.
class ResponseTooLarge final : public platform::IoError {
 public:
  ResponseTooLarge(const std::string& url, std::string_view name, std::size_t limit)
      : platform::IoError(
            platform::FillHoles(texts::kAnswerTooLarge, {url, std::to_string(limit)})),
        name_(name),
        limit_(limit) {}
  const std::string& Name() const noexcept { return name_; }
  std::size_t Limit() const noexcept { return limit_; }

 private:
  std::string name_;
  std::size_t limit_;
};

// Base URL + `name`, at most `limit` bytes.
platform::Bytes GetBytes(platform::HttpClient& client, const std::string& base,
                         std::string_view name, std::size_t limit,
                         const platform::Cancellation& cancel) {
  platform::HttpRequest request;
  request.url = startup::FileUrl(base, name);
  request.headersLimit = std::chrono::minutes(30);
  request.cancel = &cancel;
  const std::string& url = request.url;
  platform::MemorySink sink(
      limit, [&](int status) { throw HttpStatusError(status, url); },
      [&] { throw ResponseTooLarge(url, name, limit); });
  client.Get(request, sink);
  return sink.Take();
}

struct SignedManifest {
  platform::Bytes manifest;
  platform::Bytes signature;  // decoded; empty under a list of signing keys
  // Under a list of signing keys: the named signatures ("manifest.keysig"), none when the
  // server has none.
  std::optional<std::vector<integrity::NamedSignature>> named;
};

// How a planned file arrives.
enum class Way { Whole, Copied, Chunked };

// One planned file on its way: what its preparation decided, and, for a chunked update, what
// the transfers of its ranges share.
struct FileWork {
  Way way = Way::Whole;
  std::int64_t partialBefore = 0;  // the temporary file's size before the run touched it
  std::vector<std::string> notes;  // lines written with the file's own log lines
  PatchPlan patch;
  platform::File tmp;  // open for the ranges while they are written
  std::atomic<std::size_t> rangesLeft{0};
  std::atomic<bool> failed{false};
  std::mutex lock;
  std::vector<std::int64_t> rangeBytes;  // received of each range
  std::string reason;                    // the first failure

  void Fail(const std::string& why) {
    std::lock_guard<std::mutex> hold(lock);
    if (!failed) {
      reason = why;
      failed = true;
    }
  }
  std::string Reason() {
    std::lock_guard<std::mutex> hold(lock);
    return reason;
  }
};

constexpr std::size_t kWholeFile = static_cast<std::size_t>(-1);

// One transfer of the download phase: a whole file, or one range of a chunked one (a chunked
// file with nothing left to fetch has one transfer, that only finishes it).
struct FileJob {
  std::size_t file;   // in the plan
  std::size_t range;  // kWholeFile, or the range
};

// Steps of one run that need the run's shared state.
class UpdateRun {
 public:
  UpdateRun(std::string_view baseUrl, const std::filesystem::path& dataDir,
            const std::filesystem::path& clientDir, const ProgressCallback& progress,
            const RunOptions& options)
      : base_(startup::NormalizeBaseUrl(baseUrl)),
        dataDir_(dataDir),
        clientDir_(clientDir),
        progress_(progress),
        options_(options),
        sleep_(platform::SleeperOrSystem(options.sleep)),
        client_(options.http) {
    download_.sleep = sleep_;
    download_.idleLimit = options.idleLimit;
    download_.minimumRate = options.minimumRate;
  }

  bool Spanish() const { return options_.spanish && options_.spanish(); }

  Result Execute() {
    Report(progress_, texts::kChecking.In(Spanish()), 0.0);
    keys_ = FetchKeyList(client_, base_, dataDir_, options_);
    std::optional<SignedManifest> fetched;
    if (const std::optional<Result> early = FetchManifest(fetched)) {
      return *early;
    }
    startup::WriteLog(texts::kLogManifestFetched);

    if (!ProveRemoteManifest(fetched->manifest, fetched->signature, fetched->named, keys_,
                             options_)) {
      return Ending(texts::kBadSignature);
    }
    // The map keeps the bytes: they are what is stored as the local copy at the end.
    std::optional<integrity::Manifest> parsed =
        integrity::ParseManifest(std::move(fetched->manifest));
    if (!parsed || ListsAPathBelowAnother(*parsed)) {
      return Ending(texts::kInvalidFormat);
    }
    const auto manifest = std::make_shared<const integrity::Manifest>(std::move(*parsed));
    parsed.reset();
    if (std::optional<Result> refused = RefuseStaleManifest(*manifest, dataDir_, options_)) {
      return *refused;
    }

    const std::vector<std::size_t> plan = Plan(*manifest);

    if (!plan.empty()) {
      if (const std::optional<Result> early = DownloadPlan(*manifest, plan)) {
        return *early;
      }
    }
    CleanUp(*manifest);
    StoreManifest(manifest->Source(), *fetched);
    try {
      KeepIndexes(dataDir_, clientDir_, *manifest, integrity::ReadChunkLines(manifest->Source()));
    } catch (const std::exception&) {
      // The indexes only spare the next update some reading.
    }
    if (options_.held != nullptr) {
      options_.held->proven = manifest;
    }

    Report(progress_, (updated_ ? texts::kUpdateCompleted : texts::kClientUpToDate).In(Spanish()),
           1.0);
    return Ending(updated_ ? texts::kResultUpdated : texts::kResultUpToDate, true, updated_);
  }

 private:
  // Nothing when the manifest and its signature arrived; the run's ending when the signature
  // is not Base64. Throws the error of the last attempt.
  std::optional<Result> FetchManifest(std::optional<SignedManifest>& out) {
    for (int n = 1;; ++n) {
      try {
        const platform::Cancellation limit(options_.manifestLimit);
        platform::Bytes manifest =
            GetBytes(client_, base_, kManifestName, kMaxManifestBytes, limit);
        if (keys_.inForce) {
          return FetchNamedSignatures(std::move(manifest), limit, out);
        }
        const platform::Bytes signatureText =
            GetBytes(client_, base_, kSignatureName, kMaxSignatureBytes, limit);
        std::optional<platform::Bytes> signature = integrity::DecodeSignatureText(signatureText);
        if (!signature) {
          return Ending(texts::kInvalidSignature);
        }
        out = SignedManifest{std::move(manifest), std::move(*signature), std::nullopt};
        return std::nullopt;
      } catch (const std::exception& e) {
        if (const auto* tooLarge = dynamic_cast<const ResponseTooLarge*>(&e)) {
          LogTooLarge(*tooLarge);
        }
        startup::WriteLog(platform::FillHoles(
            texts::kLogManifestFailed,
            {std::to_string(n), std::to_string(kManifestAttempts), platform::ErrorTypeName(e)}));
        if (n >= kManifestAttempts) {
          throw;
        }
      }
      Report(progress_,
             texts::kRetrying.Format(Spanish(),
                                     {std::to_string(n), std::to_string(kManifestAttempts)}),
             0.0);
      sleep_(options_.retryPause);
    }
  }

  // Under a list the legacy signature is not asked for: a release signed by the legacy key
  // alone must fail as an invalid signature does, and a server without "manifest.keysig"
  // offers exactly that.
  std::optional<Result> FetchNamedSignatures(platform::Bytes manifest,
                                             const platform::Cancellation& limit,
                                             std::optional<SignedManifest>& out) {
    std::vector<integrity::NamedSignature> named;
    try {
      const platform::Bytes text = GetBytes(client_, base_, integrity::kManifestKeySignaturesName,
                                            kMaxSignatureBytes, limit);
      std::optional<std::vector<integrity::NamedSignature>> parsed =
          integrity::ParseNamedSignatures(text);
      if (!parsed) {
        return Ending(texts::kInvalidSignature);
      }
      named = std::move(*parsed);
    } catch (const HttpStatusError& e) {
      if (e.Status() != kNotFound) {
        throw;
      }
    }
    out = SignedManifest{std::move(manifest), {}, std::move(named)};
    return std::nullopt;
  }

  static void LogTooLarge(const ResponseTooLarge& e) {
    startup::WriteLog(platform::FillHoles(
        texts::kLogTooLarge,
        {e.Name(), platform::FormatGroupedInteger(static_cast<std::int64_t>(e.Limit()))}));
  }

  // Every listed file that is missing or differs, in manifest order. The files are hashed side
  // by side and judged in order; the current ones are kept open for the caller when it asked.
  std::vector<std::size_t> Plan(const integrity::Manifest& manifest) {
    std::vector<std::size_t> plan;
    integrity::HeldFiles* const held = options_.held;
    const std::size_t holdable = held != nullptr ? platform::HoldableFiles() : 0;
    if (held != nullptr) {
      // Sized once: grown by doubling, the list would briefly need room for half as many again.
      held->reserve(held->size() + std::min(manifest.size(), holdable));
    }
    integrity::HashInOrder(
        manifest.size(), integrity::HashWorkersFor(clientDir_),
        [&](std::size_t i, std::span<std::uint8_t> buffer, integrity::HashedFile& out) {
          const std::string_view path = manifest.At(i).path;
          if (!FoldersOnTheWayAreReal(path)) {
            return;
          }
          // The file itself being a link makes it out of date, as a link on the way does.
          platform::File opened = platform::File::OpenRegular(
              integrity::ClientFilePath(clientDir_, path), platform::FileShare::Read,
              platform::LinkAtEnd::Refuse, held != nullptr ? &out.stamp : nullptr);
          if (!opened.IsOpen()) {
            return;
          }
          out.digest = integrity::HashOpenFile(opened, buffer);
          out.present = true;
          if (held != nullptr) {
            out.file = std::move(opened);
          }
        },
        [&](std::size_t i, integrity::HashedFile& result) {
          if (!result.present || !platform::EqualsIgnoreCase(platform::ToHex(result.digest),
                                                             manifest.At(i).entry.Hash)) {
            if (result.present) {
              planDigests_.emplace(i, platform::ToHex(result.digest));
            }
            plan.push_back(i);
          } else if (held != nullptr && result.file.IsOpen() && held->size() < holdable) {
            held->push_back(
                integrity::HeldFile{std::move(result.file), result.digest, result.stamp, true});
          }
          return true;
        });
    return plan;
  }

  // Every planned file is received and verified into its temporary file first, several at once;
  // only when all of them are there are they moved into place, one after another in a short
  // step with no network in it. A run that ends before that step leaves the installed release
  // (and, since the copies are stored last, its manifest copies) as it was, and the temporary
  // files for the next run to resume.
  std::optional<Result> DownloadPlan(const integrity::Manifest& manifest,
                                     const std::vector<std::size_t>& plan) {
    TransferPoolOptions pool;
    pool.transfers = options_.transfers > 0 ? options_.transfers : kDefaultTransfers;
    pool.sleep = sleep_;
    pool.makeClient = [this] { return std::make_unique<platform::HttpClient>(options_.http); };

    // What each planned file can take from the installed release decides what is to fetch, and
    // so the total the progress counts: that comes first.
    std::vector<std::unique_ptr<FileWork>> work(plan.size());
    for (std::unique_ptr<FileWork>& w : work) {
      w = std::make_unique<FileWork>();
    }
    LearnInstalledRelease(manifest, plan);
    if (const std::optional<FileFailure> failure = RunTransfers(
            plan.size(), client_,
            [&](const TransferJob& job) {
              Prepare(job, plan[job.position], manifest.At(plan[job.position]),
                      *work[job.position]);
              return std::optional<std::string>();
            },
            pool)) {
      std::rethrow_exception(failure->error);
    }

    std::int64_t total = 0;
    std::vector<FileJob> jobs;
    for (std::size_t f = 0; f < plan.size(); ++f) {
      FileWork& w = *work[f];
      if (w.way == Way::Copied) {
        continue;
      }
      if (w.way == Way::Whole) {
        total += ProgressBytes(manifest.At(plan[f]).entry.Size);
        jobs.push_back(FileJob{f, kWholeFile});
        continue;
      }
      total += w.patch.rangeBytes;
      w.rangesLeft = std::max<std::size_t>(w.patch.ranges.size(), 1);
      w.rangeBytes.assign(w.patch.ranges.size(), 0);
      for (std::size_t r = 0; r < std::max<std::size_t>(w.patch.ranges.size(), 1); ++r) {
        jobs.push_back(FileJob{f, r});
      }
    }
    RunProgress run([this](const std::string& text, double fraction) { Say(text, fraction); },
                    total);
    run.SetLanguage(options_.spanish);
    PlanProgress planProgress(run);

    // The digest blocks of all transfers together stay within what one download alone may
    // hold, so that memory does not grow with the number of transfers.
    const std::size_t sideBySide = std::min(jobs.size(), static_cast<std::size_t>(pool.transfers));
    digestBlocks_ =
        std::max<std::size_t>(2, 2 * kDigestBlocks / std::max<std::size_t>(sideBySide, 1));
    digestBlocks_ = std::min(digestBlocks_, kDigestBlocks);
    const std::optional<FileFailure> failure = RunTransfers(
        jobs.size(), client_,
        [&](const TransferJob& job) -> std::optional<std::string> {
          const FileJob& j = jobs[job.position];
          const integrity::Manifest::Item item = manifest.At(plan[j.file]);
          if (j.range == kWholeFile) {
            return FetchVerified(job, item, j.file, planProgress, work[j.file]->notes);
          }
          return FetchPart(job, item, j, *work[j.file], run, planProgress);
        },
        pool);
    if (failure) {
      if (failure->ending) {
        return Ending(*failure->ending);
      }
      std::rethrow_exception(failure->error);
    }

    std::vector<std::filesystem::path> replaced;
    replaced.reserve(plan.size());
    for (const std::size_t i : plan) {
      const std::string path(manifest.At(i).path);
      const std::filesystem::path finalPath = integrity::ClientFilePath(clientDir_, path);
      // The downloads took a while: the way is looked at again right before the move.
      MakeWayTo(path);
      ClearFileSpot(finalPath, path, false);
      const ReplaceOutcome outcome =
          ReplaceDownloadedFile(WithSuffix(finalPath, kTempSuffix), finalPath, path);
      if (!outcome.replaced) {
        return Ending(outcome.inUseMessage);
      }
      updated_ = true;
      replaced.push_back(finalPath);
    }

    // An antivirus often takes a new file away a moment after it was written; give it that
    // moment, then look at every file moved into place.
    sleep_(options_.settlePause);
    for (const std::filesystem::path& path : replaced) {
      if (!IsExistingFile(path) || IsBlockedNow(path)) {
        throw AvBlockedException(path);
      }
    }
    return std::nullopt;
  }

  // One planned file, from its request to a temporary file whose digest is the listed one (the
  // one place where a file's download, its checks and the checksum-mismatch retry are decided;
  // the pool only schedules it). Nothing when it arrived; the run's ending when it is corrupt
  // twice; throws what would end the run. Its log lines are written together when it ends.
  std::optional<std::string> FetchVerified(const TransferJob& job,
                                           const integrity::Manifest::Item& item, std::size_t key,
                                           PlanProgress& planProgress,
                                           const std::vector<std::string>& notes) {
    const startup::LogGroup logGroup;
    const std::string path(item.path);
    const std::int64_t size = item.entry.Size;
    const std::filesystem::path finalPath = integrity::ClientFilePath(clientDir_, path);
    const std::filesystem::path tmpPath = WithSuffix(finalPath, kTempSuffix);
    const std::string url = startup::FileUrl(base_, path);
    {
      // Files beside one another share folders: one at a time clears and makes them.
      std::lock_guard<std::mutex> hold(wayLock_);
      MakeWayTo(path);
    }
    ClearFileSpot(tmpPath, path + std::string(kTempSuffix), true);
    const BytesCallback onBytes = [&planProgress, &path, key](std::int64_t bytes) {
      planProgress.FileBytes(key, path, bytes);
    };
    DownloadOptions download = download_;
    download.digestBlocks = digestBlocks_;
    download.cancel = &job.cancel;
    download.passBusy = job.passBusy;

    startup::WriteLog(platform::FillHoles(
        texts::kLogFetching,
        {path, platform::FormatGroupedInteger(size),
         platform::FormatGroupedInteger(platform::File::FileSizeOrZero(tmpPath))}));
    for (const std::string& note : notes) {
      startup::WriteLog(note);
    }
    std::optional<platform::Sha256Digest> received;
    try {
      received = DownloadFile(job.client, url, tmpPath, size, onBytes, download);
    } catch (const ServerBusy& busy) {
      startup::WriteLog(platform::FillHoles(
          texts::kLogBusy,
          {std::to_string(busy.Status()),
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(busy.Wait()).count())}));
      throw;
    }
    startup::WriteLog(platform::FillHoles(
        texts::kLogReceived,
        {platform::FormatGroupedInteger(platform::File::FileSizeOrZero(tmpPath))}));
    RequirePresent(size, tmpPath, finalPath);

    if (!ReceivedMatches(received, tmpPath, item.entry.Hash)) {
      startup::WriteLog(texts::kLogHashMismatch);
      Say(texts::kRedownloading.Format(Spanish(), {LastSegment(path)}), 0.0);
      DeleteQuietly(tmpPath);
      // A busy answer here would start the file over with its log lines again: from now on
      // such an answer is one of this download's attempts.
      download.passBusy = false;
      received = DownloadFile(job.client, url, tmpPath, size, onBytes, download);
      RequirePresent(size, tmpPath, finalPath);
      if (!ReceivedMatches(received, tmpPath, item.entry.Hash)) {
        DeleteQuietly(tmpPath);
        return platform::FillHoles(texts::kCorrupt, {path});
      }
    }
    planProgress.FileDone(key, size);
    return std::nullopt;
  }

  // The installed files by content, for the planned files that another installed file already
  // holds: the files found current, and those the previous manifest copy lists where they stand
  // (read as a hint only: a copy counts only when its digest is the one the new manifest names).
  // The "@chunks" lines of the new manifest, when a planned file is large enough for one.
  void LearnInstalledRelease(const integrity::Manifest& manifest,
                             const std::vector<std::size_t>& plan) {
    std::vector<bool> planned(manifest.size(), false);
    bool large = false;
    for (const std::size_t i : plan) {
      planned[i] = true;
      large = large || manifest.At(i).entry.Size >= integrity::kChunkedMinimumSize;
    }
    for (std::size_t i = 0; i < manifest.size(); ++i) {
      if (!planned[i]) {
        const integrity::Manifest::Item item = manifest.At(i);
        installed_.Add(item.entry.Hash, integrity::ClientFilePath(clientDir_, item.path),
                       std::string(item.path));
      }
    }
    try {
      const std::filesystem::path copy = dataDir_ / platform::PathFromUtf8(kManifestName);
      if (IsExistingFile(copy)) {
        if (const std::optional<integrity::Manifest> previous =
                integrity::ParseManifest(platform::ReadAllBytes(copy))) {
          for (const integrity::Manifest::Item item : *previous) {
            if (FoldersOnTheWayAreReal(item.path)) {
              installed_.Add(item.entry.Hash, integrity::ClientFilePath(clientDir_, item.path),
                             std::string(item.path));
            }
          }
        }
      }
    } catch (const platform::IoError&) {
      // No previous copy to learn from: the files are fetched.
    }
    if (large) {
      for (const integrity::ChunkLine& line : integrity::ReadChunkLines(manifest.Source())) {
        chunkLines_.emplace(platform::ToHex(line.file), line);
      }
    }
  }

  // Decides how one planned file is to arrive, and does what needs no transfer of file bytes:
  // a copy of an installed file with the same content, or the preparation of a chunked update
  // (its index fetched, the local chunks written into the temporary file).
  void Prepare(const TransferJob& job, std::size_t planIndex, const integrity::Manifest::Item& item,
               FileWork& w) {
    const std::string path(item.path);
    const std::int64_t size = item.entry.Size;
    const std::filesystem::path finalPath = integrity::ClientFilePath(clientDir_, path);
    const std::filesystem::path tmpPath = WithSuffix(finalPath, kTempSuffix);
    {
      std::lock_guard<std::mutex> hold(wayLock_);
      MakeWayTo(path);
    }
    ClearFileSpot(tmpPath, path + std::string(kTempSuffix), true);
    w.partialBefore = platform::File::FileSizeOrZero(tmpPath);

    if (const std::vector<InstalledFiles::File>* same = installed_.Find(item.entry.Hash)) {
      for (const InstalledFiles::File& source : *same) {
        if (source.path != finalPath && CopyWhenSame(source.path, tmpPath, item.entry.Hash)) {
          startup::WriteLog(platform::FillHoles(
              texts::kLogLocalCopy, {path, platform::FormatGroupedInteger(size), source.name}));
          w.way = Way::Copied;
          return;
        }
      }
    }

    if (size < integrity::kChunkedMinimumSize) {
      return;
    }
    const auto line = chunkLines_.find(platform::FoldCase(item.entry.Hash));
    if (line == chunkLines_.end()) {
      return;
    }
    if (noRanges_) {
      w.notes.push_back(platform::FillHoles(texts::kLogPatchFallback, {texts::kWhyNoRanges}));
      return;
    }
    // The previous version of the file first: its index as kept when it still is the content
    // the index was kept for, otherwise cut again. Then every other installed file whose index
    // is kept.
    std::optional<ChunkSource> previous;
    if (IsExistingFile(finalPath)) {
      if (const auto digest = planDigests_.find(planIndex); digest != planDigests_.end()) {
        previous = ChunkSource::FromIndex(finalPath, KeptIndexPath(dataDir_, digest->second));
      }
      if (!previous) {
        previous = ChunkSource::Cut(finalPath);
      }
    }
    std::vector<const ChunkSource*> sources;
    if (previous) {
      sources.push_back(&*previous);
    }
    for (const std::unique_ptr<ChunkSource>& other : OtherSources()) {
      if (other->Path() != finalPath) {
        sources.push_back(other.get());
      }
    }
    if (sources.empty() && w.partialBefore == 0) {
      return;  // nothing local to build on
    }
    std::int64_t verifiedPrefix = 0;
    // The new content's index is kept as the patch checks it, so that the store need not cut
    // the file again.
    const std::string hex = platform::ToHex(line->second.file);
    const std::filesystem::path keptPath = KeptIndexPath(dataDir_, hex);
    const std::filesystem::path keepingPath = WithSuffix(keptPath, kTempSuffix);
    platform::File keep;
    try {
      platform::CreateFolders(keptPath.parent_path());
      keep = platform::File::CreateWrite(keepingPath, platform::CreateMode::Truncate);
    } catch (const platform::IoError&) {
      keep = platform::File();
    }
    try {
      w.tmp = platform::File::CreateWrite(tmpPath, platform::CreateMode::Update);
      const PatchRequest request = PatchRequestFor(job.client, job.cancel);
      w.patch = PreparePatch(
          request, startup::FileUrl(base_, integrity::ChunkIndexPath(line->second.file)),
          line->second, size, w.tmp, sources, keep.IsOpen() ? &keep : nullptr, verifiedPrefix);
      KeepIndex(keep, keepingPath, keptPath, w.patch.indexKept);
      w.way = Way::Chunked;
      w.notes.push_back(platform::FillHoles(texts::kLogPatchPlan,
                                            {platform::FormatGroupedInteger(w.patch.rangeBytes),
                                             std::to_string(w.patch.ranges.size()),
                                             platform::FormatGroupedInteger(w.patch.localBytes),
                                             platform::FormatGroupedInteger(w.patch.inPlaceBytes),
                                             platform::FormatGroupedInteger(w.patch.indexBytes)}));
    } catch (const ChunkFallback& e) {
      noRanges_ = noRanges_ || e.RangesIgnored();
      w.notes.push_back(platform::FillHoles(texts::kLogPatchFallback, {e.what()}));
      CutBack(w, tmpPath, verifiedPrefix);
      KeepIndex(keep, keepingPath, keptPath, false);
    }
  }

  static void KeepIndex(platform::File& keep, const std::filesystem::path& keepingPath,
                        const std::filesystem::path& keptPath, bool complete) noexcept {
    try {
      if (keep.IsOpen()) {
        keep.Close();
        if (complete) {
          platform::MoveFileReplacing(keepingPath, keptPath);
          return;
        }
      }
    } catch (const std::exception&) {
      keep = platform::File();
    }
    DeleteQuietly(keepingPath);
  }

  // The installed files whose index is kept, read once for all the files patched in this run.
  const std::vector<std::unique_ptr<ChunkSource>>& OtherSources() {
    std::call_once(otherSourcesRead_, [this] {
      std::unordered_set<std::string> seen;
      installed_.ForEach([&](const std::string& hash, const InstalledFiles::File& file) {
        if (!seen.insert(platform::PathToUtf8(file.path)).second) {
          return;
        }
        if (std::optional<ChunkSource> source =
                ChunkSource::FromIndex(file.path, KeptIndexPath(dataDir_, hash))) {
          otherSources_.push_back(std::make_unique<ChunkSource>(std::move(*source)));
        }
      });
    });
    return otherSources_;
  }

  PatchRequest PatchRequestFor(platform::HttpClient& client, const platform::Cancellation& cancel) {
    PatchRequest request;
    request.client = &client;
    request.cancel = &cancel;
    request.headersLimit = download_.headersLimit;
    request.idleLimit = download_.idleLimit;
    return request;
  }

  // Before the whole download the temporary file keeps only what that download may resume
  // from: its first bytes that are known to be right.
  static void CutBack(FileWork& w, const std::filesystem::path& tmpPath, std::int64_t prefix) {
    if (prefix == kTemporaryUntouched) {
      try {
        w.tmp.Close();
      } catch (const platform::IoError&) {
        w.tmp = platform::File();
      }
      return;
    }
    try {
      if (!w.tmp.IsOpen() && prefix > 0) {
        w.tmp = platform::File::CreateWrite(tmpPath, platform::CreateMode::Update);
      }
      if (w.tmp.IsOpen() && prefix > 0) {
        w.tmp.SetSize(prefix);
      }
      w.tmp.Close();
    } catch (const platform::IoError&) {
      w.tmp = platform::File();
      prefix = 0;
    }
    if (prefix <= 0) {
      DeleteQuietly(tmpPath);
    }
  }

  // One range of a chunked file; the transfer that ends the file's last range finishes it: the
  // assembled file is checked, or fetched whole when anything went wrong.
  std::optional<std::string> FetchPart(const TransferJob& job,
                                       const integrity::Manifest::Item& item, const FileJob& j,
                                       FileWork& w, RunProgress& run, PlanProgress& planProgress) {
    const std::string path(item.path);
    if (!w.failed && j.range < w.patch.ranges.size()) {
      try {
        FetchRange(
            PatchRequestFor(job.client, job.cancel), startup::FileUrl(base_, path), item.entry.Size,
            w.patch.ranges[j.range], w.tmp,
            [&](std::int64_t bytes) {
              std::int64_t sum = 0;
              {
                std::lock_guard<std::mutex> hold(w.lock);
                w.rangeBytes[j.range] = bytes;
                for (const std::int64_t b : w.rangeBytes) {
                  sum += b;
                }
              }
              planProgress.FileBytes(j.file, path, sum);
            },
            job.passBusy, sleep_);
      } catch (const ChunkFallback& e) {
        noRanges_ = noRanges_ || e.RangesIgnored();
        w.Fail(e.what());
      }
    }
    if (--w.rangesLeft != 0) {
      return std::nullopt;
    }

    const std::filesystem::path finalPath = integrity::ClientFilePath(clientDir_, path);
    const std::filesystem::path tmpPath = WithSuffix(finalPath, kTempSuffix);
    const std::int64_t size = item.entry.Size;
    if (!w.failed) {
      w.tmp.SetSize(size);
      const bool right =
          platform::EqualsIgnoreCase(platform::ToHex(DigestOf(w.tmp)), item.entry.Hash);
      w.tmp.Close();
      if (right) {
        const startup::LogGroup logGroup;
        startup::WriteLog(platform::FillHoles(texts::kLogFetching,
                                              {path, platform::FormatGroupedInteger(size),
                                               platform::FormatGroupedInteger(w.partialBefore)}));
        for (const std::string& note : w.notes) {
          startup::WriteLog(note);
        }
        startup::WriteLog(platform::FillHoles(
            texts::kLogReceived,
            {platform::FormatGroupedInteger(platform::File::FileSizeOrZero(tmpPath))}));
        RequirePresent(size, tmpPath, finalPath);
        planProgress.FileDone(j.file, w.patch.rangeBytes);
        return std::nullopt;
      }
      w.Fail(std::string(texts::kWhyBadAssembly));
      w.patch.verifiedPrefix = 0;
    }
    w.notes.push_back(platform::FillHoles(texts::kLogPatchFallback, {w.Reason()}));
    CutBack(w, tmpPath, w.patch.verifiedPrefix);
    run.AdjustTotal(ProgressBytes(size) - w.patch.rangeBytes);
    return FetchVerified(job, item, j.file, planProgress, w.notes);
  }

  // The run's progress reports, one at a time whichever transfer makes them.
  void Say(const std::string& text, double fraction) {
    if (progress_) {
      std::lock_guard<std::mutex> hold(reportLock_);
      progress_(text, fraction);
    }
  }

  // Every folder above the manifest path is a real folder, reached through real folders only.
  // A link on the way makes the file out of date, so that the download phase puts a real
  // folder and file in its place. Each folder is looked at once per plan: nothing in the run
  // changes the client folder before the plan is complete, and only the plan asks here.
  bool FoldersOnTheWayAreReal(std::string_view manifestPath) {
    std::filesystem::path at = clientDir_;
    std::size_t start = 0;
    for (auto slash = manifestPath.find('/'); slash != std::string_view::npos;
         slash = manifestPath.find('/', start)) {
      at /= platform::PathFromUtf8(manifestPath.substr(start, slash - start));
      start = slash + 1;
      const std::string folder(manifestPath.substr(0, slash));
      {
        std::lock_guard<std::mutex> hold(realFoldersLock_);
        if (realFolders_.count(folder) != 0) {
          continue;
        }
      }
      if (KindAt(at) != Kind::Folder) {
        return false;
      }
      std::lock_guard<std::mutex> hold(realFoldersLock_);
      realFolders_.insert(folder);
    }
    return true;
  }

  // Every folder above the manifest path becomes a real folder inside the client folder: a
  // link on the way is removed (never followed), and a file, or anything else that is not a
  // folder, stands where the manifest needs a folder and is removed as well. Missing folders
  // are created.
  void MakeWayTo(std::string_view manifestPath) {
    platform::CreateFolders(clientDir_);
    std::filesystem::path folder = clientDir_;
    std::size_t start = 0;
    for (auto slash = manifestPath.find('/'); slash != std::string_view::npos;
         slash = manifestPath.find('/', start)) {
      folder /= platform::PathFromUtf8(manifestPath.substr(start, slash - start));
      start = slash + 1;
      const Kind kind = KindAt(folder);
      if (kind == Kind::Folder) {
        continue;
      }
      if (kind != Kind::Nothing) {
        RemoveObstacle(folder, manifestPath.substr(0, slash), kind);
      }
      platform::CreateFolders(folder);
    }
  }

  // A link or a folder where a file is to be written or moved is removed: the file must never
  // land beyond a link, and a folder would refuse the move for ever. For the temporary file, a
  // second name of the same file (a hard link) goes too, since the resume would append to it.
  void ClearFileSpot(const std::filesystem::path& path, std::string_view relative, bool temporary) {
    const Kind kind = KindAt(path);
    std::error_code ec;
    if (kind == Kind::Link || kind == Kind::Folder ||
        (temporary && kind == Kind::File && platform::HardLinkCount(path, ec) > 1 && !ec)) {
      RemoveObstacle(path, relative, kind);
    }
  }

  // Best effort, except for a link: one that stays would be followed by the next step, so the
  // run ends there instead.
  static void RemoveObstacle(const std::filesystem::path& path, std::string_view relative,
                             Kind kind) {
    startup::WriteLog(platform::FillHoles(texts::kLogObstacleRemoved, {relative}));
    if (kind == Kind::Link) {
      if (!platform::RemoveLink(path) || platform::IsLink(path)) {
        throw platform::IoError("cannot remove the link " + platform::PathToUtf8(path));
      }
    } else if (kind == Kind::Folder) {
      RemoveTreeWithoutFollowing(path);
    } else {
      DeleteQuietly(path);
    }
  }

  // The digest taken while receiving when there is one; otherwise (a file accepted as it was,
  // a last attempt that was cut) the file is read.
  static bool ReceivedMatches(const std::optional<platform::Sha256Digest>& received,
                              const std::filesystem::path& tmpPath, std::string_view hash) {
    return platform::EqualsIgnoreCase(
        received ? platform::ToHex(*received) : integrity::HashFile(tmpPath), hash);
  }

  static void RequirePresent(std::int64_t size, const std::filesystem::path& tmpPath,
                             const std::filesystem::path& finalPath) {
    if (size > 0 && !IsExistingFile(tmpPath)) {
      throw AvBlockedException(finalPath);
    }
  }

  // Every file below the client folder that the manifest does not list is removed, apart from
  // the tolerated top folders; a letter-case twin of a listed file that is a second file is
  // unlisted, as the check judges it. Leftover temporary files go too. Folders stay. Linked
  // folders are not entered, so nothing outside the client folder is ever touched.
  void CleanUp(const integrity::Manifest& manifest) {
    std::error_code ec;
    if (platform::KindOf(clientDir_, platform::LinkAtEnd::Follow, ec) !=
        platform::EntryKind::Folder) {
      return;
    }
    // Each file is judged and removed as the walk meets it, so the walk keeps nothing however
    // many files the folder holds. Removing the entry just listed leaves the rest of the
    // listing as it was on both targets.
    // A linked folder is passed over: it may lead out of the client folder.
    ThrowIfListingFailed(platform::WalkFolder(
        clientDir_, platform::LinkRule::PassOverFolderLinks,
        [&](const platform::FolderEntry& entry) {
          if (entry.depth == 0 && integrity::IsToleratedTopFolder(entry.relative)) {
            return platform::WalkStep::Skip;  // nothing below "setup" or "records" is touched
          }
          if (entry.folder) {
            return platform::WalkStep::Continue;
          }
          if (platform::EndsWithIgnoreCase(entry.relative, kTempSuffix)) {
            DeleteQuietly(entry.path);
          } else if (!integrity::IsListedFile(clientDir_, entry.path, entry.relative, manifest)) {
            std::error_code removeError;
            if (platform::RemoveEntry(entry.path, removeError) && !removeError) {
              updated_ = true;
            }
          }
          return platform::WalkStep::Continue;
        }));
  }

  void ThrowIfListingFailed(const std::error_code& ec) const {
    if (ec) {
      throw platform::IoError(
          "cannot list the client folder " + platform::PathToUtf8(clientDir_) + ": " + ec.message(),
          ec.value());
    }
  }

  // Both copies are written in full under temporary names first. The old signature copy is
  // then removed before the manifest copy is replaced, and the new signature copy is renamed
  // into place last: a run cut short between these steps leaves a manifest without signature,
  // which the local check reads as an unfinished update, never a signature that belongs to
  // another manifest.
  // Under a list of signing keys the signature copy is the named signatures, and the list goes
  // in with the manifest copy (before its signatures), so that the local check proves the copy
  // under the list it was accepted with; the legacy copy goes, so that it never stands beside a
  // manifest it does not sign.
  void StoreManifest(platform::ByteView manifestBytes, const SignedManifest& signedManifest) {
    const bool named = keys_.inForce.has_value();
    const std::filesystem::path manifestPath = dataDir_ / platform::PathFromUtf8(kManifestName);
    const std::filesystem::path legacyPath = dataDir_ / platform::PathFromUtf8(kSignatureName);
    const std::filesystem::path signaturePath =
        named ? integrity::KeySignaturesPathBeside(legacyPath) : legacyPath;
    const std::filesystem::path otherPath =
        named ? legacyPath : integrity::KeySignaturesPathBeside(legacyPath);
    const std::filesystem::path manifestTemp = WithSuffix(manifestPath, kTempSuffix);
    const std::filesystem::path signatureTemp = WithSuffix(signaturePath, kTempSuffix);
    try {
      WriteDurably(manifestTemp, manifestBytes);
      WriteDurably(signatureTemp,
                   platform::AsBytes(named ? integrity::NamedSignaturesText(*signedManifest.named)
                                           : platform::Base64Encode(signedManifest.signature)));
      for (const std::filesystem::path& old : {signaturePath, otherPath}) {
        std::error_code ec;
        platform::RemoveEntry(old, ec);
        if (ec) {
          throw platform::IoError(
              "cannot replace " + platform::PathToUtf8(old) + ": " + ec.message(), ec.value());
        }
      }
      platform::MoveFileReplacing(manifestTemp, manifestPath);
      if (keys_.offeredAccepted) {
        integrity::StoreKeyList(dataDir_, *keys_.inForce);
      }
      platform::MoveFileReplacing(signatureTemp, signaturePath);
    } catch (...) {
      DeleteQuietly(manifestTemp);
      DeleteQuietly(signatureTemp);
      throw;
    }
  }

  static void WriteDurably(const std::filesystem::path& path, platform::ByteView bytes) {
    platform::File file = platform::File::CreateWrite(path, platform::CreateMode::Truncate);
    file.Write(bytes);
    file.Flush();
    file.Close();
  }

  const std::string base_;
  const std::filesystem::path& dataDir_;
  const std::filesystem::path& clientDir_;
  const ProgressCallback& progress_;
  const RunOptions& options_;
  const platform::Sleeper sleep_;
  platform::HttpClient client_;  // one for the whole run, released with it
  DownloadOptions download_;
  bool updated_ = false;
  std::size_t digestBlocks_ = kDigestBlocks;  // for each of the transfers side by side
  std::mutex wayLock_;                        // MakeWayTo while files are fetched side by side
  std::mutex reportLock_;                     // progress_ is called by one transfer at a time
  integrity::KeyListChoice keys_;             // the list in force for this run
  InstalledFiles installed_;                  // the installed release by content
  // The "@chunks" lines of the new manifest by file digest (lower-case hex).
  std::unordered_map<std::string, integrity::ChunkLine> chunkLines_;
  // Once the server answered a range with the whole file, no file is patched in this run.
  std::atomic<bool> noRanges_{false};
  // The digests the plan found for the planned files that are there, by manifest position.
  std::unordered_map<std::size_t, std::string> planDigests_;
  std::once_flag otherSourcesRead_;
  std::vector<std::unique_ptr<ChunkSource>> otherSources_;
  // Folders (as listed) already seen to be real folders while planning; the plan's workers
  // share it.
  std::mutex realFoldersLock_;
  std::unordered_set<std::string> realFolders_;
};

std::string_view YesNo(bool value) { return value ? texts::kLogTrue : texts::kLogFalse; }

// The name an antivirus block is recorded under: the blocked file's name without the suffix of
// a temporary file, or "?" for an error that names no file.
std::string BlockedName(const std::exception& e) {
  const auto* blocked = dynamic_cast<const AvBlockedException*>(&e);
  if (blocked == nullptr) {
    return std::string(texts::kUnknownBlockedName);
  }
  std::string name = platform::PathToUtf8(blocked->FilePath().filename());
  if (platform::EndsWithIgnoreCase(name, kTempSuffix)) {
    name.resize(name.size() - kTempSuffix.size());
  }
  return name;
}

Result FailedRun(std::string_view typeName, std::string_view message) {
  startup::WriteLog(platform::FillHoles(texts::kLogException, {typeName, message}));
  return Result{platform::FillHoles(texts::kRunError, {typeName}), false, false};
}

}  // namespace

Result RunAsync(std::string_view baseUrl, const std::filesystem::path& dataDir,
                const std::filesystem::path& clientDir, const ProgressCallback& progress,
                const RunOptions& options) {
  UpdateRun run(baseUrl, dataDir, clientDir, progress, options);
  return run.Execute();
}

Result Run(std::string_view baseUrl, const std::filesystem::path& dataDir,
           const std::filesystem::path& clientDir, const ProgressCallback& progress,
           const RunOptions& options) {
  startup::SetLogFolder(dataDir);
  startup::WriteLog(platform::FillHoles(texts::kLogRunStart, {baseUrl}));
  try {
    Result result = RunAsync(baseUrl, dataDir, clientDir, progress, options);
    startup::WriteLog(platform::FillHoles(
        texts::kLogResult, {YesNo(result.Ok), YesNo(result.Updated), result.Message}));
    return result;
  } catch (const std::exception& e) {
    if (IsAvBlock(e)) {
      NoteAvBlock(BlockedName(e), platform::ErrorTypeName(e));
      return Result{AvBlockedMessage(LastBlockedFile()), false, false};
    }
    if (const auto* missing = dynamic_cast<const MissingOnServerError*>(&e)) {
      FailedRun(platform::ErrorTypeName(e), e.what());
      return Result{platform::FillHoles(texts::kMissingOnServer, {missing->Url()}), false, false};
    }
    return FailedRun(platform::ErrorTypeName(e), e.what());
  } catch (...) {
    return FailedRun("Exception", "unknown error");
  }
}

}  // namespace morvane::updater
