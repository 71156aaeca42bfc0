/*
 * Converts text between UTF-8, UTF-16 and wide strings, and builds trimming, caseless comparison
 * and hole filling on top. Reading UTF-8 goes through one strict decoder; a lenient wrapper around
 * it turns each undecodable byte into U+FFFD, so loops over damaged text still move forward.
 * Caseless comparison folds both texts into keys through a sorted table of uppercase runs and then
 * compares plain bytes. The functions share no changing state, so they can be called in any order.
 */
#include "platform/text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>

namespace morvane::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at s[i] and advances i past it; nothing (and i unchanged) when the
// bytes there are no valid UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
std::optional<char32_t> TryDecodeOne(std::string_view s, size_t& i) {
  // The caller must ensure i < s.size(). Worked example: E2 82 AC has a three-byte lead carrying
  // 2; adding 02 gives 0x82, adding 2C gives 0x20AC.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text is refused here, before the loop reads its missing
  // bytes.
  if (s.size() - i < len) {
    return std::nullopt;
  }
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      return std::nullopt;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Each length has a smallest code point that needs it. C0 AF would decode to 0x2F, which fits in
  // one byte, so it is refused.
  const bool overlong =
      (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return std::nullopt;
  }
  i += len;
  return cp;
}

// Decodes one code point at text[i], advancing i; invalid input gives U+FFFD and one byte.
char32_t DecodeOne(std::string_view s, size_t& i) {
  if (const std::optional<char32_t> cp = TryDecodeOne(s, i)) {
    return *cp;
  }
  // Skipping just one byte keeps what follows readable: E2 41 gives U+FFFD and then 'A'.
  ++i;
  return kReplacement;
}

// Expects a code point up to U+10FFFF that is no surrogate; it checks neither, so callers replace
// bad values first. U+20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

template <typename Char>
std::basic_string<Char> ToUtf16Like(std::string_view s) {
  std::basic_string<Char> out;
  // Enough for any input: no byte yields more than one unit, and a four-byte sequence yields two.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp = DecodeOne(s, i);
    if (cp >= 0x10000) {
      // The subtraction leaves 20 bits, ten for each surrogate. U+1F600 becomes 0xF600, whose
      // halves 0x3D and 0x200 give D83D DE00.
      cp -= 0x10000;
      out += static_cast<Char>(0xD800 + (cp >> 10));
      out += static_cast<Char>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<Char>(cp);
    }
  }
  return out;
}

template <typename Char>
std::string FromUtf16Like(std::basic_string_view<Char> s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = static_cast<char32_t>(s[i]) & 0xFFFF;
    // A high surrogate counts only with a low one right behind it. Otherwise only this unit is
    // replaced below, and the next one is read on its own.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size()) {
      const char32_t lo = static_cast<char32_t>(s[i + 1]) & 0xFFFF;
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// A run covers first to last, both included, taking every step-th code point; delta is added to
// reach the uppercase form.
struct CaseRun {
  char32_t first;
  char32_t last;
  std::int32_t delta;
  char32_t step;
};

// Every code point's simple uppercase mapping, from the Unicode Character Database; the same
// table on both targets, independent of any locale.
constexpr CaseRun kUpperRuns[] = {
#include "platform/case_table.inc"
};

char32_t SimpleUpper(char32_t c) {
  // Finds the first run that starts after c, so the run before it is the only candidate. This
  // relies on the table being sorted by first, without overlapping runs.
  const auto* run = std::upper_bound(std::begin(kUpperRuns), std::end(kUpperRuns), c,
                                     [](char32_t v, const CaseRun& r) { return v < r.first; });
  if (run == std::begin(kUpperRuns)) {
    return c;
  }
  --run;
  // Code points between the steps have no mapping in the run. With first 0x101, step 2 and delta
  // -1, 0x103 becomes 0x102, while 0x102 itself stays.
  if (c > run->last || (c - run->first) % run->step != 0) {
    return c;
  }
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + run->delta);
}

// The comparison key of one character: its simple uppercase form, except that ASCII letters
// come out in lower case (callers read folded ASCII as lower case). No uppercase form is an
// ASCII lower-case letter, so two characters have the same key exactly when they have the same
// uppercase form.
char32_t FoldOne(char32_t c) {
  if (c < 0x80) {
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  }
  const char32_t upper = SimpleUpper(c);
  // Some characters outside ASCII have an ASCII uppercase form: U+017F maps to 'S' and must get
  // the key 's', as 'S' and 's' do.
  return (upper >= 'A' && upper <= 'Z') ? upper + 32 : upper;
}

}  // namespace

bool IsValidUtf8(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    // Uses the strict decoder, since DecodeOne would make a bad byte look like a real U+FFFD.
    if (!TryDecodeOne(utf8, i)) {
      return false;
    }
  }
  return true;
}

