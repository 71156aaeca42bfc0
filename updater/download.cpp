#include "updater/download.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/clock.h"
#include "platform/decimal.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/number_format.h"
#include "platform/text.h"
#include "startup/update_log.h"
#include "updater/av_block.h"
#include "updater/digest_pipe.h"
#include "updater/http_status_error.h"
#include "updater/updater_texts.h"

namespace morvane::updater {
namespace {

// Attempts in a row without growth after which the call gives up.
constexpr int kMaxStalls = 4;
constexpr int kStatusNotSatisfiable = 416;
constexpr int kStatusPartialContent = 206;
constexpr int kStatusTooManyRequests = 429;
constexpr int kStatusUnavailable = 503;
constexpr std::chrono::seconds kUnreadableBusyWait{5};

// One line of an attempt: the first hole of every such line is the attempt's number.
void LogAttempt(std::string_view line, int attempt, std::string_view detail = {}) {
  startup::WriteLog(platform::FillHoles(line, {std::to_string(attempt), detail}));
}

void DeleteQuietly(const std::filesystem::path& path) noexcept {
  std::error_code ec;
  platform::RemoveEntry(path, ec);
}

// Known to be gone. A path whose state cannot be read is not counted as gone.
bool Vanished(const std::filesystem::path& path) noexcept {
  std::error_code ec;
  return platform::KindOf(path, platform::LinkAtEnd::Refuse, ec) == platform::EntryKind::Missing &&
         !ec;
}

[[noreturn]] void ThrowStalled(std::int64_t size, std::int64_t expected) {
  throw platform::IoError(platform::FillHoles(
      texts::kDownloadStalled, {platform::FormatGroupedInteger(size),
                                platform::FormatGroupedInteger(expected), texts::kDownloadAdvice}));
}

[[noreturn]] void ThrowFailed(std::int64_t size, std::int64_t expected) {
  throw platform::IoError(platform::FillHoles(
      texts::kDownloadFailed,
      {std::to_string(kMaxDownloadAttempts), platform::FormatGroupedInteger(size),
       platform::FormatGroupedInteger(expected), texts::kDownloadAdvice}));
}

// An attempt given up by the download itself; the attempt's log line says why.
class AttemptRefused final : public platform::IoError {
 public:
  explicit AttemptRefused(std::string logLine)
      : platform::IoError(logLine), logLine_(std::move(logLine)) {}
  const std::string& LogLine() const noexcept { return logLine_; }

 private:
  std::string logLine_;
};

// One attempt's receiving end: judges the status, opens the temporary file when there is a
// body to keep, and writes the body as it arrives. The digest is taken on the pipe's thread
// from the very blocks that are written, so the file is not read again for it.
class TempFileSink final : public platform::HttpSink {
 public:
  TempFileSink(const std::string& url, const std::filesystem::path& tmp, std::int64_t partial,
               std::int64_t expected, int attempt, bool& resumeAllowed,
               const BytesCallback& onBytes, const DownloadOptions& options)
      : passBusy_(options.passBusy),
        digestBlocks_(std::max<std::size_t>(options.digestBlocks, 2)),
        url_(url),
        tmp_(tmp),
        partial_(partial),
        expected_(expected),
        attempt_(attempt),
        resumeAllowed_(resumeAllowed),
        onBytes_(onBytes),
        minimumRate_(options.minimumRate) {}

  bool OnResponse(const platform::HttpResponse& response) override {
    if (response.status == kStatusNotSatisfiable) {
      notSatisfiable_ = true;
      return false;
    }
    if (passBusy_ && !response.retryAfterText.empty() &&
        (response.status == kStatusTooManyRequests || response.status == kStatusUnavailable)) {
      throw ServerBusy(response.status, url_, BusyWait(response.retryAfterText));
    }
    if (MissingOnServerError::IsMissingStatus(response.status)) {
      throw MissingOnServerError(response.status, url_);
    }
    if (response.status < 200 || response.status > 299) {
      throw HttpStatusError(response.status, url_);
    }
    std::int64_t start = 0;
    if (partial_ > 0) {
      if (response.status == kStatusPartialContent && response.contentRange &&
          response.contentRange->start == partial_) {
        start = partial_;
      } else {
        resumeAllowed_ = false;
        LogAttempt(texts::kLogRangeIgnored, attempt_, std::to_string(response.status));
      }
    }
    // Refused before the file is touched: a partial file that was to be resumed stays as it was.
    if (expected_ > 0 && response.contentLength && *response.contentLength > expected_ - start) {
      throw AttemptRefused(platform::FillHoles(
          texts::kLogLengthOverListed,
          {std::to_string(attempt_), platform::FormatGroupedInteger(*response.contentLength),
           platform::FormatGroupedInteger(expected_ - start)}));
    }
    file_ = platform::File::CreateWrite(
        tmp_, start > 0 ? platform::CreateMode::Append : platform::CreateMode::Truncate);
    written_ = start;
    rateFrom_ = platform::TickCountMs();
    rateBytes_ = 0;
    pipe_.emplace(kDownloadBufferBytes, digestBlocks_);
    if (start > 0) {
      // The kept bytes go into the digest first, read through the handle that now keeps every
      // other writer out.
      for (;;) {
        const std::size_t got = file_.Read(pipe_->Buffer());
        if (got == 0) {
          break;
        }
        pipe_->Submit(got);
      }
    }
    return true;
  }

