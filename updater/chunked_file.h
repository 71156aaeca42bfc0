// The chunked update of one large file: from the signed "@chunks" line to the file's index on
// the server (its top first, then only the lists of the sections that are not local as a whole),
// the chunks found in the temporary file already, copied from the previous version, or left to
// fetch in a few byte ranges; then each range fetched and written chunk by chunk at its offset.
// Every piece of the index is checked against the digest that names it, and every chunk against
// its list before it is written, so no unsigned byte decides what the file becomes. Whatever
// goes wrong ends in ChunkFallback, and the caller fetches the file whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "integrity/chunk_index.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/http.h"
#include "platform/sha256.h"
#include "updater/local_sources.h"

namespace morvane::updater {

// Missing chunks this close to one another are fetched in one range, the bytes between them
// too: a request costs more than a few kilobytes.
inline constexpr std::uint64_t kRangeGapBytes = 16 * 1024;
// The longest range asked at once, so that a large change is fetched over several transfers and
// a cut costs little.
inline constexpr std::uint64_t kMaxRangeBytes = 4 * 1024 * 1024;
// Attempts of one range before the file is fetched whole.
inline constexpr int kRangeAttempts = 3;

// Why a file is fetched whole after all: the log line's reason, and whether the server answered
// a range with the whole file (it is then asked for no range again in this run).
class ChunkFallback : public std::runtime_error {
 public:
  explicit ChunkFallback(const std::string& reason, bool rangesIgnored = false)
      : std::runtime_error(reason), rangesIgnored_(rangesIgnored) {}
  bool RangesIgnored() const noexcept { return rangesIgnored_; }

 private:
  bool rangesIgnored_;
};

// One stretch of a range: a chunk to fetch and check, or bytes between chunks that are skipped.
struct RangePiece {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  bool fetch = false;
  platform::Sha256Digest digest{};  // of a chunk to fetch
};

// "Range: bytes=first-(end - 1)" of the file.
struct ChunkRange {
  std::uint64_t first = 0;
  std::uint64_t end = 0;  // one past the last byte
  std::vector<RangePiece> pieces;
  std::uint64_t Bytes() const { return end - first; }
};

struct PatchPlan {
  std::vector<ChunkRange> ranges;   // in file order
  std::int64_t rangeBytes = 0;      // what the ranges fetch
  std::int64_t indexBytes = 0;      // the top and the lists fetched while preparing
  std::int64_t localBytes = 0;      // copied from the previous version
  std::int64_t inPlaceBytes = 0;    // already right in the temporary file
  std::int64_t verifiedPrefix = 0;  // the first bytes of the temporary file known to be right
  bool indexKept = false;           // the whole index of the new content went to `keep`
};

struct PatchRequest {
  platform::HttpClient* client = nullptr;
  const platform::Cancellation* cancel = nullptr;
  std::chrono::milliseconds headersLimit{std::chrono::minutes(30)};
  std::chrono::milliseconds idleLimit{std::chrono::seconds(60)};
};

// Prepares the temporary file `tmp` (open for update) to become the file of `size` bytes that
// `line` names, its index at `indexUrl`: the top and the needed lists are fetched and checked,
// what is found locally (already in place in `tmp`, or in `sources`, the previous version of
// the file first) is written, and the ranges left to fetch are returned. Throws
// ChunkFallback for every reason to fetch the file whole, the half rule included (index and
// ranges together above half the file); HttpCancelled and write failures pass unchanged.
// `keep`, when given, receives the whole index of the new content as it is checked (the top,
// the lists fetched, the lists of the sections found locally), at its offsets.
// `verifiedPrefix` receives the first bytes of the temporary file known to be right, however
// the call ends: what a whole download may resume from; kTemporaryUntouched when nothing was
// written into it, so that what it held (an earlier whole download's first part, say) stays.
inline constexpr std::int64_t kTemporaryUntouched = -1;
PatchPlan PreparePatch(const PatchRequest& request, const std::string& indexUrl,
                       const integrity::ChunkLine& line, std::int64_t size, platform::File& tmp,
                       const std::vector<const ChunkSource*>& sources, platform::File* keep,
                       std::int64_t& verifiedPrefix);

// Fetches one range of the file at `url` (`size` bytes in all) into `tmp`, each chunk checked
// and written at its offset; `onChunk` receives the bytes of the range received so far. A cut
// transfer is asked again from the first chunk not yet written, up to kRangeAttempts times.
// Throws ChunkFallback (an answer other than 206 with exactly this Content-Range, a chunk that
// fails its digest, attempts used up), ServerBusy when `passBusy` and the server asks to wait,
// HttpCancelled and write failures unchanged.
void FetchRange(const PatchRequest& request, const std::string& url, std::int64_t size,
                const ChunkRange& range, platform::File& tmp,
                const std::function<void(std::int64_t)>& onChunk, bool passBusy,
                const platform::Sleeper& sleep);

// The digest of everything in the open file, read from its start.
platform::Sha256Digest DigestOf(platform::File& file);

}  // namespace morvane::updater
