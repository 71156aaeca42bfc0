// Hashing many files side by side while their results are taken strictly in order: a small
// pool of workers, each with its own read buffer, never more than a fixed number of results
// ahead of the one the caller waits for, so memory stays the same whatever the number of
// files, and the caller sees the files one by one in its own order, as a single loop would
// show them. Every message and every "first failure" therefore stays what the loop gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "platform/file.h"
#include "platform/sha256.h"

namespace morvane::integrity {

// The read buffer of every worker: large enough that the digest, not the system calls, sets
// the pace (a read of this size costs a small fraction of hashing it), and small enough that
// eight workers reading large files stay within a few megabytes, and that what a read copied
// in is still in the processor's cache when the digest reads it.
inline constexpr std::size_t kHashBufferBytes = std::size_t{256} * 1024;

// Where a read buffer starts. The system copies cached file pages into it, and that copy is
// most of a check's system time: into a buffer 16 bytes past a boundary (what the plain
// allocator gives at this size) the copy runs unaligned and takes about a third more system
// time than into one on a cache-line boundary. A page boundary is one, and it keeps each
// cached page within one page of the buffer.
inline constexpr std::size_t kHashBufferAlignment = 4096;

// A read buffer that is not filled with zeros first: pages a small file never reaches are
// never touched, so they cost no memory.
class HashBuffer {
 public:
  HashBuffer()
      : bytes_(static_cast<std::uint8_t*>(
            ::operator new (kHashBufferBytes, std::align_val_t{kHashBufferAlignment}))) {}
  std::span<std::uint8_t> Span() { return {bytes_.get(), kHashBufferBytes}; }

 private:
  struct Free {
    void operator()(std::uint8_t* bytes) const {
      ::operator delete (bytes, std::align_val_t{kHashBufferAlignment});
    }
  };
  std::unique_ptr<std::uint8_t, Free> bytes_;
};

inline constexpr int kMaxHashWorkers = 8;

// What one job learnt about one file.
struct HashedFile {
  bool present = false;  // a file was there and was hashed
  platform::Sha256Digest digest{};
  platform::File file;        // the handle it was read through, when the job kept it open
  platform::FileStamp stamp;  // of `file`, taken before it was read
};

// The workers for hashing files on a drive: one (the calling thread alone) when the drive pays
// for seeks or only one processor is usable, else one per processor up to kMaxHashWorkers. A
// drive that gives no answer counts as one without a seek penalty.
int HashWorkerCount(std::optional<bool> seekPenalty, int processors);
// The same for the drive holding `folder`, asked of the system, unless overridden.
int HashWorkersFor(const std::filesystem::path& folder);
// Makes HashWorkersFor give `workers` whatever the drive; 0 asks the system again. For tests
// that must see both ways on one machine.
void OverrideHashWorkers(int workers);

// The digest of what is left to read of an open file.
platform::Sha256Digest HashOpenFile(platform::File& file, std::span<std::uint8_t> buffer);

// Fills `out` for item `index`, reading through `buffer` (the worker's own). May throw.
using HashJob =
    std::function<void(std::size_t index, std::span<std::uint8_t> buffer, HashedFile& out)>;
// Takes item `index`'s result on the calling thread; false stops the walk.
using HashApply = std::function<bool(std::size_t index, HashedFile& result)>;

// Runs `job` for every index below `count` on `workers` threads (the calling thread being one
// of them) and `apply` on the calling thread for index 0, 1, 2, ... in turn. What a job threw
// is thrown again where its `apply` would have been called. Once `apply` returns false or
// anything is thrown, no further job starts, the running ones are waited for, and results not
// yet applied are dropped (their files closed). With one worker every job runs right before
// its own `apply`, exactly as a plain loop.
void HashInOrder(std::size_t count, int workers, const HashJob& job, const HashApply& apply);

}  // namespace morvane::integrity
