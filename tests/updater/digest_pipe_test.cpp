#include "updater/digest_pipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/sha256.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"

namespace morvane::updater {
namespace {

// Threads of this process now (Linux only: the entries of /proc/self/task). A thread that has
// just been joined may stay listed for a moment, so a count that is expected to fall is read
// again for a while.
std::size_t LiveThreads(std::size_t expected = 0) {
  std::size_t count = 0;
  for (int tries = 0; tries < 100; ++tries) {
    count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
      ++count;
    }
    if (count <= expected) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return count;
}

// Fills the next buffer of the pipe with `bytes`. What was there is scribbled over first, so
// that a buffer handed out while its bytes still wait for the digest spoils the digest.
void Feed(DigestPipe& pipe, std::string_view bytes) {
  const std::span<std::uint8_t> buffer = pipe.Buffer();
  ASSERT_LE(bytes.size(), buffer.size());
  std::memset(buffer.data(), 0xEE, buffer.size());
  std::memcpy(buffer.data(), bytes.data(), bytes.size());
  pipe.Submit(bytes.size());
}

TEST(DigestPipeTest, TheDigestCoversEveryBlockInOrder) {
  struct Row {
    const char* name;
    std::size_t bufferBytes;
    std::size_t buffers;
    std::vector<std::size_t> blocks;
  };
  std::vector<std::size_t> full(200, 64);
  std::vector<std::size_t> mixed;
  for (std::size_t i = 0; i < 300; ++i) mixed.push_back(1 + (i * 37) % 100);
  const std::vector<Row> rows = {
      {"nothing", 64, 2, {}},
      {"one block, hashed without the thread", 64, 2, {40}},
      {"two buffers going round", 64, 2, full},
      {"blocks of every size", 100, 3, mixed},
      {"empty submits in between", 64, 4, {64, 0, 10, 0, 0, 64}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::size_t total = 0;
    for (const std::size_t n : row.blocks) total += n;
    const std::string data = test::MakeBody(total);
    DigestPipe pipe(row.bufferBytes, row.buffers);
    std::size_t at = 0;
    for (const std::size_t n : row.blocks) {
      Feed(pipe, std::string_view(data).substr(at, n));
      at += n;
    }
    EXPECT_EQ(pipe.Finish(), platform::Sha256Of(platform::AsBytes(data)));
  }
}

// A download that fails half-way drops its pipe with blocks still queued: the thread stops
// there, and nothing of the pipe is touched afterwards (AddressSanitizer watches that).
TEST(DigestPipeTest, GoingAwayMidStreamEndsTheThread) {
  const std::size_t before = test::kWindows ? 0 : LiveThreads();
  {
    DigestPipe pipe(std::size_t{1} << 20, 4);
    const std::string block = test::MakeBody(std::size_t{1} << 20);
    for (int i = 0; i < 4; ++i) {
      Feed(pipe, block);
    }
    if (!test::kWindows) {
      EXPECT_EQ(LiveThreads(before + 1), before + 1);
    }
  }
  if (!test::kWindows) {
    EXPECT_EQ(LiveThreads(before), before);
  }
}

}  // namespace
}  // namespace morvane::updater
