#include "platform/number_format.h"

#include <locale>
#include <sstream>
#include <stdexcept>

#include "platform/text.h"

namespace morvane::platform {
namespace {

// The environment's locale (LC_ALL, LC_NUMERIC, LANG), read once. A name that is not installed
// on this machine makes std::locale("") throw; the classic locale (no grouping) stands in then.
const std::locale& UserLocale() {
  static const std::locale locale = [] {
    try {
      return std::locale("");
    } catch (const std::runtime_error&) {
      return std::locale::classic();
    }
  }();
  return locale;
}

}  // namespace

std::string FormatGroupedInteger(std::int64_t value) {
  // The wide facets carry the separator as one character: a narrow numpunct would have to
  // squeeze a multi-byte separator (French uses U+202F) into a single byte.
  try {
    std::wostringstream out;
    out.imbue(UserLocale());
    out << static_cast<long long>(value);
    return WideToUtf8(out.str());
  } catch (...) {
    return std::to_string(value);
  }
}

}  // namespace morvane::platform
