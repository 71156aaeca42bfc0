// Every text that the window's state record, the check-and-update flow and the game watcher
// put on screen or in the log, in one place, one row per sentence. Player texts exist in English
// and Spanish and are picked with IsSpanish at the moment they are set; log lines and the
// antivirus bookkeeping are one language and say so. Holes "{1}", "{2}" ... are filled with
// platform::Text::Format (platform::FillHoles for the English-only rows); numbers that fill them
// come from the constants that drive the flow.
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
inline constexpr platform::Text kCouldNotReadGameFiles{
    "Could not read the game files.", "No se pudieron leer los archivos del juego."};

// --- antivirus bookkeeping (names and details of "ANTIVIRUS bloqueo <name>: <detail>") ---
// The name noted when the integrity check itself was stopped by an antivirus. The log keeps the
// English name; the screen shows it in the player's language.
inline constexpr std::string_view kAvNameGameFile = "a game file";
inline constexpr platform::Text kAvNameGameFileShown{"a game file", "un archivo del juego"};
// {1}: the error's message.
inline constexpr std::string_view kAvDetailVerify = "verify: {1}";
inline constexpr std::string_view kAvDetailMissingAfterUpdate = "missing after update";

// --- the window's state line in the log (one language) ------------------------------------
// Written whenever what the window shows changes: {1} the state (StateName), {2} the open panel
// (one of the names below), {3} the language of the texts on screen ("en" or "es").
inline constexpr std::string_view kScreenStateLine = "ventana: estado={1} panel={2} idioma={3}";
inline constexpr std::string_view kPanelNone = "none";
inline constexpr std::string_view kPanelSettings = "settings";
inline constexpr std::string_view kPanelAntivirus = "antivirus";
inline constexpr std::string_view kLanguageEnglish = "en";
inline constexpr std::string_view kLanguageSpanish = "es";

// --- anti-bot detections -----------------------------------------------------------------
// One line of the security panel: {1} the program's name, {2} the reason.
inline constexpr platform::Text kDetectionLine{"{1} ({2})", "{1} ({2})"};
// The reasons of the built-in table of disallowed programs. The table and the log carry the
// English form; a reason the build adds is shown as the build wrote it.
inline constexpr platform::Text kReasonMemoryEditor{"memory editor", "editor de memoria"};
inline constexpr platform::Text kReasonMemoryScanner{"memory scanner", "escáner de memoria"};
inline constexpr platform::Text kReasonSpeedHack{"speed hack", "truco de velocidad"};
inline constexpr platform::Text kReasonMacroRecorder{"macro recorder", "grabador de macros"};
inline constexpr platform::Text kReasonAutoClicker{"automatic clicker", "clic automático"};
inline constexpr platform::Text kReasonPacketEditor{"network packet editor",
                                                    "editor de paquetes de red"};
inline constexpr platform::Text kReasonCodeInjector{"code injector", "inyector de código"};
inline constexpr platform::Text kReasonGameBot{"game bot", "bot de juego"};
inline constexpr const platform::Text* kBuiltInReasons[] = {
    &kReasonMemoryEditor, &kReasonMemoryScanner, &kReasonSpeedHack,    &kReasonMacroRecorder,
    &kReasonAutoClicker,  &kReasonPacketEditor,  &kReasonCodeInjector, &kReasonGameBot,
};

// --- the game watcher's message box ------------------------------------------------------
inline constexpr platform::Text kAntiBotCaption{"Morvane Online — Anti-Bot",
                                                "Morvane Online — Anti-Bot"};
// {1}: one kDetectionListLine per detection.
inline constexpr platform::Text kGameClosedMessage{
    "The game was closed: disallowed software detected.\n\n{1}",
    "El juego se cerró: se detectó software no permitido.\n\n{1}"};
// {1}: the program's name, {2}: the reason.
inline constexpr platform::Text kDetectionListLine{"• {1}  ({2})\n", "• {1}  ({2})\n"};

}  // namespace morvane::window::texts
