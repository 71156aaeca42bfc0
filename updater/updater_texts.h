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

}  // namespace morvane::updater::texts
