#include "platform/ui_language.h"

#include <windows.h>

namespace morvane::platform {

unsigned UserUiPrimaryLanguage() {
  // Every Spanish variant (es-ES, es-MX, ...) shares the primary identifier.
  return static_cast<unsigned>(GetUserDefaultUILanguage()) & 0x3FFu;
}

}  // namespace morvane::platform
