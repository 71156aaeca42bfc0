// Every text that the window's state record, the check-and-update flow and the game watcher
// put on screen or in the log, in one place, one row per sentence. Player texts exist in English
// and Spanish and are picked with IsSpanish at the moment they are set; a few are English only
// and say so. Holes "{1}", "{2}" ... are filled with platform::Text::Format (platform::FillHoles
// for the English-only rows); numbers that fill them come from the constants that drive the flow.
#pragma once

#include <string_view>

#include "platform/text.h"

namespace morvane::window::texts {

// --- status line -------------------------------------------------------------------------
inline constexpr platform::Text kVerifyingSecurity{"Verifying security...",
                                                   "Verificando la seguridad..."};
inline constexpr platform::Text kCheckingLauncherUpdates{
    "Checking launcher updates...", "Buscando actualizaciones del launcher..."};
inline constexpr platform::Text kLauncherUpdated{"Launcher updated. Restarting...",
                                                 "Launcher actualizado. Reiniciando..."};
inline constexpr platform::Text kDebuggerDetected{"A debugger was detected. Close it and retry.",
                                                  "Se detectó un depurador. Ciérralo y reintenta."};
// {1}: the file's name, or "a game file".
inline constexpr platform::Text kDefenderBlocked{
    "Windows Defender blocked {1} · follow the steps on screen",
    "Windows Defender bloqueó {1} · sigue los pasos en pantalla"};
inline constexpr platform::Text kDisallowedSoftware{"Disallowed software detected (anti-bot).",
                                                    "Se detectó software no permitido (anti-bot)."};
inline constexpr platform::Text kReadyToPlay{"Ready to play · system verified",
                                             "Listo para jugar · sistema verificado"};
// {1}: seconds left.
inline constexpr platform::Text kWaitingForSecurity{
    "Waiting for Windows Security to allow Morvane · retrying in {1}s",
    "Esperando a que Windows Security permita Morvane · reintento en {1}s"};
// {1}: seconds left; {2}: the coming attempt; {3}: the attempts in all.
inline constexpr platform::Text kUpdateIncomplete{
    "Update incomplete · retrying in {1}s (attempt {2} of {3})",
    "Actualización incompleta · reintento en {1}s (intento {2} de {3})"};
inline constexpr platform::Text kResumingUpdate{"Resuming update...",
                                                "Reanudando la actualización..."};
// English only: the integrity check's own messages are English too.
inline constexpr std::string_view kCouldNotReadGameFiles = "Could not read the game files.";

// --- antivirus bookkeeping (names and details of "ANTIVIRUS bloqueo <name>: <detail>") ---
// The name noted when the integrity check itself was stopped by an antivirus.
inline constexpr std::string_view kAvNameGameFile = "a game file";
// {1}: the error's message.
inline constexpr std::string_view kAvDetailVerify = "verify: {1}";
inline constexpr std::string_view kAvDetailMissingAfterUpdate = "missing after update";

// --- anti-bot detections -----------------------------------------------------------------
// One line of the security panel: {1} the program's name, {2} the reason.
inline constexpr std::string_view kDetectionLine = "{1} ({2})";

// --- the game watcher's message box (English only) ---------------------------------------
inline constexpr std::string_view kAntiBotCaption = "Morvane Online — Anti-Bot";
// {1}: one kDetectionListLine per detection.
inline constexpr std::string_view kGameClosedMessage =
    "The game was closed: disallowed software detected.\n\n{1}";
// {1}: the program's name, {2}: the reason.
inline constexpr std::string_view kDetectionListLine = "• {1}  ({2})\n";

}  // namespace morvane::window::texts
