/*
 * Turns byte counts into status messages with sizes, a smoothed speed and the time left. Samples
 * reach RunProgress::Sample through FileProgress, which adds a fixed base, or through
 * PlanProgress, which sums the files in flight. Sample updates the speed before it decides whether
 * to report, so throttled samples still feed the average. PlanProgress takes its own lock before
 * that of RunProgress.
 */
#include "updater/progress.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/clock.h"
#include "platform/number_format_decimal.h"
#include "platform/text.h"
#include "updater/updater_texts.h"

namespace morvane::updater {
namespace {

constexpr double kBytesPerMegabyte = 1048576.0;
constexpr double kBytesPerKilobyte = 1024.0;
constexpr double kSampleSpacingSeconds = 0.5;
constexpr double kReportSpacingSeconds = 0.25;
constexpr double kNewSampleWeight = 0.3;
constexpr double kMaxRemainingSeconds = 86400.0;

constexpr std::int64_t kTicksPerSecond = 10000000;  // 100-nanosecond units
constexpr std::int64_t kTicksPerMinute = 60 * kTicksPerSecond;
constexpr std::int64_t kTicksPerHour = 60 * kTicksPerMinute;

// `value` with exactly `decimals` (0 or 1) decimals, rounded to nearest with halves away from
// zero, and the user's decimal separator. std::to_chars rounds the exact binary value
// correctly but settles exact halves towards even; such a half is nudged one step away from
// zero first so that 1.25 becomes 1.3, as the regional number formatting writes it.
std::string FormatFixed(double value, int decimals) {
  const double scale = decimals == 0 ? 1.0 : 10.0;
  const double scaled = value * scale;
  // fma gives the rounding error of value * scale, so zero means the half is real. 1.25 gives
  // exactly 12.5 and is nudged; 0.15 gives 1.5 only by rounding and is left to to_chars, which
  // writes 0.1.
  if (std::isfinite(scaled) && std::fma(value, scale, -scaled) == 0.0 &&
      std::fabs(scaled - std::trunc(scaled)) == 0.5) {
    value = std::nextafter(value, value > 0 ? std::numeric_limits<double>::infinity()
                                            : -std::numeric_limits<double>::infinity());
  }
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, decimals);
  std::string digits(buffer, result.ec == std::errc() ? result.ptr : buffer);
  if (decimals == 0) {
    return digits;
  }
  const auto point = digits.find('.');
  if (point != std::string::npos) {
    digits.replace(point, 1, platform::UserDecimalSeparator());
  }
  return digits;
}

std::string_view LastSegment(std::string_view manifestPath) {
  const auto slash = manifestPath.rfind('/');
  return slash == std::string_view::npos ? manifestPath : manifestPath.substr(slash + 1);
}

}  // namespace

RunProgress::RunProgress(ProgressCallback callback, std::int64_t totalBytes)
    : RunProgress(std::move(callback), totalBytes, &platform::TickCountMs) {}

// tick_ is declared before startMs_, so the clock is already set when the start time is read from
// it; the two members must keep that order.
RunProgress::RunProgress(ProgressCallback callback, std::int64_t totalBytes, TickSource tick)
    : callback_(std::move(callback)),
      tick_(std::move(tick)),
      startMs_(tick_()),
      totalBytes_(totalBytes) {}

double RunProgress::ElapsedSeconds() const {
  return static_cast<double>(tick_() - startMs_) / 1000.0;
}

