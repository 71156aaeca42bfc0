/*
 * Hashes a whole buffer through one short-lived Sha256 object and spells bytes as hexadecimal
 * text.
 */
#include <cstddef>

#include "platform/sha256.h"

namespace morvane::platform {

Sha256Digest Sha256Of(ByteView data) {
  Sha256 hash;
  hash.Update(data);
  return hash.Final();
}

std::string ToHex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    // High half first: 0xA5 gives 'a', then '5'.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

}  // namespace morvane::platform
