// Every text that the window's state record, the check-and-update flow and the game watcher
// put on screen or in the log, in one place. Player texts exist in English and Spanish and are
// picked with IsSpanish at the moment they are set; a few are English only and say so. Log lines
// are Spanish. Non-ASCII characters are spelled as their UTF-8 bytes, so the literals do not
// depend on the compiler's execution character set.
#pragma once

#include <string_view>

namespace morvane::window::texts {

// One player-facing text in both languages.
struct Text {
  std::string_view en;
  std::string_view es;
  constexpr std::string_view In(bool spanish) const { return spanish ? es : en; }
};

// --- status line -------------------------------------------------------------------------
inline constexpr Text kVerifyingSecurity{"Verifying security...", "Verificando la seguridad..."};
inline constexpr Text kCheckingLauncherUpdates{"Checking launcher updates...",
                                               "Buscando actualizaciones del launcher..."};
inline constexpr Text kLauncherUpdated{"Launcher updated. Restarting...",
                                       "Launcher actualizado. Reiniciando..."};
inline constexpr Text kDebuggerDetected{
    "A debugger was detected. Close it and retry.",
    "Se detect\xC3\xB3 un depurador. Ci\xC3\xA9rralo y reintenta."};
// "Windows Defender blocked <name> · follow the steps on screen"
inline constexpr Text kDefenderBlockedBefore{"Windows Defender blocked ",
                                             "Windows Defender bloque\xC3\xB3 "};
inline constexpr Text kDefenderBlockedAfter{" \xC2\xB7 follow the steps on screen",
                                            " \xC2\xB7 sigue los pasos en pantalla"};
inline constexpr Text kDisallowedSoftware{"Disallowed software detected (anti-bot).",
                                          "Se detect\xC3\xB3 software no permitido (anti-bot)."};
inline constexpr Text kReadyToPlay{"Ready to play \xC2\xB7 system verified",
                                   "Listo para jugar \xC2\xB7 sistema verificado"};
// "Waiting for Windows Security to allow Morvane · retrying in <n>s"
inline constexpr Text kWaitingForSecurityBefore{
    "Waiting for Windows Security to allow Morvane \xC2\xB7 retrying in ",
    "Esperando a que Windows Security permita Morvane \xC2\xB7 reintento en "};
inline constexpr Text kSecondsAfter{"s", "s"};
// "Update incomplete · retrying in <n>s (attempt <k> of <total>)"
inline constexpr Text kIncompleteBefore{"Update incomplete \xC2\xB7 retrying in ",
                                        "Actualizaci\xC3\xB3n incompleta \xC2\xB7 reintento en "};
inline constexpr Text kIncompleteAttempt{"s (attempt ", "s (intento "};
inline constexpr Text kIncompleteOf{" of ", " de "};
inline constexpr Text kIncompleteAfter{")", ")"};
inline constexpr Text kResumingUpdate{"Resuming update...",
                                      "Reanudando la actualizaci\xC3\xB3n..."};
// English only: the integrity check's own messages are English too.
inline constexpr std::string_view kCouldNotReadGameFiles = "Could not read the game files.";

// --- what the flow reads in the integrity check's answer ---------------------------------
// The start of the local check's message for a listed file that is absent; the file's
// manifest path follows it.
inline constexpr std::string_view kProtectedFileMissingPrefix = "A protected file is missing: ";

// --- antivirus bookkeeping (names and details of "ANTIVIRUS bloqueo <name>: <detail>") ---
// The name noted when the integrity check itself was stopped by an antivirus.
inline constexpr std::string_view kAvNameGameFile = "a game file";
// "verify: <error message>"
inline constexpr std::string_view kAvDetailVerifyPrefix = "verify: ";
inline constexpr std::string_view kAvDetailMissingAfterUpdate = "missing after update";

// --- the game watcher's message box (English only) ---------------------------------------
inline constexpr std::string_view kAntiBotCaption = "Morvane Online \xE2\x80\x94 Anti-Bot";
// Then two line breaks, then one "• <name>  (<reason>)" line per detection.
inline constexpr std::string_view kGameClosedText =
    "The game was closed: disallowed software detected.";
inline constexpr std::string_view kLineBreak = "\n";
inline constexpr std::string_view kDetectionBullet = "\xE2\x80\xA2 ";
inline constexpr std::string_view kDetectionReasonOpen = "  (";
inline constexpr std::string_view kDetectionReasonClose = ")";

}  // namespace morvane::window::texts
