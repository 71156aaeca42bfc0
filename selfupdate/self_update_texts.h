// Every text and log line of the launcher self-update, and the words of its release manifest, in
// one place. The log lines are Spanish only; the one text the window shows ("Updating launcher
// to v...") is in the player's language.
#pragma once

#include <string_view>

#include "platform/text.h"

namespace morvane::selfupdate::texts {

// --- the release manifest ---------------------------------------------------------------------
inline constexpr std::string_view kManifestMagic = "MORVANE-LAUNCHER-1";
inline constexpr std::string_view kVersionField = "version";
inline constexpr char kFieldSeparator = '|';
// The optional fourth line "expires|YYYY-MM-DDTHH:MM:SSZ".
inline constexpr std::string_view kExpiresField = "expires";

// --- files beside the running executable -------------------------------------------------
inline constexpr std::string_view kNewSuffix = ".new";
inline constexpr std::string_view kOldSuffix = ".old";

// --- progress ------------------------------------------------------------------------------
// {1}: the new version.
inline constexpr platform::Text kUpdating{"Updating launcher to v{1}...",
                                          "Actualizando el launcher a v{1}..."};

// --- error messages of this part (IoError, FormatError) -------------------------------------
inline constexpr std::string_view kResponseTooLarge = "response too large";
inline constexpr std::string_view kLargerThanDeclared = "launcher download larger than declared";
inline constexpr std::string_view kHashMismatch = "launcher download hash mismatch";
inline constexpr std::string_view kSignatureNotBase64 = "launcher.sig is not valid Base64";
inline constexpr std::string_view kKeySignaturesUnreadable = "launcher.keysig cannot be read";
inline constexpr std::string_view kUnknownErrorType = "Exception";
inline constexpr std::string_view kUnknownErrorMessage = "unknown error";

// --- log lines (Spanish only) ------------------------------------------------------------
// "launcher: <base URL> fallo (<type>: <message>)"
inline constexpr std::string_view kLogPrefix = "launcher: ";
inline constexpr std::string_view kLogFailedOpen = " fallo (";
inline constexpr std::string_view kLogFailedSeparator = ": ";
inline constexpr std::string_view kLogFailedClose = ")";
inline constexpr std::string_view kLogBadSignature = "launcher: firma INVALIDA, ignorado";
inline constexpr std::string_view kLogMalformed = "launcher: manifiesto con formato invalido";
// "launcher: manifiesto caducado el <YYYY-MM-DDTHH:MM:SSZ>, ignorado"
inline constexpr std::string_view kLogExpiredPrefix = "launcher: manifiesto caducado el ";
inline constexpr std::string_view kLogExpiredSuffix = ", ignorado";
// "launcher: <current> -> <new>"
inline constexpr std::string_view kLogVersionArrow = " -> ";
// "launcher: carpeta sin permiso de escritura (<type>), no se auto-actualiza"
inline constexpr std::string_view kLogNoWriteOpen = "launcher: carpeta sin permiso de escritura (";
inline constexpr std::string_view kLogNoWriteClose = "), no se auto-actualiza";
// "launcher: no se pudo relanzar (<type>); se usara en el proximo arranque"
inline constexpr std::string_view kLogNoRelaunchOpen = "launcher: no se pudo relanzar (";
inline constexpr std::string_view kLogNoRelaunchClose = "); se usara en el proximo arranque";
// "launcher: actualizado a <version>, relanzando"
inline constexpr std::string_view kLogUpdatedPrefix = "launcher: actualizado a ";
inline constexpr std::string_view kLogUpdatedSuffix = ", relanzando";

}  // namespace morvane::selfupdate::texts
