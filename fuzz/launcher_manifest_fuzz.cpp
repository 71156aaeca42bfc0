// The launcher release manifest parser on arbitrary text: it must never crash, and whatever it
// accepts must keep the limits the self-update relies on.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "selfupdate/self_update.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto manifest = morvane::selfupdate::TryParseManifest(text);
  if (manifest) {
    if (manifest->size < 1 || manifest->size > 134217728) {
      std::abort();
    }
    if (text.substr(0, 18) != "MORVANE-LAUNCHER-1") {
      std::abort();
    }
  }
  return 0;
}
