#include "platform/ui_language.h"

#include <cstdlib>
#include <string_view>

namespace morvane::platform {
namespace {

// The language part of a locale name such as "es_MX.UTF-8@euro", lower-cased.
bool LanguageIs(std::string_view locale, std::string_view language) {
  const size_t end = locale.find_first_of("_.@-");
  const std::string_view lang = locale.substr(0, end);
  if (lang.size() != language.size()) {
    return false;
  }
  for (size_t i = 0; i < lang.size(); ++i) {
    char c = lang[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != language[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

unsigned UserUiPrimaryLanguage() {
  // The order in which the C library itself picks the messages locale: the first variable
  // that is set and non-empty wins, even when it names a language we do not know.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
      continue;
    }
    if (LanguageIs(value, "es")) {
      return kPrimaryLanguageSpanish;
    }
    if (LanguageIs(value, "en")) {
      return kPrimaryLanguageEnglish;
    }
    return 0;
  }
  return 0;
}

}  // namespace morvane::platform
