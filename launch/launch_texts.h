// The status lines of a game launch, in both languages, as whole sentences.
#pragma once

#include "platform/text.h"

namespace morvane::launch::texts {

inline constexpr platform::Text kStarting{"Starting Morvane Online...",
                                          "Iniciando Morvane Online..."};
inline constexpr platform::Text kPlaying{
    "Playing — launcher in the system tray (monitoring active).",
    "Jugando — el launcher está en la bandeja (protección activa)."};
inline constexpr platform::Text kCouldNotStart{"The client could not be started.",
                                               "No se pudo iniciar el cliente."};
// {1}: the executable's file name.
inline constexpr platform::Text kDefenderBlocked{
    "Windows Defender blocked {1} · follow the steps on screen",
    "Windows Defender bloqueó {1} · sigue los pasos en pantalla"};

// The detail of the log line "ANTIVIRUS bloqueo <name>: <detail>" for a failed start.
inline constexpr std::string_view kAvDetailLaunchFailed = "launch failed";

}  // namespace morvane::launch::texts
