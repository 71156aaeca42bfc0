#include "integrity/parallel_hash.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/storage.h"

namespace morvane::integrity {
namespace {

// Results the workers may run ahead of the one being applied, per worker: enough to keep every
// worker busy while one large file holds the line, and that a run of small files rarely makes
// anyone wait for anyone. A slot is a digest and a handle, so this stays a few kilobytes.
constexpr std::size_t kSlotsPerWorker = 32;

class OrderedPool {
 public:
  OrderedPool(std::size_t count, int workers, const HashJob& job)
      : count_(count),
        job_(job),
        slots_(static_cast<std::size_t>(std::max(workers, 1)) * kSlotsPerWorker) {
    for (int i = 1; i < workers; ++i) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (...) {
        break;  // no more threads: the ones there (and the caller) do the work
      }
    }
  }

  ~OrderedPool() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    space_.notify_all();
    for (std::thread& t : threads_) {
      t.join();
    }
  }

  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;

  // Waits for item `index` (the next in order), doing jobs itself meanwhile, and hands its
  // slot over. Throws what the item's job threw.
  HashedFile Take(std::size_t index, std::span<std::uint8_t> buffer) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      Slot& slot = slots_[index % slots_.size()];
      if (slot.done) {
        slot.done = false;
        HashedFile result = std::move(slot.result);
        const std::exception_ptr error = std::exchange(slot.error, nullptr);
        applied_ = index + 1;
        if (workersWaiting_ > 0) {
          space_.notify_all();
        }
        hold.unlock();
        if (error) {
          std::rethrow_exception(error);
        }
        return result;
      }
      if (Claimable()) {
        RunClaimed(hold, buffer);
        continue;
      }
      callerWaiting_ = true;
      ready_.wait(hold);
      callerWaiting_ = false;
    }
  }

 private:
  struct Slot {
    bool done = false;
    HashedFile result;
    std::exception_ptr error;
  };

  bool Claimable() const { return !stop_ && next_ < count_ && next_ < applied_ + slots_.size(); }

  // Runs the next job outside the lock and files its result. Called and returns with the lock.
  void RunClaimed(std::unique_lock<std::mutex>& hold, std::span<std::uint8_t> buffer) {
    const std::size_t index = next_++;
    hold.unlock();
    HashedFile result;
    std::exception_ptr error;
    try {
      job_(index, buffer, result);
    } catch (...) {
      error = std::current_exception();
    }
    hold.lock();
    Slot& slot = slots_[index % slots_.size()];
    slot.result = std::move(result);
    slot.error = error;
    slot.done = true;
    if (callerWaiting_ && index == applied_) {
      ready_.notify_one();
    }
  }

  void Work() {
    std::optional<HashBuffer> buffer;
    try {
      buffer.emplace();
    } catch (...) {
      return;  // no memory for a buffer: the others do the work
    }
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      while (!stop_ && next_ < count_ && !Claimable()) {
        ++workersWaiting_;
        space_.wait(hold);
        --workersWaiting_;
      }
      if (stop_ || next_ >= count_) {
        return;
      }
      RunClaimed(hold, buffer->Span());
    }
  }

  const std::size_t count_;
  const HashJob& job_;
  std::mutex lock_;
  std::condition_variable ready_;  // the caller waits for its item here
  std::condition_variable space_;  // workers wait here while they are too far ahead
  std::vector<Slot> slots_;        // item i lives in slot i % size while it waits
  std::size_t next_ = 0;           // the next item to start
  std::size_t applied_ = 0;        // items below this one have been handed over
  bool stop_ = false;
  bool callerWaiting_ = false;
  int workersWaiting_ = 0;
  std::vector<std::thread> threads_;  // last member: they start once the rest is ready
};

}  // namespace

int HashWorkerCount(std::optional<bool> seekPenalty, int processors) {
  if (seekPenalty.value_or(false)) {
    return 1;
  }
  return std::clamp(processors, 1, kMaxHashWorkers);
}

namespace {
std::atomic<int> g_workersOverride{0};
}  // namespace

int HashWorkersFor(const std::filesystem::path& folder) {
  if (const int forced = g_workersOverride.load(); forced > 0) {
    return std::min(forced, kMaxHashWorkers);
  }
  return HashWorkerCount(platform::HasSeekPenalty(folder), platform::UsableProcessors());
}

void OverrideHashWorkers(int workers) { g_workersOverride = workers; }

platform::Sha256Digest HashOpenFile(platform::File& file, std::span<std::uint8_t> buffer) {
  platform::Sha256 digest;
  while (const std::size_t got = file.Read(buffer)) {
    digest.Update(platform::ByteView(buffer.data(), got));
  }
  return digest.Final();
}

void HashInOrder(std::size_t count, int workers, const HashJob& job, const HashApply& apply) {
  if (count == 0) {
    return;
  }
  HashBuffer buffer;
  OrderedPool pool(count,
                   static_cast<int>(std::min<std::size_t>(
                       static_cast<std::size_t>(std::max(workers, 1)), count)),
                   job);
  for (std::size_t i = 0; i < count; ++i) {
    HashedFile result = pool.Take(i, buffer.Span());
    if (!apply(i, result)) {
      return;
    }
  }
}

}  // namespace morvane::integrity
