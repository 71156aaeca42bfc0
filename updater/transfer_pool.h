// The download phase's scheduler: the files of a plan are fetched several at once, each worker
// on an HTTP client of its own whose kept-alive connection carries one file after another. The
// pool decides what a failure means for the others, so that a run with many transfers ends as
// the same run with one transfer would:
// - a file that fails stops every file after it in the plan; those before it go on, since one
//   of them failing too is what one transfer at a time would have reported first;
// - an antivirus block stops every transfer at once; stopped files keep their temporary files
//   for the next run to resume;
// - an answer 429 or 503 with Retry-After (ServerBusy) is no failure: the pool halves its
//   transfers, the worker waits what the server asked for (at most 60 s) holding its place so
//   that nothing new starts meanwhile, and the file is asked for again; a run of finished files
//   lets the pool grow back. A file answered busy too often is fetched like any other answer.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/http.h"

namespace morvane::updater {

// Busy answers one file may be waited for before the next one counts as an attempt.
inline constexpr int kMaxBusyAnswers = 8;

// How one file ended when it did not end well: a message the run ends with (a corrupt
// download), or the error that would have left the run.
struct FileFailure {
  std::optional<std::string> ending;
  std::exception_ptr error;
};

struct TransferJob {
  std::size_t position;  // in the plan, 0 first
  platform::HttpClient& client;
  const platform::Cancellation& cancel;  // cancelled when the pool stops this file
  bool passBusy;                         // hand ServerBusy back instead of retrying it
};

// One file from start to verified temporary file: nothing when it arrived; the run's ending
// otherwise, or an exception.
using TransferFunction = std::function<std::optional<std::string>(const TransferJob& job)>;

struct TransferPoolOptions {
  int transfers = 1;        // at most this many files at once, each on its own connection
  platform::Sleeper sleep;  // the waits that busy answers ask for; empty: SleepMs
  // Makes a worker's client. The first worker uses `firstClient`.
  std::function<std::unique_ptr<platform::HttpClient>()> makeClient;
};

// Runs `transfer` for positions 0 to count - 1 and returns the failure to report: the one of
// the earliest position among the files that failed, nothing when every file arrived. Returns
// only once every worker has ended.
std::optional<FileFailure> RunTransfers(std::size_t count, platform::HttpClient& firstClient,
                                        const TransferFunction& transfer,
                                        const TransferPoolOptions& options);

}  // namespace morvane::updater
