#include "platform/random.h"

#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>

#include <algorithm>
#include <string>

#include "platform/errors.h"

namespace morvane::platform {

std::vector<std::uint8_t> SystemRandomBytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  // The system-preferred generator needs no algorithm handle and is safe from any thread.
  std::size_t done = 0;
  while (done < count) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(count - done, 1u << 20));
    const NTSTATUS status =
        BCryptGenRandom(nullptr, bytes.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      throw PlatformError("the system random generator failed (status " +
                              std::to_string(static_cast<unsigned long>(status)) + ")",
                          static_cast<std::int64_t>(status));
    }
    done += chunk;
  }
  return bytes;
}

}  // namespace morvane::platform
