// The environment block the game is created with: the launcher's own environment with the
// launch token added. The token goes into this block only, never into the launcher's own
// environment, which every later program it starts (a browser opened from a news card, the
// folder view) would inherit.
#pragma once

#include <string>
#include <string_view>

namespace morvane::launch {

// `block` is an environment block as the system gives it ("NAME=value" entries, each ended by a
// NUL, the whole ended by one more NUL; an empty view counts as no entries). The result is the
// same block with every entry of `name` (compared ignoring ASCII case, as the system compares
// names) removed and "name=value" added where the system's order (names compared ignoring case)
// puts it, ended the same way. Entries that start with "=" (the per-drive folders) stay first.
std::wstring EnvironmentBlockWith(std::wstring_view block, std::wstring_view name,
                                  std::wstring_view value);

}  // namespace morvane::launch
