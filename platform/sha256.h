// SHA-256 from the platform: CNG (bcrypt) on Windows, OpenSSL on Linux.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/bytes.h"

namespace morvane::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();  // throws PlatformError when the provider is missing
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(ByteView data);
  Sha256Digest Final();  // the object cannot be updated afterwards, until Reset
  // Starts a new digest in the same object, after Final or in the middle of one: a caller that
  // hashes many short pieces one by one (the chunks of a large file) spares a provider object
  // for each.
  void Reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

Sha256Digest Sha256Of(ByteView data);
// 64 lower-case hexadecimal digits.
std::string ToHex(ByteView bytes);

}  // namespace morvane::platform