std::u16string Utf8ToUtf16(std::string_view utf8) { return ToUtf16Like<char16_t>(utf8); }

std::string Utf16ToUtf8(std::u16string_view utf16) { return FromUtf16Like<char16_t>(utf16); }

std::wstring Utf8ToWide(std::string_view utf8) {
  // Two-byte wchar_t holds UTF-16 with surrogate pairs; a wider one holds a whole code point per
  // element.
  if constexpr (sizeof(wchar_t) == 2) {
    return ToUtf16Like<wchar_t>(utf8);
  } else {
    std::wstring out;
    for (size_t i = 0; i < utf8.size();) {
      out += static_cast<wchar_t>(DecodeOne(utf8, i));
    }
    return out;
  }
}

std::string WideToUtf8(std::wstring_view wide) {
  if constexpr (sizeof(wchar_t) == 2) {
    return FromUtf16Like<wchar_t>(wide);
  } else {
    std::string out;
    for (wchar_t w : wide) {
      const auto cp = static_cast<char32_t>(w);
      // Surrogates are never joined here: each element stands for a full code point, so a pair
      // becomes two U+FFFD.
      AppendUtf8(out, (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ? kReplacement : cp);
    }
    return out;
  }
}

std::filesystem::path PathFromUtf8(std::string_view utf8) {
#ifdef _WIN32
  return std::filesystem::path(Utf8ToWide(utf8));
#else
  // The bytes are taken as they are, so a file name that is not valid UTF-8 survives the trip
  // through PathToUtf8 and back.
  return std::filesystem::path(std::string(utf8));
#endif
}

std::string PathToUtf8(const std::filesystem::path& path) {
#ifdef _WIN32
  return WideToUtf8(path.native());
#else
  return path.native();
#endif
}

std::string_view StripBom(std::string_view utf8) {
  if (utf8.size() >= 3 && utf8.substr(0, 3) == "\xEF\xBB\xBF") {
    utf8.remove_prefix(3);
  }
  return utf8;
}

bool IsUnicodeWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Returns a view into s, so the caller's text must outlive it. Undecodable bytes read as U+FFFD,
// which is no white space, and are therefore kept.
std::string_view Trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t next = begin;
    if (!IsUnicodeWhiteSpace(DecodeOne(s, next))) {
      break;
    }
    begin = next;
  }
  // Scans forward, moving end past each character that is not white space: "  a b " gives begin 2
  // and end 5. Text of white space alone leaves both equal, hence an empty result.
  size_t end = begin;
  for (size_t i = begin; i < s.size();) {
    const char32_t cp = DecodeOne(s, i);
    if (!IsUnicodeWhiteSpace(cp)) {
      end = i;
    }
  }
  return s.substr(begin, end - begin);
}

std::string FoldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const char32_t cp = DecodeOne(s, i);
    // DecodeOne returns U+FFFD both for a bad byte and for a genuine EF BF BD; the length and
    // bytes tell them apart. Without this, different damaged texts would fold to the same key.
    if (cp == kReplacement && !(i - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD")) {
      out.append(s.substr(start, i - start));  // keep undecodable bytes as they are
    } else {
      AppendUtf8(out, FoldOne(cp));
    }
  }
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() == b.size() && a == b) {
    return true;
  }
  return FoldCase(a) == FoldCase(b);
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  // Both are folded whole before lengths are compared, because folding can change the byte count:
  // two-byte U+017F becomes the single byte 's'.
  const std::string t = FoldCase(text);
  const std::string p = FoldCase(prefix);
  return t.size() >= p.size() && t.compare(0, p.size(), p) == 0;
}

bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
  const std::string t = FoldCase(text);
  const std::string p = FoldCase(suffix);
  // The size test must come first, or the unsigned subtraction would wrap around.
  return t.size() >= p.size() && t.compare(t.size() - p.size(), p.size(), p) == 0;
}

// One pass over the pattern only: inserted arguments are not scanned again, so braces inside them
// stay literal. Anything that is no hole, such as "{0}" or "{10}", is copied unchanged.
std::string FillHoles(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size() + 16);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // Tested before the hole, so "{{1}" gives the literal text "{1}".
    if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] == '{') {
      out += '{';
      ++i;
      continue;
    }
    if (c == '{' && i + 2 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9' &&
        pattern[i + 2] == '}') {
      // Holes count from 1 and args from 0: "{2}" takes index 1.
      const std::size_t n = static_cast<std::size_t>(pattern[i + 1] - '1');
      if (n < args.size()) out += *(args.begin() + n);
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

std::string Text::Format(bool spanish, std::initializer_list<std::string_view> args) const {
  return FillHoles(In(spanish), args);
}

}  // namespace morvane::platform
