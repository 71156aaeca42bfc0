// The status line of the download phase of an update run: sizes, a smoothed transfer speed and
// the time left, reported at most four times a second (plus the report that reaches the end).
// It knows nothing of HTTP or files; the downloader feeds it the size of the file so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace morvane::updater {

// Receives a status text and a fraction, normally from 0 to 1, on background threads.
using ProgressCallback = std::function<void(const std::string& text, double fraction)>;

// A monotonic clock in milliseconds (TickCountMs in the product).
using TickSource = std::function<std::int64_t()>;

// Asked at every report: true when the player reads Spanish. Empty: English.
using LanguageSource = std::function<bool()>;

// What a listed size adds to totals and to bytes done: non-positive sizes count as 0.
constexpr std::int64_t ProgressBytes(std::int64_t listedSize) noexcept {
  return listedSize > 0 ? listedSize : 0;
}

// One per update run, shared by every file of the run. The stopwatch starts at construction,
// which is when the download phase begins.
class RunProgress {
 public:
  // `totalBytes`: the bytes to fetch, the sum of ProgressBytes over the files fetched whole and
  // of the ranges of the files fetched in part.
  RunProgress(ProgressCallback callback, std::int64_t totalBytes);
  RunProgress(ProgressCallback callback, std::int64_t totalBytes, TickSource tick);
  RunProgress(const RunProgress&) = delete;
  RunProgress& operator=(const RunProgress&) = delete;

  std::int64_t TotalBytes() {
    std::lock_guard<std::mutex> guard(lock_);
    return totalBytes_;
  }
  // A file planned as a few ranges that is fetched whole after all changes what is to fetch.
  void AdjustTotal(std::int64_t delta) {
    std::lock_guard<std::mutex> guard(lock_);
    totalBytes_ += delta;
  }
  // The language of the reports from here on.
  void SetLanguage(LanguageSource spanish) { spanish_ = std::move(spanish); }

  // One progress sample: `done` bytes of the run are on disk, the current file being
  // `manifestPath`. Updates the speed, and reports unless throttled.
  void Sample(std::string_view manifestPath, std::int64_t done);

 private:
  double ElapsedSeconds() const;

  ProgressCallback callback_;
  TickSource tick_;
  LanguageSource spanish_;
  std::int64_t startMs_;
  std::int64_t totalBytes_;

  // Files are fed one at a time; the lock only keeps a careless caller from corrupting the
  // averages. It is not held while the callback runs.
  std::mutex lock_;
  std::int64_t lastSampleBytes_ = -1;
  double lastSampleTime_ = 0.0;
  double speed_ = 0.0;  // bytes per second
  double lastReportTime_ = -1.0;
};

// The downloader's byte callback for one file: each call passes the current size of the
// file's temporary file. Copyable; the RunProgress must outlive every copy.
class FileProgress {
 public:
  // `baseBytes`: ProgressBytes of every file completed earlier in this run.
  FileProgress(RunProgress& run, std::string manifestPath, std::int64_t baseBytes);
  void operator()(std::int64_t fileBytes) const;

 private:
  RunProgress* run_;
  std::string manifestPath_;
  std::int64_t baseBytes_;
};

// The progress of a plan whose files are fetched several at once: bytes done are those of the
// files already verified plus what each file in flight has on disk now, and the file named is
// the one that reported last. Reports go to the RunProgress one at a time, in the order their
// samples were taken, so the throttle and the speed see one sequence. Thread-safe.
class PlanProgress {
 public:
  explicit PlanProgress(RunProgress& run) : run_(run) {}
  PlanProgress(const PlanProgress&) = delete;
  PlanProgress& operator=(const PlanProgress&) = delete;

  // The file with this key (its place in the plan) has `fileBytes` in its temporary file.
  void FileBytes(std::size_t key, std::string_view manifestPath, std::int64_t fileBytes);
  // The file arrived and was verified: it counts ProgressBytes(fetchedSize) from now on (its
  // listed size, or the bytes of its ranges).
  void FileDone(std::size_t key, std::int64_t fetchedSize);

 private:
  RunProgress& run_;
  std::mutex lock_;
  std::int64_t completed_ = 0;
  std::int64_t inFlight_ = 0;  // the sum of files_
  std::map<std::size_t, std::int64_t> files_;
};

// bytes / 1,048,576 with one decimal (rounded, the user's decimal separator) and " MB".
std::string FormatSize(std::int64_t bytes);
// Megabytes per second with one decimal and " MB/s" from 1 MB/s up, otherwise whole
// kilobytes per second and " KB/s".
std::string FormatSpeed(double bytesPerSecond);
// "<h>h <m>m left", "<m>m <s>s left" or "<s>s left" (in Spanish "quedan <h>h <m>m" ...); empty
// for a value that is not a number, infinite, negative or above one day.
std::string FormatRemaining(double seconds, bool spanish = false);

}  // namespace morvane::updater
