// The texts of the window shell itself: the window title, the notification-area tooltip and the
// two entries of its menu.
#pragma once

#include <string_view>

#include "platform/text.h"

namespace morvane::window::shell_texts {

inline constexpr std::string_view kWindowTitle = "Morvane Online";
inline constexpr platform::Text kTrayPlaying{"Morvane Online — playing (click to restore)",
                                             "Morvane Online — jugando (clic para abrir)"};
inline constexpr platform::Text kTrayMinimized{"Morvane Online — minimized (click to restore)",
                                               "Morvane Online — minimizado (clic para abrir)"};
inline constexpr platform::Text kMenuOpen{"Open", "Abrir"};
inline constexpr platform::Text kMenuQuit{"Quit", "Salir"};

}  // namespace morvane::window::shell_texts
