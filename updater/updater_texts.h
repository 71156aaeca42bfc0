// Every text that the antivirus bookkeeping, the file replacement and the download progress
// show the player or write to the update log, in one place. Player texts of the client updater
// are English only; log lines are Spanish. The code around them fills in names and numbers.
#pragma once

#include <string_view>

namespace morvane::updater::texts {

// --- antivirus blocks --------------------------------------------------------------------
inline constexpr std::string_view kAvBlockedErrorPrefix = "Blocked by antivirus: ";
inline constexpr std::string_view kAvBlockedMessagePrefix =
    "Windows Defender (or your antivirus) blocked ";
inline constexpr std::string_view kAvBlockedMessageSuffix = ".";
inline constexpr std::string_view kAvBlockedNoName = "a game file";
// "ANTIVIRUS bloqueo <file name>: <detail>"
inline constexpr std::string_view kLogAvBlockPrefix = "ANTIVIRUS bloqueo ";
inline constexpr std::string_view kLogAvBlockDetailSeparator = ": ";

// --- file replacement --------------------------------------------------------------------
// "<manifest path> is in use. Close every open Morvane client and press RETRY."
inline constexpr std::string_view kInUseSuffix =
    " is in use. Close every open Morvane client and press RETRY.";
// "  no se pudo reemplazar <manifest path>: <type>"
inline constexpr std::string_view kLogReplaceFailedPrefix = "  no se pudo reemplazar ";
inline constexpr std::string_view kLogReplaceFailedTypeSeparator = ": ";

// --- download progress -------------------------------------------------------------------
// "Downloading <name>  (<done> / <total>)  ·  <speed>  ·  <remaining>"
inline constexpr std::string_view kDownloadingPrefix = "Downloading ";
inline constexpr std::string_view kSizesOpen = "  (";
inline constexpr std::string_view kSizesBetween = " / ";
inline constexpr std::string_view kSizesClose = ")";
// U+00B7 spelled as its UTF-8 bytes, so the literal does not depend on the compiler's
// execution character set.
inline constexpr std::string_view kTailSeparator = "  \xC2\xB7  ";
inline constexpr std::string_view kMegabytes = " MB";
inline constexpr std::string_view kMegabytesPerSecond = " MB/s";
inline constexpr std::string_view kKilobytesPerSecond = " KB/s";
inline constexpr std::string_view kHoursUnit = "h ";
inline constexpr std::string_view kMinutesUnit = "m ";
inline constexpr std::string_view kMinutesLeft = "m left";
inline constexpr std::string_view kSecondsLeft = "s left";

// --- resumable download ------------------------------------------------------------------
// "Download stalled at <size>/<expected> bytes. <advice>"
inline constexpr std::string_view kDownloadStalledPrefix = "Download stalled at ";
// "Download failed after 8 attempts (<size>/<expected> bytes). <advice>"
inline constexpr std::string_view kDownloadFailedPrefix = "Download failed after ";
inline constexpr std::string_view kDownloadFailedAttempts = " attempts (";
inline constexpr std::string_view kDownloadSizeBetween = "/";
inline constexpr std::string_view kDownloadStalledBytes = " bytes. ";
inline constexpr std::string_view kDownloadFailedBytes = " bytes). ";
inline constexpr std::string_view kDownloadAdvice =
    "If you use an antivirus, add the launcher and its folder as an exception: some antivirus "
    "products cut large downloads.";
// Log lines of one attempt, each after "  [<attempt>]".
inline constexpr std::string_view kLogAttemptOpen = "  [";
inline constexpr std::string_view kLogAttemptClose = "] ";
// "  [<n>] <size>/<expected> B", then "  (sin resume)" once resume is off.
inline constexpr std::string_view kLogAttemptSizeBetween = "/";
inline constexpr std::string_view kLogAttemptSizeUnit = " B";
inline constexpr std::string_view kLogNoResume = "  (sin resume)";
inline constexpr std::string_view kLogNotSatisfiable = "416: descarto el parcial y reempiezo";
// "Range IGNORADO (status <code>) -> sin reanudacion. Probable antivirus/proxy interceptando."
inline constexpr std::string_view kLogRangeIgnoredPrefix = "Range IGNORADO (status ";
inline constexpr std::string_view kLogRangeIgnoredSuffix =
    ") -> sin reanudacion. Probable antivirus/proxy interceptando.";
inline constexpr std::string_view kLogCutPrefix = "corte: ";
// The message of an answer outside 200 to 299: "GET <url>: HTTP status <code>".
inline constexpr std::string_view kHttpStatusPrefix = "GET ";
inline constexpr std::string_view kHttpStatusMiddle = ": HTTP status ";

// --- update run ----------------------------------------------------------------------------
inline constexpr std::string_view kChecking = "Checking for updates...";
// "Server did not answer. Retrying (<n> of 3)..."
inline constexpr std::string_view kRetryingPrefix = "Server did not answer. Retrying (";
inline constexpr std::string_view kRetryingSuffix = " of 3)...";
// "Re-downloading <file name> (checksum mismatch)..."
inline constexpr std::string_view kRedownloadingPrefix = "Re-downloading ";
inline constexpr std::string_view kRedownloadingSuffix = " (checksum mismatch)...";
inline constexpr std::string_view kUpdateCompleted = "Update completed.";
inline constexpr std::string_view kClientUpToDate = "Client up to date.";
// Result messages.
inline constexpr std::string_view kResultUpdated = "Updated.";
inline constexpr std::string_view kResultUpToDate = "Up to date.";
inline constexpr std::string_view kInvalidSignature = "Invalid remote signature.";
inline constexpr std::string_view kBadSignature =
    "Remote manifest without a valid signature. Update ignored.";
inline constexpr std::string_view kInvalidFormat = "Remote manifest with invalid format.";
inline constexpr std::string_view kOlderManifest =
    "Remote manifest is older than the installed one. Update ignored.";
// "Remote manifest expired on <YYYY-MM-DD>. Update ignored."
inline constexpr std::string_view kExpiredPrefix = "Remote manifest expired on ";
inline constexpr std::string_view kExpiredSuffix = ". Update ignored.";
// "Corrupt download: <path>. Update aborted."
inline constexpr std::string_view kCorruptPrefix = "Corrupt download: ";
inline constexpr std::string_view kCorruptSuffix = ". Update aborted.";
// "No connection / update error (<type>). Using local files."
inline constexpr std::string_view kRunErrorPrefix = "No connection / update error (";
inline constexpr std::string_view kRunErrorSuffix = "). Using local files.";
// The block of an error that names no file.
inline constexpr std::string_view kUnknownBlockedName = "?";
// Log lines of the run.
inline constexpr std::string_view kLogRunStart = "--- update desde ";
// "resultado: Ok=<True/False> Updated=<True/False> :: <message>"
inline constexpr std::string_view kLogResultOk = "resultado: Ok=";
inline constexpr std::string_view kLogResultUpdated = " Updated=";
inline constexpr std::string_view kLogResultMessage = " :: ";
inline constexpr std::string_view kLogTrue = "True";
inline constexpr std::string_view kLogFalse = "False";
// "EXCEPCION <type>: <message>"
inline constexpr std::string_view kLogExceptionPrefix = "EXCEPCION ";
inline constexpr std::string_view kLogExceptionSeparator = ": ";
// "sondeo del manifiesto <n>/3 fallo: <type>"
inline constexpr std::string_view kLogManifestFailedPrefix = "sondeo del manifiesto ";
inline constexpr std::string_view kLogManifestFailedMiddle = "/3 fallo: ";
inline constexpr std::string_view kLogManifestFetched = "manifiesto + firma descargados";
// "respuesta demasiado grande: <manifest.bin or manifest.sig> supera <limit> B"
inline constexpr std::string_view kLogTooLargePrefix = "respuesta demasiado grande: ";
inline constexpr std::string_view kLogTooLargeMiddle = " supera ";
// "bajando <path> (<size> B), parcial previo = <size> B"
inline constexpr std::string_view kLogFetchingPrefix = "bajando ";
inline constexpr std::string_view kLogFetchingSize = " (";
inline constexpr std::string_view kLogFetchingPartial = " B), parcial previo = ";
inline constexpr std::string_view kLogBytesUnit = " B";
// "  obstaculo quitado: <relative path>": a link, or a file or folder of the wrong kind, stood
// where the manifest needs a folder or a file.
inline constexpr std::string_view kLogObstacleRemoved = "  obstaculo quitado: ";
// "  -> recibido <size> B"
inline constexpr std::string_view kLogReceivedPrefix = "  -> recibido ";
// "manifiesto remoto anterior al instalado (serie remota <n or ninguna>, instalada <n>), ignorado"
inline constexpr std::string_view kLogOlderPrefix =
    "manifiesto remoto anterior al instalado (serie remota ";
inline constexpr std::string_view kLogOlderNoSerial = "ninguna";
inline constexpr std::string_view kLogOlderMiddle = ", instalada ";
inline constexpr std::string_view kLogOlderSuffix = "), ignorado";
// "manifiesto remoto caducado el <YYYY-MM-DDTHH:MM:SSZ>, ignorado"
inline constexpr std::string_view kLogExpiredPrefix = "manifiesto remoto caducado el ";
inline constexpr std::string_view kLogExpiredSuffix = ", ignorado";
inline constexpr std::string_view kLogBadFreshness =
    "manifiesto remoto con una linea @serial o @expires invalida, ignorado";
inline constexpr std::string_view kLogHashMismatch =
    "  hash NO coincide -> descarto el parcial y bajo de cero";

}  // namespace morvane::updater::texts