void RunProgress::Sample(std::string_view manifestPath, std::int64_t done) {
  std::string message;
  double fraction = 0.0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const double t = ElapsedSeconds();

    // The first sample only sets the baseline, so bytes on disk before it do not count as speed.
    if (lastSampleBytes_ < 0) {
      lastSampleBytes_ = done;
      lastSampleTime_ = t;
    } else if (t - lastSampleTime_ >= kSampleSpacingSeconds) {
      // A file started again from zero makes done drop; that counts as no transfer at all.
      double instant = static_cast<double>(done - lastSampleBytes_) / (t - lastSampleTime_);
      if (instant < 0) {
        instant = 0;
      }
      // With no speed yet the instant rate is taken whole, later it is blended: 4 MB/s followed by
      // an instant 2 MB/s gives 0.3 * 2 + 0.7 * 4 = 3.4 MB/s.
      speed_ = speed_ <= 0 ? instant : kNewSampleWeight * instant + (1 - kNewSampleWeight) * speed_;
      lastSampleBytes_ = done;
      lastSampleTime_ = t;
    }

    // A negative lastReportTime_ means nothing was reported yet, so the first sample goes through,
    // as does one that reaches the total.
    if (lastReportTime_ >= 0 && t - lastReportTime_ < kReportSpacingSeconds && done < totalBytes_) {
      return;
    }
    lastReportTime_ = t;

    fraction = totalBytes_ < 1 ? 0.0 : static_cast<double>(done) / static_cast<double>(totalBytes_);

    const bool spanish = spanish_ && spanish_();
    const std::string_view name = LastSegment(manifestPath);
    const std::string doneText = FormatSize(done);
    const std::string totalText = FormatSize(totalBytes_);
    if (speed_ > 0) {
      message = texts::kDownloadingWithRate.Format(
          spanish, {name, doneText, totalText, FormatSpeed(speed_),
                    FormatRemaining(static_cast<double>(totalBytes_ - done) / speed_, spanish)});
    } else {
      message = texts::kDownloading.Format(spanish, {name, doneText, totalText});
    }
  }
  // Delivered after the lock is released, so the callback may call TotalBytes or AdjustTotal
  // without a deadlock.
  if (callback_) {
    callback_(message, fraction);
  }
}

FileProgress::FileProgress(RunProgress& run, std::string manifestPath, std::int64_t baseBytes)
    : run_(&run), manifestPath_(std::move(manifestPath)), baseBytes_(baseBytes) {}

void FileProgress::operator()(std::int64_t fileBytes) const {
  run_->Sample(manifestPath_, baseBytes_ + fileBytes);
}

void PlanProgress::FileBytes(std::size_t key, std::string_view manifestPath,
                             std::int64_t fileBytes) {
  // Held through Sample and so through the callback, which keeps reports in sample order; the
  // callback must not call back into this object.
  std::lock_guard<std::mutex> guard(lock_);
  std::int64_t& known = files_[key];
  // Only the change is added: a file going from 300 to 500 bytes adds 200, and one restarted from
  // zero takes its old bytes off. A new key starts at 0.
  inFlight_ += fileBytes - known;
  known = fileBytes;
  run_.Sample(manifestPath, completed_ + inFlight_);
}

void PlanProgress::FileDone(std::size_t key, std::int64_t listedSize) {
  std::lock_guard<std::mutex> guard(lock_);
  // The in-flight bytes leave before the listed size is added, so the file is not counted twice.
  // Nothing is reported here; the new sum shows in the next sample.
  if (const auto it = files_.find(key); it != files_.end()) {
    inFlight_ -= it->second;
    files_.erase(it);
  }
  completed_ += ProgressBytes(listedSize);
}

std::string FormatSize(std::int64_t bytes) {
  return platform::FillHoles(texts::kMegabytes,
                             {FormatFixed(static_cast<double>(bytes) / kBytesPerMegabyte, 1)});
}

std::string FormatSpeed(double bytesPerSecond) {
  const double megabytes = bytesPerSecond / kBytesPerMegabyte;
  if (megabytes >= 1) {
    return platform::FillHoles(texts::kMegabytesPerSecond, {FormatFixed(megabytes, 1)});
  }
  return platform::FillHoles(texts::kKilobytesPerSecond,
                             {FormatFixed(bytesPerSecond / kBytesPerKilobyte, 0)});
}

std::string FormatRemaining(double seconds, bool spanish) {
  // Checked before the cast to an integer, which is undefined for NaN and for values out of range.
  // The time is negative when more than the total is done.
  if (std::isnan(seconds) || std::isinf(seconds) || seconds < 0 || seconds > kMaxRemainingSeconds) {
    return {};
  }
  const auto ticks = static_cast<std::int64_t>(seconds * static_cast<double>(kTicksPerSecond));
  // Fractions are cut, not rounded: 125.9 seconds give 2 minutes and 5 seconds.
  const std::int64_t minutesPart = ticks / kTicksPerMinute % 60;
  const std::int64_t secondsPart = ticks / kTicksPerSecond % 60;
  if (ticks >= kTicksPerHour) {
    return texts::kHoursMinutesLeft.Format(
        spanish, {std::to_string(ticks / kTicksPerHour), std::to_string(minutesPart)});
  }
  if (ticks >= kTicksPerMinute) {
    return texts::kMinutesSecondsLeft.Format(
        spanish, {std::to_string(minutesPart), std::to_string(secondsPart)});
  }
  return texts::kSecondsLeft.Format(spanish, {std::to_string(secondsPart)});
}

}  // namespace morvane::updater
