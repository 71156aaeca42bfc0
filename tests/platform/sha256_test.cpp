#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace morvane::platform {
namespace {

std::string HexOf(ByteView data) {
  const auto d = Sha256Of(data);
  return ToHex(d);
}

TEST(Sha256, KnownVectors) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // One million 'a': the long-message vector of FIPS 180-2.
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HexOf(AsBytes(c.input)), c.digest) << c.input.substr(0, 16);
  }
}

TEST(Sha256, OneMebibyteInUnevenChunks) {
  // Bytes that differ along the buffer, so a lost, repeated or reordered chunk changes the
  // digest (the expected value comes from an independent implementation).
  Bytes data(std::size_t{1} << 20);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 8));
  }
  const char* expected = "9db4a8a9870d047e38e3bfdbff90cefbf1747a4b2ca96e054a54c4f3cc843c48";
  EXPECT_EQ(HexOf(data), expected);

  Sha256 hash;
  const ByteView all(data);
  std::size_t pos = 0;
  std::size_t step = 1;
  while (pos < all.size()) {
    const std::size_t n = std::min(step, all.size() - pos);
    hash.Update(all.subspan(pos, n));
    pos += n;
    step = step * 3 + 1;  // 1, 4, 13, 40, ... meets the 64-byte blocks at every offset
    if (step > 70000) {
      step = 7;
    }
  }
  hash.Update({});  // an empty piece changes nothing
  EXPECT_EQ(ToHex(hash.Final()), expected);
}

TEST(Sha256, FinalEndsTheObject) {
  Sha256 hash;
  hash.Update(AsBytes("abc"));
  (void)hash.Final();
  EXPECT_THROW(hash.Update(AsBytes("x")), std::exception);
  EXPECT_THROW((void)hash.Final(), std::exception);
}

// Reset after Final, part-way through a digest, and twice in a row: each time the next digest
// is that of the bytes fed after it only.
TEST(Sha256, ResetStartsANewDigest) {
  Sha256 hash;
  hash.Update(AsBytes("abc"));
  const Sha256Digest abc = hash.Final();
  EXPECT_EQ(abc, Sha256Of(AsBytes("abc")));
  hash.Reset();
  hash.Update(AsBytes("abc"));
  EXPECT_EQ(hash.Final(), abc);

  hash.Reset();
  hash.Update(AsBytes("left over from an abandoned digest"));
  hash.Reset();
  hash.Reset();
  hash.Update(AsBytes("ab"));
  hash.Update(AsBytes("c"));
  EXPECT_EQ(hash.Final(), abc);

  hash.Reset();
  EXPECT_EQ(ToHex(hash.Final()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256, ToHexIsLowerCase) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(ToHex(bytes), "000fa0ff");
  EXPECT_EQ(ToHex({}), "");
}

}  // namespace
}  // namespace morvane::platform
