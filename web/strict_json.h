// The one JSON reader of the web content: exactly one standard document (RFC 8259), as the
// feed and the status answer must be. Comments, trailing commas, single quotes, NaN and text
// after the document are refused, and so is invalid UTF-8 inside strings; a leading UTF-8
// byte-order mark is skipped, as the standard allows a reader to.
#pragma once

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::web {

namespace strict_json_detail {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the JSON number (RFC 8259's grammar) at the start of `s`, or 0 when none starts
// there.
inline std::size_t NumberLength(std::string_view s) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i - from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return 0;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return 0;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return 0;
  }
  return i;
}

// True when the number does not fit a double (the reader refuses the whole document then).
inline bool Overflows(std::string_view number) {
  std::string copy(number);
  // strtod reads the decimal point of the current locale, as the library's own reader does.
  const char point = *std::localeconv()->decimal_point;
  for (char& c : copy) {
    if (c == '.') c = point;
  }
  return !std::isfinite(std::strtod(copy.c_str(), nullptr));
}

// `text` with every number too large for a double, outside strings, written as null. Nothing
// else changes, so every other fault still refuses the text.
inline std::string WithHugeNumbersAsNull(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (inString) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) {
        out += text[i + 1];
        i += 2;
        continue;
      }
      inString = c != '"';
      ++i;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '-' || IsDigit(c)) {
      const std::size_t length = NumberLength(text.substr(i));
      if (length > 0) {
        const std::string_view number = text.substr(i, length);
        out += Overflows(number) ? std::string_view("null") : number;
        i += length;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace strict_json_detail

// What a number too large for a double does to the document: refuse it, as the library does, or
// stand as null, for a reader that reads no number at all (the news feed), which must not lose
// every item over one such number in a field it never looks at.
enum class HugeNumbers { Refuse, AsNull };

// Nothing when `text` is not one standard JSON document.
inline std::optional<nlohmann::json> ParseStrictJson(std::string_view text,
                                                     HugeNumbers huge = HugeNumbers::Refuse) {
  // The library's reader takes a NUL byte for the end of its input, so "{}<NUL>junk" would
  // pass. A NUL can stand nowhere in a JSON text (inside strings it must be escaped), so any
  // NUL refuses the whole text.
  if (text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string readable = huge == HugeNumbers::AsNull
                                   ? strict_json_detail::WithHugeNumbersAsNull(text)
                                   : std::string(text);
  // No callback, no exceptions, comments not ignored.
  nlohmann::json doc = nlohmann::json::parse(readable.data(), readable.data() + readable.size(),
                                             nullptr, false, false);
  if (doc.is_discarded()) {
    return std::nullopt;
  }
  return doc;
}

}  // namespace morvane::web
