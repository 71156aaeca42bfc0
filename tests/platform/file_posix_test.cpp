#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/file.h"
#include "tests/support/fifo_guard_posix.h"
#include "tests/support/test_support.h"

namespace morvane::platform {
namespace {

// A named pipe where a file was expected (in a client folder, say) must not stop the reader
// until some writer comes along.
TEST(File, OpeningANamedPipeForReadingDoesNotWaitForAWriter) {
  test::TempDir tmp;
  test::MakeFifo(tmp / "pipe");
  EXPECT_TRUE(test::EndsWithoutWaitingOnFifos(
      [&] {
        File pipe = File::OpenRead(tmp / "pipe", FileShare::Read);
        std::vector<std::uint8_t> buffer(16);
        EXPECT_EQ(pipe.Read(buffer), 0u) << "nobody writes: it reads as empty";
      },
      {tmp / "pipe"}));
}

// A pipe is no regular file: it is not opened to be read, and looking does not wait either.
TEST(File, OpenRegularTakesANamedPipeForNoFile) {
  test::TempDir tmp;
  test::MakeFifo(tmp / "pipe");
  EXPECT_TRUE(test::EndsWithoutWaitingOnFifos(
      [&] {
        for (const LinkAtEnd link : {LinkAtEnd::Follow, LinkAtEnd::Refuse}) {
          EXPECT_FALSE(File::OpenRegular(tmp / "pipe", FileShare::Read, link).IsOpen());
        }
      },
      {tmp / "pipe"}));
}

}  // namespace
}  // namespace morvane::platform
