// The environment's numeric locale (LC_ALL, LC_NUMERIC, LANG), read once: the environment of
// a running process does not change its regional settings.
#include "platform/number_format_decimal.h"

#include <locale>

#include "platform/text.h"

namespace morvane::platform {
namespace {

std::string ReadSeparator() {
  try {
    // The wide facet holds the separator as one character even where its UTF-8 form takes
    // several bytes, which a narrow numpunct cannot express.
    const std::locale user("");
    const wchar_t point = std::use_facet<std::numpunct<wchar_t>>(user).decimal_point();
    std::string out = WideToUtf8(std::wstring_view(&point, 1));
    return out.empty() ? std::string(".") : out;
  } catch (...) {
    // A locale name that is not installed here makes std::locale("") throw.
    return ".";
  }
}

}  // namespace

std::string UserDecimalSeparator() {
  static const std::string separator = ReadSeparator();
  return separator;
}

}  // namespace morvane::platform
