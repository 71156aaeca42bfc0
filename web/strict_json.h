// The one JSON reader of the web content: exactly one standard document (RFC 8259), as the
// feed and the status answer must be. Comments, trailing commas, single quotes, NaN and text
// after the document are refused, and so is invalid UTF-8 inside strings; a leading UTF-8
// byte-order mark is skipped, as the standard allows a reader to.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace morvane::web {

// Nothing when `text` is not one standard JSON document.
inline std::optional<nlohmann::json> ParseStrictJson(std::string_view text) {
  // The library's reader takes a NUL byte for the end of its input, so "{}<NUL>junk" would
  // pass. A NUL can stand nowhere in a JSON text (inside strings it must be escaped), so any
  // NUL refuses the whole text.
  if (text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  // No callback, no exceptions, comments not ignored.
  nlohmann::json doc =
      nlohmann::json::parse(text.data(), text.data() + text.size(), nullptr, false, false);
  if (doc.is_discarded()) {
    return std::nullopt;
  }
  return doc;
}

}  // namespace morvane::web
