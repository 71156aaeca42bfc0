/*
 * Splits an environment block into views, drops the entries whose name matches, inserts the new
 * one by name order and joins everything into a fresh string, leaving the input untouched.
 */
#include "launch/game_environment.h"

#include <algorithm>
#include <vector>

namespace morvane::launch {
namespace {

wchar_t FoldAscii(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c; }

// The name of one entry: up to the first "=" after its first character, so that "=C:=C:\x"
// is named "=C:".
std::wstring_view NameOf(std::wstring_view entry) {
  const std::size_t eq = entry.find(L'=', 1);
  return eq == std::wstring_view::npos ? entry : entry.substr(0, eq);
}

bool NameLess(std::wstring_view a, std::wstring_view b) {
  // Folding goes to upper case, so "_" (0x5F) sorts after every letter: "AB" comes before "a_b".
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](wchar_t x, wchar_t y) { return FoldAscii(x) < FoldAscii(y); });
}

bool NameEqual(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && !NameLess(a, b) && !NameLess(b, a);
}

}  // namespace

std::wstring EnvironmentBlockWith(std::wstring_view block, std::wstring_view name,
                                  std::wstring_view value) {
  std::vector<std::wstring_view> entries;
  for (std::size_t at = 0; at < block.size();) {
    // A last entry without its NUL runs to the end of the view.
    const std::size_t end = std::min(block.find(L'\0', at), block.size());
    if (end == at) {
      break;  // the block's closing NUL
    }
    const std::wstring_view entry = block.substr(at, end - at);
    if (!NameEqual(NameOf(entry), name)) {
      entries.push_back(entry);
    }
    at = end + 1;
  }
  // The list will hold a view of this string, so it must stay alive and unchanged until the join.
  std::wstring added(name);
  added += L'=';
  added += value;
  // The first greater name marks the place, which relies on the block already being sorted.
  const auto place = std::find_if(entries.begin(), entries.end(), [&](std::wstring_view entry) {
    return NameLess(name, NameOf(entry));
  });
  entries.insert(place, added);

  std::wstring out;
  for (const std::wstring_view entry : entries) {
    out += entry;
    out += L'\0';
  }
  out += L'\0';
  return out;
}

}  // namespace morvane::launch
