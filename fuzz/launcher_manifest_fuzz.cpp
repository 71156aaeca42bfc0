// The launcher release manifest parser on arbitrary text: it must never crash, and whatever it
// accepts must keep the limits the self-update relies on: the first line that is not empty once
// the text is decoded and its carriage returns are gone is the magic line, the size is in range
// and the hash is 64 characters long.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "platform/text.h"
#include "selfupdate/self_update.h"

namespace {

using morvane::fuzz::Check;

std::string FirstLine(std::string_view raw) {
  std::string decoded = morvane::platform::Utf16ToUtf8(morvane::platform::Utf8ToUtf16(raw));
  std::erase(decoded, '\r');
  std::size_t pos = 0;
  while (pos < decoded.size()) {
    std::size_t lf = decoded.find('\n', pos);
    if (lf == std::string::npos) {
      lf = decoded.size();
    }
    if (lf > pos) {
      return decoded.substr(pos, lf - pos);
    }
    pos = lf + 1;
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto manifest = morvane::selfupdate::TryParseManifest(text);
  if (manifest) {
    Check(manifest->size >= 1 && manifest->size <= 134217728);
    Check(FirstLine(text) == "MORVANE-LAUNCHER-1");
    Check(morvane::platform::Utf8ToUtf16(manifest->hash).size() == 64);
  }
  return 0;
}
