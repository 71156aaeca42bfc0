// Bytes from the operating system's cryptographic random generator, for values that must not
// be guessable (launch tokens).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvane::platform {

// `count` bytes from the system generator (BCryptGenRandom on Windows, getrandom on Linux).
// Throws morvane::PlatformError when the generator refuses; never returns weaker bytes.
std::vector<std::uint8_t> SystemRandomBytes(std::size_t count);

}  // namespace morvane::platform
