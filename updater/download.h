// The resumable download of one client file into its temporary file: open-ended range requests
// to continue a partial file, whole-file downloads once something in between ignores ranges,
// a bounded number of attempts with growing pauses, and a precise error once the file stops
// growing. The content is not checked here; the update run hashes the finished file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/http.h"
#include "platform/sha256.h"

namespace morvane::updater {

// Receives the current size in bytes of the temporary file.
using BytesCallback = std::function<void(std::int64_t)>;

inline constexpr int kMaxDownloadAttempts = 8;
// The largest block written to the temporary file at a time. Each read of the body reaches the
// file (and the progress) at once; the pieces of one read are gathered up to this size.
inline constexpr std::size_t kDownloadBufferBytes = 262144;
// Blocks that may wait for the digest of one download on its own: 2 MiB in all.
inline constexpr std::size_t kDigestBlocks = 8;

// A transfer slower than this on average over `over` ends the attempt as a silent one would: a
// server that trickles a byte a second never trips the idle limit, yet would hold the update
// (and Play) for days.
struct MinimumRate {
  std::int64_t bytesPerSecond = 1024;
  std::chrono::milliseconds over{std::chrono::minutes(2)};
};

struct DownloadOptions {
  platform::Sleeper sleep;  // empty: SleepMs
  // The client's "30 minutes per request" bounds the wait for the response headers only, so
  // that a long transfer is never cut by it.
  std::chrono::milliseconds headersLimit{std::chrono::minutes(30)};
  // A body that delivers nothing for this long is an error of the attempt, retried like a cut.
  std::chrono::milliseconds idleLimit{std::chrono::seconds(60)};
  MinimumRate minimumRate;
  // Optional; cancelling it ends the call with HttpCancelled.
  const platform::Cancellation* cancel = nullptr;
  // An answer 429 or 503 with Retry-After raises ServerBusy at once (no attempt counted, no
  // pause) for the caller to wait; without this it is an error of the attempt like any status.
  bool passBusy = false;
  // Blocks of kDownloadBufferBytes that may wait for the digest while the next one is received
  // (at least 2). Transfers side by side share the memory: each takes fewer.
  std::size_t digestBlocks = kDigestBlocks;
};

// The longest wait a Retry-After may impose on the run.
inline constexpr std::chrono::seconds kMaxBusyWait{60};

// The wait a Retry-After asks for: its delta-seconds, at least 1 s and at most kMaxBusyWait; a
// date or anything unreadable gives 5 s, since this launcher does not judge the server's clock.
std::chrono::milliseconds BusyWait(std::string_view retryAfter);

// Fetches `url` into `tmpPath` until the file holds `expectedSize` bytes (0 or less: after the
// first attempt that ends, whatever arrived). A file already of the expected size is accepted
// without a request. With a positive expected size nothing past it is ever written: an answer
// whose Content-Length says more is refused before its body, and a body that passes the size
// is cut there; either is a failed attempt. Throws:
// - IoError "Download stalled at ..." after four attempts in a row without growth, or
//   "Download failed after 8 attempts ..." when a ninth would start;
// - AvBlockedException(tmpPath) when writing fails with an antivirus code or the file vanished
//   right after being written in full;
// - HttpCancelled, unchanged, when the headers limit passes or the request is cancelled.
// The temporary file is never deleted on failure: a later call resumes it.
//
// Returns the SHA-256 of the finished file when the last attempt's copy ended normally: it is
// fed on a thread of its own with the blocks as they are written, after the bytes a resumed
// file kept (read back first), and the file is open without sharing meanwhile, so nobody else
// wrote to it. Nothing when the file was accepted without a request or the last attempt was
// cut: the caller reads the file instead. However the call ends, that thread has ended.
std::optional<platform::Sha256Digest> DownloadFile(
    platform::HttpClient& client, const std::string& url, const std::filesystem::path& tmpPath,
    std::int64_t expectedSize, const BytesCallback& onBytes, const DownloadOptions& options = {});

// The pause before attempt n + 1 after `stallCount` attempts in a row without growth:
// min(2 * stallCount + 1, 8) seconds.
std::chrono::milliseconds RetryPause(int stallCount);

}  // namespace morvane::updater
