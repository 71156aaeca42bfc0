/*
 * Hashes a byte stream in order on a second thread while the caller fills further buffers. Calls
 * alternate between Buffer and Submit and end with one Finish; a buffer's index travels from
 * filling_ to queue_ to free_ and back. lock_ guards all three, and the thread releases it while
 * it hashes.
 */
#include "updater/digest_pipe.h"

#include <algorithm>
#include <utility>

namespace morvane::updater {

// At least two buffers: with one, the second queued block that starts the thread could never
// exist.
DigestPipe::DigestPipe(std::size_t bufferBytes, std::size_t buffers)
    : bufferBytes_(std::max<std::size_t>(bufferBytes, 1)),
      bufferCount_(std::max<std::size_t>(buffers, 2)) {
  buffers_.reserve(bufferCount_);
  // With full capacity reserved, the push_back in Hash, which sits outside its try, never
  // allocates and so cannot throw out of the thread.
  free_.reserve(bufferCount_);
}

DigestPipe::~DigestPipe() { Stop(); }

std::span<std::uint8_t> DigestPipe::Buffer() {
  std::unique_lock<std::mutex> hold(lock_);
  RethrowError();
  if (filling_ == kNone) {
    while (free_.empty() && buffers_.size() == bufferCount_) {
      if (!thread_.joinable()) {
        HashQueued();  // only reached when the thread could not be started
        continue;
      }
      freed_.wait(hold);
      RethrowError();
    }
    if (!free_.empty()) {
      filling_ = free_.back();
      free_.pop_back();
    } else {
      buffers_.emplace_back(new std::uint8_t[bufferBytes_]);
      filling_ = buffers_.size() - 1;
    }
  }
  return {buffers_[filling_].get(), bufferBytes_};
}

void DigestPipe::Submit(std::size_t n) {
  std::unique_lock<std::mutex> hold(lock_);
  RethrowError();
  if (n == 0 || filling_ == kNone) {
    return;
  }
  // The raw pointer lets the thread read without the lock: buffers_ may grow meanwhile, but the
  // arrays it owns do not move.
  queue_.push_back(Block{filling_, buffers_[filling_].get(), n});
  filling_ = kNone;
  if (thread_.joinable()) {
    queued_.notify_one();
  } else if (queue_.size() > 1) {
    StartThread();
  }
}

platform::Sha256Digest DigestPipe::Finish() {
  {
    std::unique_lock<std::mutex> hold(lock_);
    if (thread_.joinable()) {
      // A block leaves the queue only once hashed, so an empty queue means none is still in
      // progress.
      freed_.wait(hold, [this] { return queue_.empty() || error_; });
    }
    RethrowError();
  }
  Stop();
  // Whatever the thread never got: the first block of a file that fitted in it.
  std::unique_lock<std::mutex> hold(lock_);
  HashQueued();
  return digest_.Final();
}

void DigestPipe::Hash() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    queued_.wait(hold, [this] { return stop_ || !queue_.empty(); });
    if (stop_) {
      return;
    }
    const Block block = queue_.front();
    hold.unlock();
    try {
      digest_.Update(platform::ByteView(block.data, block.size));
    } catch (...) {
      hold.lock();
      // The failed block stays queued, so error_ is what releases a waiting caller.
      error_ = std::current_exception();
      freed_.notify_all();
      return;
    }
    hold.lock();
    queue_.pop_front();
    free_.push_back(block.buffer);
    freed_.notify_all();
  }
}

void DigestPipe::StartThread() {
  try {
    thread_ = std::thread([this] { Hash(); });
  } catch (...) {
    // No thread to be had: the caller hashes, as if there were no pipe.
    HashQueued();
  }
}

void DigestPipe::HashQueued() {
  while (!queue_.empty()) {
    const Block block = queue_.front();
    digest_.Update(platform::ByteView(block.data, block.size));
    queue_.pop_front();
    free_.push_back(block.buffer);
  }
}

void DigestPipe::Stop() noexcept {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Set under the lock, or the thread could test stop_ just before, miss the notify and leave
    // join waiting forever.
    stop_ = true;
  }
  queued_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
  // joinable() is false from here on: what is left in the queue goes through HashQueued.
}

void DigestPipe::RethrowError() {
  if (error_) {
    std::rethrow_exception(error_);
  }
}

}  // namespace morvane::updater
