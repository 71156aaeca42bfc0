/*
 * Turns random bytes into a hexadecimal launch token and checks strings for that same form,
 * without comparing them to any issued token.
 */
#include "launch/launch_token.h"

#include <cstdint>
#include <vector>

#include "platform/random.h"

namespace morvane::launch {

std::string NewLaunchToken() {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::vector<std::uint8_t> bytes = platform::SystemRandomBytes(kTokenBytes);
  std::string token;
  token.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    // The high half comes first, so 0xA7 becomes "a7".
    token += kDigits[b >> 4];
    token += kDigits[b & 0x0F];
  }
  return token;
}

bool IsWellFormedLaunchToken(std::string_view token) {
  if (token.size() != kTokenBytes * 2) {
    return false;
  }
  // Upper-case digits are refused too.
  for (const char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace morvane::launch
