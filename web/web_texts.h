// Every text of the news feed and the server card, in one place: the player-facing ones in
// English and Spanish, and the diagnostics that the command line prints for a failed fetch
// (English only, never shown in the window). Non-ASCII characters are spelled as their UTF-8
// bytes, so the literals do not depend on the compiler's execution character set.
#pragma once

#include <string_view>

namespace morvane::web::texts {

// One player-facing text in both languages.
struct Text {
  std::string_view en;
  std::string_view es;
  constexpr std::string_view In(bool spanish) const { return spanish ? es : en; }
};

// --- news cards --------------------------------------------------------------------------
// The label of a feed card whose item has no category.
inline constexpr Text kNewsLabel{"News", "Noticias"};
// The web site's news page, relative to the web site's base URL: opened by a card without a
// link of its own, by "View all" and by the rail's news icon.
inline constexpr std::string_view kNewsPage = "news.php";
// "<launcher version>  ·  <feed version>" in the settings panel.
inline constexpr std::string_view kFeedVersionSeparator = "  \xC2\xB7  ";

// --- server card -------------------------------------------------------------------------
inline constexpr Text kServerChecking{"Checking\xE2\x80\xA6", "Comprobando\xE2\x80\xA6"};
inline constexpr Text kServerOnline{"Online", "Online"};
inline constexpr Text kServerOffline{"Offline", "Offline"};
inline constexpr Text kServerUnavailable{"Unavailable", "No disponible"};
// "<players> players online", the count in plain decimal digits.
inline constexpr Text kPlayersOnlineSuffix{" players online", " jugadores en l\xC3\xADnea"};

// --- diagnostics of a failed fetch (command line only) -----------------------------------
// "HTTP status <status> from <url>"
inline constexpr std::string_view kFailStatusPrefix = "HTTP status ";
inline constexpr std::string_view kFailStatusMiddle = " from ";
// "the answer is larger than <bytes> bytes"
inline constexpr std::string_view kFailTooLargePrefix = "the answer is larger than ";
inline constexpr std::string_view kFailTooLargeSuffix = " bytes";
inline constexpr std::string_view kFailNotJson = "the answer is not one standard JSON document";
inline constexpr std::string_view kFailUnknown = "unexpected error";

}  // namespace morvane::web::texts
