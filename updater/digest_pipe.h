// A SHA-256 taken on a thread of its own, so that a download receives and writes the next bytes
// while the ones before are hashed: the work is about the longer of the two, not their sum.
// The bytes travel in a few fixed buffers that go round between the two threads, so memory stays
// bounded whatever the size of the file, and a receiver that runs ahead waits for a free buffer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/sha256.h"

namespace morvane::updater {

class DigestPipe {
 public:
  // `buffers` buffers of `bufferBytes` each at most, made as they are first needed. Throws what
  // Sha256 throws.
  DigestPipe(std::size_t bufferBytes, std::size_t buffers);
  // Stops the thread without waiting for the bytes still queued: a digest nobody asked for is
  // not worth finishing. Never leaves the thread running.
  ~DigestPipe();
  DigestPipe(const DigestPipe&) = delete;
  DigestPipe& operator=(const DigestPipe&) = delete;

  // The buffer to fill next, `bufferBytes` long; the same one until Submit. Waits while every
  // buffer is queued for hashing. Raises the hashing thread's error, if it had one.
  std::span<std::uint8_t> Buffer();
  // Queues the first `n` bytes of Buffer() for hashing, after everything submitted before. The
  // caller may go on reading them (to write them to a file, say) until its next call of Buffer().
  void Submit(std::size_t n);
  // Waits until everything submitted is hashed and gives the digest; the pipe is spent then.
  // Raises the hashing thread's error, if it had one.
  platform::Sha256Digest Finish();

 private:
  struct Block {
    std::size_t buffer;
    const std::uint8_t* data;
    std::size_t size;
  };

  void Hash();  // the thread's loop; it holds the lock except while it hashes
  void Stop() noexcept;
  // With the lock held:
  void StartThread();  // falls back to HashQueued when no thread can be had
  void HashQueued();   // on the caller's thread, when the hashing thread does not run
  void RethrowError();

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  const std::size_t bufferBytes_;
  const std::size_t bufferCount_;
  platform::Sha256 digest_;  // fed by the thread only, once it runs
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers_;

  std::mutex lock_;
  std::condition_variable queued_;  // to the thread: a block was queued, or stop
  std::condition_variable freed_;   // to the caller: a buffer is free, the queue ran dry, or error
  std::deque<Block> queue_;
  std::vector<std::size_t> free_;
  std::size_t filling_ = kNone;  // the buffer Buffer() hands out, kNone until it is taken
  std::exception_ptr error_;
  bool stop_ = false;
  // Started with the second block, so that a file that fits in one buffer costs no thread.
  std::thread thread_;
};

}  // namespace morvane::updater