  // The pieces of one read are gathered into a block of the pipe; a full block, or the end of
  // the read, goes to the file (see OnReadEnd).
  void OnBody(platform::ByteView chunk) override {
    JudgeRate(chunk.size());
    bool overListed = false;
    if (expected_ > 0) {
      const std::int64_t room = expected_ - written_ - static_cast<std::int64_t>(gathered_);
      if (static_cast<std::int64_t>(chunk.size()) > room) {
        // What fits is kept, so that a right file followed by junk is still the right file; not
        // one byte past the listed size reaches the disk.
        chunk = chunk.first(static_cast<std::size_t>(std::max<std::int64_t>(room, 0)));
        overListed = true;
      }
    }
    while (!chunk.empty()) {
      if (block_.empty()) {
        block_ = pipe_->Buffer();
      }
      const std::size_t n = std::min(chunk.size(), block_.size() - gathered_);
      std::memcpy(block_.data() + gathered_, chunk.data(), n);
      gathered_ += n;
      chunk = chunk.subspan(n);
      if (gathered_ == block_.size()) {
        WriteBlock();
      }
    }
    if (overListed) {
      throw AttemptRefused(platform::FillHoles(
          texts::kLogBodyOverListed,
          {std::to_string(attempt_), platform::FormatGroupedInteger(expected_)}));
    }
  }

  // Each read goes to the file as it comes, so that a transfer cut at any moment leaves
  // everything received on disk for the next attempt, and progress moves with the bytes.
  void OnReadEnd() override {
    if (gathered_ > 0) {
      WriteBlock();
    }
  }

  // After a normal end of the body: the file is complete and closed, and the digest of
  // everything in it is known once the pipe has caught up.
  void Finish() {
    if (!file_.IsOpen()) {
      return;
    }
    OnReadEnd();
    file_.Close();
    digest_ = pipe_->Finish();
  }

  // The digest of everything in the file, once Finish has written and closed it; nothing when
  // no body was kept.
  const std::optional<platform::Sha256Digest>& Digest() const noexcept { return digest_; }

  // After a failed attempt: keeps what arrived before the failure, so that the next attempt
  // resumes from there, and closes the file; the pipe's thread ends with the sink. A failure
  // here changes nothing about the attempt: the size test that follows sees what reached the
  // disk.
  void FinishAfterFailure() noexcept {
    try {
      if (file_.IsOpen()) {
        OnReadEnd();
        file_.Close();
      }
    } catch (...) {
      file_ = platform::File();
    }
  }

  bool NotSatisfiable() const noexcept { return notSatisfiable_; }
  std::int64_t Written() const noexcept { return written_; }

 private:
  // Averaged over whole windows of `over`: a burst followed by a long trickle ends in the window
  // where the trickle starts to dominate, and a transfer that starts slowly gets a full window.
  void JudgeRate(std::size_t arrived) {
    rateBytes_ += static_cast<std::int64_t>(arrived);
    const std::int64_t window = minimumRate_.over.count();
    if (minimumRate_.bytesPerSecond <= 0 || window <= 0) {
      return;
    }
    const std::int64_t elapsed = platform::TickCountMs() - rateFrom_;
    if (elapsed < window) {
      return;
    }
    if (rateBytes_ * 1000 < minimumRate_.bytesPerSecond * elapsed) {
      throw AttemptRefused(platform::FillHoles(
          texts::kLogTooSlow,
          {std::to_string(attempt_), platform::FormatGroupedInteger(rateBytes_),
           std::to_string(elapsed / 1000), std::to_string(minimumRate_.bytesPerSecond)}));
    }
    rateFrom_ += elapsed;
    rateBytes_ = 0;
  }

  void WriteBlock() {
    const platform::ByteView block(block_.data(), gathered_);
    // Whatever happens to the write, these bytes are not offered to it a second time: a write
    // that failed half-way must not be followed by the whole block again.
    gathered_ = 0;
    block_ = {};
    file_.Write(block);
    pipe_->Submit(block.size());
    written_ += static_cast<std::int64_t>(block.size());
    if (onBytes_) {
      onBytes_(written_);
    }
  }

  bool passBusy_;
  std::size_t digestBlocks_;
  const std::string& url_;
  const std::filesystem::path& tmp_;
  std::int64_t partial_;
  std::int64_t expected_;
  int attempt_;
  bool& resumeAllowed_;
  const BytesCallback& onBytes_;
  const MinimumRate& minimumRate_;
  std::int64_t rateFrom_ = 0;   // tick at the start of the current rate window
  std::int64_t rateBytes_ = 0;  // body bytes received since then

