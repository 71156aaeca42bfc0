/*
 * Writes the warning to stderr as "caption: text"; explicit lengths are passed because a
 * string_view need not end in NUL.
 */
#include "platform/message_box.h"

#include <cstdio>

namespace morvane::platform {

void ShowWarningMessage(std::string_view caption, std::string_view text) noexcept {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
               static_cast<int>(text.size()), text.data());
}

}  // namespace morvane::platform
