// Every text that the antivirus bookkeeping, the file replacement, the downloads and the update
// run show the player or write to the update log, in one place: one row per sentence, its holes
// "{1}", "{2}" ... filled by platform::FillHoles in the order the comment above the row names them.
// The texts the status line shows during a run are platform::Text pairs picked in the player's
// language when they are reported; result and error messages and log lines are one language,
// as the update log keeps them.
#pragma once

#include <string_view>

#include "platform/text.h"

namespace morvane::updater::texts {

// --- antivirus blocks --------------------------------------------------------------------
// The error's message: the blocked file's path.
inline constexpr std::string_view kAvBlockedError = "Blocked by antivirus: {1}";
// The player's message: the blocked file's name, or kAvBlockedNoName.
inline constexpr std::string_view kAvBlocked = "Windows Defender (or your antivirus) blocked {1}.";
inline constexpr std::string_view kAvBlockedNoName = "a game file";
// The file's name, the error's detail.
inline constexpr std::string_view kLogAvBlock = "ANTIVIRUS bloqueo {1}: {2}";

// --- file replacement --------------------------------------------------------------------
// The manifest path.
inline constexpr std::string_view kInUse =
    "{1} is in use. Close every open Morvane client and press RETRY.";
// The manifest path, the error's type.
inline constexpr std::string_view kLogReplaceFailed = "  no se pudo reemplazar {1}: {2}";

// --- download progress -------------------------------------------------------------------
// The file's name, the size done, the size in all (each as kMegabytes).
inline constexpr platform::Text kDownloading{"Downloading {1}  ({2} / {3})",
                                             "Descargando {1}  ({2} / {3})"};
// The same, then the speed and the time left, once a speed is known.
inline constexpr platform::Text kDownloadingWithRate{
    "Downloading {1}  ({2} / {3})  ·  {4}  ·  {5}", "Descargando {1}  ({2} / {3})  ·  {4}  ·  {5}"};
// The amount with one decimal.
inline constexpr std::string_view kMegabytes = "{1} MB";
inline constexpr std::string_view kMegabytesPerSecond = "{1} MB/s";
inline constexpr std::string_view kKilobytesPerSecond = "{1} KB/s";
// Hours and minutes; minutes and seconds; seconds.
inline constexpr platform::Text kHoursMinutesLeft{"{1}h {2}m left", "quedan {1}h {2}m"};
inline constexpr platform::Text kMinutesSecondsLeft{"{1}m {2}s left", "quedan {1}m {2}s"};
inline constexpr platform::Text kSecondsLeft{"{1}s left", "quedan {1}s"};

// --- resumable download ------------------------------------------------------------------
// The size reached, the size expected, kDownloadAdvice.
inline constexpr std::string_view kDownloadStalled = "Download stalled at {1}/{2} bytes. {3}";
// The attempts made, the size reached, the size expected, kDownloadAdvice.
inline constexpr std::string_view kDownloadFailed =
    "Download failed after {1} attempts ({2}/{3} bytes). {4}";
inline constexpr std::string_view kDownloadAdvice =
    "If you use an antivirus, add the launcher and its folder as an exception: some antivirus "
    "products cut large downloads.";
// Log lines of one attempt; the first hole of each is the attempt's number.
// Then the size reached and the size expected.
inline constexpr std::string_view kLogAttemptSize = "  [{1}] {2}/{3} B";
inline constexpr std::string_view kLogAttemptSizeNoResume = "  [{1}] {2}/{3} B  (sin resume)";
// Then the status that refused the range (416).
inline constexpr std::string_view kLogNotSatisfiable =
    "  [{1}] {2}: descarto el parcial y reempiezo";
// Then the status that came instead of a partial answer.
inline constexpr std::string_view kLogRangeIgnored =
    "  [{1}] Range IGNORADO (status {2}) -> sin reanudacion. Probable antivirus/proxy "
    "interceptando.";
// Then the error's type.
inline constexpr std::string_view kLogCut = "  [{1}] corte: {2}";
// Then the Content-Length announced, the bytes still missing up to the listed size.
inline constexpr std::string_view kLogLengthOverListed =
    "  [{1}] Content-Length {2} B supera los {3} B que faltan del tamano listado, rechazado";
// Then the listed size.
inline constexpr std::string_view kLogBodyOverListed =
    "  [{1}] el cuerpo pasa del tamano listado ({2} B), cortado";
// Then the bytes received in the window, its length in seconds, the minimum rate in B/s.
inline constexpr std::string_view kLogTooSlow =
    "  [{1}] demasiado lento: {2} B en {3} s (minimo {4} B/s), cortado";
// Then the status (404 or 410) with which the server said it has no such file.
inline constexpr std::string_view kLogMissingOnServer =
    "  [{1}] el servidor no tiene el archivo (status {2}): falta en la publicacion";
// The message of an answer outside 200 to 299: the URL, the status.
inline constexpr std::string_view kHttpStatus = "GET {1}: HTTP status {2}";

// --- update run ----------------------------------------------------------------------------
inline constexpr platform::Text kChecking{"Checking for updates...", "Buscando actualizaciones..."};
// The attempt that failed, the attempts in all.
inline constexpr platform::Text kRetrying{"Server did not answer. Retrying ({1} of {2})...",
                                          "El servidor no respondió. Reintentando ({1} de {2})..."};
// The file's name.
inline constexpr platform::Text kRedownloading{
    "Re-downloading {1} (checksum mismatch)...",
    "Descargando de nuevo {1} (la suma de comprobación no coincide)..."};
inline constexpr platform::Text kUpdateCompleted{"Update completed.", "Actualización completada."};
inline constexpr platform::Text kClientUpToDate{"Client up to date.", "Cliente al día."};
// Result messages.
inline constexpr std::string_view kResultUpdated = "Updated.";
inline constexpr std::string_view kResultUpToDate = "Up to date.";
inline constexpr std::string_view kInvalidSignature = "Invalid remote signature.";
inline constexpr std::string_view kBadSignature =
    "Remote manifest without a valid signature. Update ignored.";
inline constexpr std::string_view kInvalidFormat = "Remote manifest with invalid format.";
inline constexpr std::string_view kOlderManifest =
    "Remote manifest is older than the installed one. Update ignored.";
// The expiry date, YYYY-MM-DD.
inline constexpr std::string_view kExpired = "Remote manifest expired on {1}. Update ignored.";
// The manifest path.
inline constexpr std::string_view kCorrupt = "Corrupt download: {1}. Update aborted.";
// The error's type.
inline constexpr std::string_view kRunError =
    "No connection / update error ({1}). Using local files.";
// The URL of a listed file that the server does not have.
inline constexpr std::string_view kMissingOnServer =
    "The update server is missing a file of this release ({1}). Using local files.";
// The block of an error that names no file.
inline constexpr std::string_view kUnknownBlockedName = "?";
// The message of an answer longer than allowed: the URL, the limit in bytes.
inline constexpr std::string_view kAnswerTooLarge = "GET {1}: answer longer than {2} bytes";

// Log lines of the run.
// The base URL.
inline constexpr std::string_view kLogRunStart = "--- update desde {1}";
// Ok and Updated (each kLogTrue or kLogFalse), the result's message.
inline constexpr std::string_view kLogResult = "resultado: Ok={1} Updated={2} :: {3}";
inline constexpr std::string_view kLogTrue = "True";
inline constexpr std::string_view kLogFalse = "False";
// The error's type, its message.
inline constexpr std::string_view kLogException = "EXCEPCION {1}: {2}";
// The attempt, the attempts in all, the error's type.
inline constexpr std::string_view kLogManifestFailed = "sondeo del manifiesto {1}/{2} fallo: {3}";
inline constexpr std::string_view kLogManifestFetched = "manifiesto + firma descargados";
// "manifest.bin" or "manifest.sig", the limit in bytes.
inline constexpr std::string_view kLogTooLarge = "respuesta demasiado grande: {1} supera {2} B";
// The manifest path, its size, the size of the partial file already there.
inline constexpr std::string_view kLogFetching = "bajando {1} ({2} B), parcial previo = {3} B";
// The relative path of a link, or a file or folder of the wrong kind, that stood where the
// manifest needs a folder or a file.
inline constexpr std::string_view kLogObstacleRemoved = "  obstaculo quitado: {1}";
// The status (429 or 503) and the seconds waited before the file is asked for again with
// fewer transfers.
inline constexpr std::string_view kLogBusy = "  servidor ocupado (status {1}): espero {2} s";
// The size received.
inline constexpr std::string_view kLogReceived = "  -> recibido {1} B";
// The remote serial (or kLogOlderNoSerial), the installed serial.
inline constexpr std::string_view kLogOlder =
    "manifiesto remoto anterior al instalado (serie remota {1}, instalada {2}), ignorado";
inline constexpr std::string_view kLogOlderNoSerial = "ninguna";
// The expiry time, YYYY-MM-DDTHH:MM:SSZ.
inline constexpr std::string_view kLogExpired = "manifiesto remoto caducado el {1}, ignorado";
inline constexpr std::string_view kLogBadFreshness =
    "manifiesto remoto con una linea @serial o @expires invalida, ignorado";
inline constexpr std::string_view kLogHashMismatch =
    "  hash NO coincide -> descarto el parcial y bajo de cero";

// --- files taken from the installed release, chunked updates -------------------------------
// The manifest path, its size, the manifest path of the installed file with the same content.
inline constexpr std::string_view kLogLocalCopy = "copia local {1} ({2} B) desde {3}";
// The bytes to fetch, the ranges, the bytes copied from the previous version, the bytes already
// in the partial file, the index bytes fetched.
inline constexpr std::string_view kLogPatchPlan =
    "  por trozos: {1} B a bajar en {2} rangos, {3} B copiados, {4} B ya en el parcial, "
    "indice {5} B";
// One of the reasons below.
inline constexpr std::string_view kLogPatchFallback =
    "  sin trozos ({1}) -> bajo el archivo entero";
// The status of the answer.
inline constexpr std::string_view kWhyNoIndex = "indice no disponible, status {1}";
inline constexpr std::string_view kWhyRangeIgnored = "Range IGNORADO, status {1}";
inline constexpr std::string_view kWhyStatus = "status {1}";
// The range asked, the Content-Range received (empty when there was none).
inline constexpr std::string_view kWhyWrongRange = "pedido {1}, Content-Range '{2}'";
// The range asked.
inline constexpr std::string_view kWhyLongBody = "pedido {1}, el cuerpo pasa del rango";
inline constexpr std::string_view kWhyBadTop = "indice que no coincide con el manifiesto";
// The section's number, from 0.
inline constexpr std::string_view kWhyBadList = "lista de la seccion {1} que no coincide";
// The chunk's offset.
inline constexpr std::string_view kWhyBadChunk = "trozo en {1} con hash incorrecto";
// The bytes the update would fetch, the file's size.
inline constexpr std::string_view kWhyHalf = "{1} B de {2} B a bajar, mas de la mitad";
inline constexpr std::string_view kWhyBadAssembly = "archivo armado con hash incorrecto";
// The error's type.
inline constexpr std::string_view kWhyCut = "corte: {1}";
inline constexpr std::string_view kWhyNoRanges = "el servidor ya ignoro un Range";

}  // namespace morvane::updater::texts