  platform::File file_;             // opened without sharing by CreateWrite
  std::optional<DigestPipe> pipe_;  // fed with every byte in the file while it is open
  std::span<std::uint8_t> block_;   // the pipe buffer being gathered into, empty when none
  std::size_t gathered_ = 0;
  std::optional<platform::Sha256Digest> digest_;
  std::int64_t written_ = 0;
  bool notSatisfiable_ = false;
};

}  // namespace

std::chrono::milliseconds BusyWait(std::string_view retryAfter) {
  const std::optional<std::uint64_t> seconds = platform::ParseDigits(
      platform::Trim(retryAfter), kMaxBusyWait.count(), platform::Overflow::Clamp);
  if (!seconds) {
    return kUnreadableBusyWait;
  }
  return std::chrono::seconds(std::max<std::uint64_t>(*seconds, 1));
}

std::chrono::milliseconds RetryPause(int stallCount) {
  return std::chrono::seconds(std::min(2 * stallCount + 1, 8));
}

std::optional<platform::Sha256Digest> DownloadFile(
    platform::HttpClient& client, const std::string& url, const std::filesystem::path& tmpPath,
    std::int64_t expectedSize, const BytesCallback& onBytes, const DownloadOptions& options) {
  const platform::Sleeper sleep = platform::SleeperOrSystem(options.sleep);
  bool resumeAllowed = true;
  std::int64_t bestSize = 0;
  int stallCount = 0;

  for (int attempt = 1;; ++attempt) {
    std::int64_t partial = platform::File::FileSizeOrZero(tmpPath);
    if (expectedSize > 0) {
      if (partial == expectedSize) {
        return std::nullopt;
      }
      if (partial > expectedSize) {
        DeleteQuietly(tmpPath);
        partial = 0;
      }
    }
    if (!resumeAllowed && partial > 0) {
      DeleteQuietly(tmpPath);
      partial = 0;
    }
    if (attempt > kMaxDownloadAttempts) {
      ThrowFailed(partial, expectedSize);
    }

    platform::HttpRequest request;
    request.url = url;
    if (resumeAllowed && partial > 0) {
      request.rangeFrom = partial;
    }
    request.headersLimit = options.headersLimit;
    request.idleLimit = options.idleLimit;
    request.cancel = options.cancel;

    TempFileSink sink(url, tmpPath, partial, expectedSize, attempt, resumeAllowed, onBytes,
                      options);
    bool copyEnded = false;
    std::optional<platform::Sha256Digest> digest;
    try {
      client.Get(request, sink);
      if (sink.NotSatisfiable()) {
        DeleteQuietly(tmpPath);
        LogAttempt(texts::kLogNotSatisfiable, attempt, std::to_string(kStatusNotSatisfiable));
        continue;  // at once: no pause, no stall counting, no size line
      }
      sink.Finish();
      digest = sink.Digest();
      copyEnded = true;
    } catch (const platform::HttpCancelled&) {
      sink.FinishAfterFailure();
      throw;
    } catch (const ServerBusy&) {
      sink.FinishAfterFailure();
      throw;
    } catch (const MissingOnServerError& e) {
      sink.FinishAfterFailure();
      LogAttempt(texts::kLogMissingOnServer, attempt, std::to_string(e.Status()));
      throw;
    } catch (const std::exception& e) {
      sink.FinishAfterFailure();
      if (IsAvBlock(e)) {
        std::throw_with_nested(AvBlockedException(tmpPath));
      }
      if (const auto* refused = dynamic_cast<const AttemptRefused*>(&e)) {
        startup::WriteLog(refused->LogLine());
      } else {
        LogAttempt(texts::kLogCut, attempt, platform::ErrorTypeName(e));
      }
    }

    if (copyEnded && expectedSize > 0 && sink.Written() >= expectedSize && Vanished(tmpPath)) {
      throw AvBlockedException(tmpPath);  // removed right after being written in full
    }
    const std::int64_t size = platform::File::FileSizeOrZero(tmpPath);
    startup::WriteLog(
        platform::FillHoles(resumeAllowed ? texts::kLogAttemptSize : texts::kLogAttemptSizeNoResume,
                            {std::to_string(attempt), platform::FormatGroupedInteger(size),
                             platform::FormatGroupedInteger(expectedSize)}));
    if (expectedSize < 1 || size >= expectedSize) {
      return digest;
    }
    if (size > bestSize) {
      bestSize = size;
      stallCount = 0;
    } else {
      ++stallCount;
    }
    if (stallCount >= kMaxStalls) {
      ThrowStalled(size, expectedSize);
    }
    if (onBytes) {
      onBytes(size);
    }
    sleep(RetryPause(stallCount));
  }
}

}  // namespace morvane::updater
