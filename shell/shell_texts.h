// The texts of the window shell itself: the window title, the notification-area tooltip, the
// two entries of its menu and the question before quitting while the game runs.
#pragma once

#include <string_view>

#include "platform/text.h"

namespace morvane::shell::texts {

inline constexpr std::string_view kWindowTitle = "Morvane Online";
inline constexpr platform::Text kTrayPlaying{"Morvane Online — playing (click to restore)",
                                             "Morvane Online — jugando (clic para abrir)"};
inline constexpr platform::Text kTrayMinimized{"Morvane Online — minimized (click to restore)",
                                               "Morvane Online — minimizado (clic para abrir)"};
// "Salir" while the game runs: the question first, since the game ends with the launcher.
inline constexpr std::string_view kQuitWhilePlayingCaption = "Morvane Online";
inline constexpr platform::Text kQuitWhilePlaying{
    "The game will close too. Quit the launcher?",
    "El juego también se cerrará. ¿Salir del launcher?"};
inline constexpr platform::Text kMenuOpen{"Open", "Abrir"};
inline constexpr platform::Text kMenuQuit{"Quit", "Salir"};

}  // namespace morvane::shell::texts
