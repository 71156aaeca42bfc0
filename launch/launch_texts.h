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

// The detail of the log line "ANTIVIRUS bloqueo <name>: <detail>" for a failed start.
inline constexpr std::string_view kAvDetailLaunchFailed = "launch failed";

// The game's life in updater.log, so that "the game closes at once" can be answered from it.
// Log lines are Spanish only, like the rest of the log; none of them carries the launch token.
// {1}: the executable's full path; {2}: the process id.
inline constexpr std::string_view kLogGameStarted = "juego iniciado: {1} (pid {2})";
// {1}: the path; {2}: the system's error text; {3}: the error code.
inline constexpr std::string_view kLogStartFailedHardened =
    "no se pudo iniciar {1} con la proteccion de inicio: {2} ({3})";
inline constexpr std::string_view kLogStartFailed = "no se pudo iniciar {1}: {2} ({3})";
// The game was created but did not start properly under the creation hardening. {1}: the path.
inline constexpr std::string_view kLogNotUnderHardening =
    "{1} no arranco con la proteccion de inicio; se inicia sin ella";
// {1}: the exit code, decimal for an ordinary end, 0x and eight hexadecimal digits for a crash.
inline constexpr std::string_view kLogGameEnded = "juego terminado: codigo de salida {1}";
inline constexpr std::string_view kLogGameCrashed =
    "juego terminado por un fallo: codigo de salida {1}";
inline constexpr std::string_view kLogGameClosed =
    "juego cerrado por el anti-bot: codigo de salida {1}";
inline constexpr std::string_view kLogGameEndUnknown =
    "juego terminado: codigo de salida desconocido";

}  // namespace morvane::launch::texts
