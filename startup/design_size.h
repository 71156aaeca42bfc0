// The window's design space: every coordinate, size and font size of the main view and its
// panels is in these units, scaled to the client size, and the window opens at this size when
// launcher_size.txt says nothing.
#pragma once

namespace morvane::startup {

inline constexpr int kDesignWidth = 956;
inline constexpr int kDesignHeight = 560;

}  // namespace morvane::startup
