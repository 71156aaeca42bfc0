// Text helpers every folder shares: UTF-8 and UTF-16 conversion, white-space trimming as the
// settings files and manifests need it, and ordinal comparisons that ignore letter case.
// Texts are UTF-8 std::string everywhere; paths are std::filesystem::path.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace morvane::platform {

// Whether every byte belongs to a valid UTF-8 sequence (no overlong forms, surrogates or code
// points past U+10FFFF): exactly the text the conversions below keep unchanged.
bool IsValidUtf8(std::string_view utf8);

// Conversions replace invalid sequences with U+FFFD; they never throw.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);

// A path from / to UTF-8 text, the same on both targets.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& path);

// Drops a leading UTF-8 byte-order mark, if any.
std::string_view StripBom(std::string_view utf8);

// Removes leading and trailing Unicode white space (spaces, tabs, CR, LF, no-break spaces and
// the other characters Unicode calls white space).
std::string_view Trim(std::string_view utf8);
bool IsUnicodeWhiteSpace(char32_t c);

// Ordinal comparisons that ignore letter case, the rule paths are compared by: two characters
// are equal when their simple uppercase mappings (Unicode, one character for one) are. FoldCase
// gives the key of that rule: two texts are equal ignoring case exactly when their keys are
// equal. ASCII letters come out in lower case; other characters as their uppercase form.
std::string FoldCase(std::string_view utf8);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);
bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix);

// One player-facing sentence in English and Spanish. Holes are written "{1}", "{2}" ... and
// filled in order by Format; "{{" stands for a literal "{". Every folder keeps its texts as rows
// of this type, whole sentences with their holes, so a translator sees each sentence at once.
struct Text {
  std::string_view en;
  std::string_view es;
  constexpr std::string_view In(bool spanish) const { return spanish ? es : en; }
  // The sentence in the chosen language with its holes filled; a hole without an argument
  // stays empty.
  std::string Format(bool spanish, std::initializer_list<std::string_view> args = {}) const;
};

// Fills the holes "{1}" ... "{9}" of `pattern` with `args` (see Text).
std::string FillHoles(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace morvane::platform
