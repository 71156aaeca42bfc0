/*
 * Runs a numbered plan of transfers on several threads and keeps the failure of the earliest file
 * seen to fail. Workers share one Pool: each takes the lowest waiting position, transfers it
 * without the lock, then records the result under the lock and wakes the others. A busy server
 * lowers the number of files allowed at once, and finished files raise it again. The calling
 * thread is a worker too, and the outcome is read after the other threads have joined.
 */
#include "updater/transfer_pool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "updater/av_block.h"
#include "updater/http_status_error.h"

namespace morvane::updater {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

class Pool {
 public:
  Pool(std::size_t count, const TransferFunction& transfer, const TransferPoolOptions& options)
      : count_(count),
        transfer_(transfer),
        sleep_(platform::SleeperOrSystem(options.sleep)),
        transfers_(std::max(1, options.transfers)),
        allowed_(transfers_) {}

  // One worker: takes the earliest file not yet started until there is none to take.
  void Work(platform::HttpClient& client) noexcept {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
      // With nothing to take, a worker still waits while another file is running, since a busy
      // answer can put that file back in the queue.
      changed_.wait(lock, [&] { return stopAll_ || (HasWork() && active_ < allowed_) || Idle(); });
      if (stopAll_ || !HasWork()) {
        changed_.notify_all();
        return;
      }
      const std::size_t position = Take();
      ++active_;
      platform::Cancellation cancel;
      // This points to a local, so the entry is erased under the lock before the loop turn ends;
      // Fail uses it under the same lock.
      running_[position] = &cancel;
      const bool passBusy = busyAnswers_[position] < kMaxBusyAnswers;
      lock.unlock();

      std::optional<FileFailure> failure;
      std::optional<std::chrono::milliseconds> busyWait;
      try {
        if (std::optional<std::string> ending =
                transfer_(TransferJob{position, client, cancel, passBusy})) {
          failure = FileFailure{std::move(ending), nullptr};
        }
      } catch (const ServerBusy& busy) {
        busyWait = busy.Wait();
      } catch (...) {
        failure = FileFailure{std::nullopt, std::current_exception()};
      }

      lock.lock();
      running_.erase(position);
      // The outcome of a cancelled file is dropped. If file 5 is blocked and file 2 is cancelled
      // for it, the error of file 2 would otherwise replace the real cause, being earlier in the
      // plan.
      const bool stoppedHere = cancel.CancelRequested();
      if (busyWait && !stoppedHere) {
        ++busyAnswers_[position];
        calmFiles_ = 0;
        // Repeated busy answers take 8 places to 4, 2 and then 1. At 4, four files must finish
        // without a busy answer before a fifth place opens.
        allowed_ = std::max(1, allowed_ / 2);
        // The place stays taken through the wait, so that the pool really slows down.
        lock.unlock();
        sleep_(*busyWait);
        lock.lock();
        again_.push(position);
      } else if (failure && !stoppedHere) {
        Fail(position, std::move(*failure));
      } else if (!failure && !busyWait && ++calmFiles_ >= allowed_ && allowed_ < transfers_) {
        ++allowed_;
        calmFiles_ = 0;
      }
      --active_;
      changed_.notify_all();
    }
  }

  std::optional<FileFailure> Outcome() {
    if (failedAt_ == kNone) {
      return std::nullopt;
    }
    return std::move(failure_);
  }

 private:
  bool HasWork() const {
    return (!again_.empty() && again_.top() < failedAt_) || (next_ < count_ && next_ < failedAt_);
  }
  // Nothing to take, and nobody running who might hand a file back.
  bool Idle() const { return !HasWork() && active_ == 0; }

  std::size_t Take() {
    // Takes the lower of the two candidates, which HasWork has shown to be below failedAt_: with 3
    // handed back and next_ at 7, file 3 goes first.
    if (!again_.empty() && (next_ >= count_ || again_.top() < next_)) {
      const std::size_t position = again_.top();
      again_.pop();
      return position;
    }
    return next_++;
  }

  void Fail(std::size_t position, FileFailure failure) {
    // Earlier files go on after an ordinary failure, and if one of them fails too it replaces the
    // failure kept so far.
    if (position < failedAt_) {
      failedAt_ = position;
      failure_ = std::move(failure);
    }
    bool blocked = false;
    if (failure_.error) {
      try {
        std::rethrow_exception(failure_.error);
      } catch (const std::exception& e) {
        blocked = IsAvBlock(e);
      } catch (...) {
      }
    }
    // What comes later in the plan would never have started one file at a time.
    for (auto& [at, cancel] : running_) {
      if (blocked || at > failedAt_) {
        cancel->Cancel();
      }
    }
    stopAll_ = stopAll_ || blocked;
  }

  const std::size_t count_;
  const TransferFunction& transfer_;
  const platform::Sleeper sleep_;
  const int transfers_;

  std::mutex lock_;
  std::condition_variable changed_;
  std::size_t next_ = 0;
  std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> again_;
  std::map<std::size_t, int> busyAnswers_;
  std::map<std::size_t, platform::Cancellation*> running_;
  int active_ = 0;
  int allowed_;
  int calmFiles_ = 0;
  bool stopAll_ = false;
  std::size_t failedAt_ = kNone;
  FileFailure failure_;
};

}  // namespace

std::optional<FileFailure> RunTransfers(std::size_t count, platform::HttpClient& firstClient,
                                        const TransferFunction& transfer,
                                        const TransferPoolOptions& options) {
  // Needed before the subtraction below, which would wrap around for an empty plan.
  if (count == 0) {
    return std::nullopt;
  }
  Pool pool(count, transfer, options);
  // The calling thread takes one place: 4 transfers and 2 files need one extra thread.
  const std::size_t extra =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(1, options.transfers)), count) - 1;
  std::vector<std::thread> workers;
  workers.reserve(extra);
  for (std::size_t i = 0; i < extra; ++i) {
    try {
      workers.emplace_back([&pool, &options] {
        // A worker whose client cannot be made simply takes no file: the others carry the plan.
        std::unique_ptr<platform::HttpClient> client;
        try {
          client =
              options.makeClient ? options.makeClient() : std::make_unique<platform::HttpClient>();
        } catch (...) {
          return;
        }
        pool.Work(*client);
      });
    } catch (...) {
      break;  // no thread to be had: fewer transfers
    }
  }
  // Work is noexcept, so the joins below are reached and no worker outlives the pool it refers to.
  pool.Work(firstClient);
  for (std::thread& worker : workers) {
    worker.join();
  }
  return pool.Outcome();
}

}  // namespace morvane::updater
