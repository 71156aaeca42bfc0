// Times the chunker that builds chunk indexes (content-defined cuts and a SHA-256 of every
// chunk) on 512 MiB of pseudo-random bytes in memory, one core, against SHA-256 of the same
// bytes in the same pieces: the chunker cannot be faster than the hashing it includes, so the
// ratio says what the cutting costs on top. The rounds alternate and the best of each counts.
// Also prints the chunk and section sizes the format gives on such content and the index bytes
// per GB of it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "integrity/chunk_index.h"
#include "platform/bytes.h"
#include "platform/sha256.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kBytes = std::size_t{512} << 20;
constexpr std::size_t kPiece = 256 * 1024;  // what the publisher reads at a time
constexpr int kRounds = 5;

std::vector<std::uint8_t> MakeData() {
  std::vector<std::uint8_t> data(kBytes);
  std::uint64_t state = 0x123456789ABCDEFull;
  for (std::size_t i = 0; i < data.size(); i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    for (std::size_t k = 0; k < 8; ++k) {
      data[i + k] = static_cast<std::uint8_t>(state >> (8 * k));
    }
  }
  return data;
}

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

}  // namespace

int main() {
  using morvane::integrity::Chunker;
  const std::vector<std::uint8_t> data = MakeData();
  double bestHash = 1e9;
  double bestChunk = 1e9;
  std::size_t chunks = 0;
  std::size_t sections = 0;
  std::uint32_t smallest = ~std::uint32_t{0};
  std::uint32_t largest = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    morvane::platform::Sha256 hash;
    for (std::size_t at = 0; at < data.size(); at += kPiece) {
      hash.Update(morvane::platform::ByteView(data).subspan(at, kPiece));
    }
    volatile std::uint8_t sink = hash.Final()[0];
    (void)sink;
    bestHash = std::min(bestHash, Seconds(start));

    chunks = sections = 0;
    start = Clock::now();
    Chunker chunker([&](const Chunker::Cut& cut) {
      ++chunks;
      sections += cut.endsSection ? 1 : 0;
      smallest = std::min(smallest, cut.chunk.length);
      largest = std::max(largest, cut.chunk.length);
    });
    for (std::size_t at = 0; at < data.size(); at += kPiece) {
      chunker.Feed(morvane::platform::ByteView(data).subspan(at, kPiece));
    }
    chunker.Finish();
    bestChunk = std::min(bestChunk, Seconds(start));
  }
  const double mb = static_cast<double>(kBytes) / 1e6;
  const double indexBytes = static_cast<double>(morvane::integrity::kChunkHeaderBytes +
                                                sections * morvane::integrity::kSectionEntryBytes +
                                                chunks * morvane::integrity::kChunkEntryBytes);
  std::printf("SHA-256 alone        %8.0f MB/s\n", mb / bestHash);
  std::printf("chunker (cuts + SHA) %8.0f MB/s  (%.2f x the time of SHA-256 alone)\n",
              mb / bestChunk, bestChunk / bestHash);
  std::printf("chunks %zu, mean %.0f B, smallest %u B, largest %u B\n", chunks,
              static_cast<double>(kBytes) / static_cast<double>(chunks), smallest, largest);
  std::printf("sections %zu, mean %.1f chunks, %.0f KiB\n", sections,
              static_cast<double>(chunks) / static_cast<double>(sections),
              static_cast<double>(kBytes) / static_cast<double>(sections) / 1024.0);
  std::printf("index %.0f B, %.2f MB per GB of content\n", indexBytes,
              indexBytes / (static_cast<double>(kBytes) / 1e9) / 1e6);
  return 0;
}
