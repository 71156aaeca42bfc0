// Every text the window's painter draws, in English and Spanish, as whole sentences with
// numbered holes. Texts that read the same in both languages carry the same form twice.
#pragma once

#include "platform/text.h"

namespace morvane::window::view_texts {

using text::Text;

// --- static texts of the main view ----------------------------------------------------------
inline constexpr Text kTitle{"MORVANE", "MORVANE"};  // shown when there is no logo picture
inline constexpr Text kTagline{"CLASSIC MMORPG  ·  QUARNHOLT  ·  X1 RATES",
                               "MMORPG CLÁSICO  ·  QUARNHOLT  ·  X1"};
inline constexpr Text kHeroLine1{"A world forged in ember and steel.",
                                 "Un mundo forjado en brasa y acero."};
inline constexpr Text kHeroLine2{"Gather your guild before the gates open.",
                                 "Reúne a tu gremio antes de que se abran las puertas."};
inline constexpr Text kServerCaption{"SERVER", "SERVER"};
inline constexpr Text kServerName{"Quarnholt", "Quarnholt"};
inline constexpr Text kServerKind{"Classic x1", "Classic x1"};
inline constexpr Text kLatestNews{"LATEST NEWS", "NOTICIAS"};
inline constexpr Text kViewAll{"View all", "Ver todo"};
inline constexpr Text kReadMore{"Read more", "Leer más"};
// The tag of a feed item that has none.
inline constexpr Text kNewsTag{"News", "Noticias"};

// The built-in news cards, shown where the feed has no item.
struct BuiltInCard {
  Text tag;
  Text title;
};
inline constexpr BuiltInCard kBuiltInCards[3] = {
    {{"Launch", "Lanzamiento"}, {"Quarnholt opens Dec 26", "Quarnholt abre el 26 dic"}},
    {{"Feature", "Novedad"}, {"Character Bazaar", "Bazar de personajes"}},
    {{"Feature", "Novedad"}, {"Guild wars and rankings", "Guerras de gremios"}},
};

// --- the Play button ---------------------------------------------------------------------
inline constexpr Text kPlay{"PLAY", "JUGAR"};
inline constexpr Text kRetry{"RETRY", "REINTENTAR"};
inline constexpr Text kStarting{"STARTING…", "INICIANDO…"};
inline constexpr Text kInGame{"IN GAME", "EN JUEGO"};
inline constexpr Text kUpdating{"UPDATING…", "ACTUALIZANDO…"};
inline constexpr Text kVerifying{"VERIFYING…", "VERIFICANDO…"};

// --- the status line ---------------------------------------------------------------------
inline constexpr Text kStatusReady{"Ready to play", "Listo para jugar"};
inline constexpr Text kStatusBlocked{"Blocked · see details below", "Bloqueado · detalles abajo"};

// --- the server card ---------------------------------------------------------------------
inline constexpr Text kServerOnline{"Online", "Online"};
inline constexpr Text kServerOffline{"Offline", "Offline"};
inline constexpr Text kServerUnavailable{"Unavailable", "No disponible"};
inline constexpr Text kServerChecking{"Checking…", "Comprobando…"};
// {1}: the number of players, in decimal digits.
inline constexpr Text kPlayersOnline{"{1} players online", "{1} jugadores en línea"};

// --- tooltips of the rail ----------------------------------------------------------------
inline constexpr Text kTipWeb{"Web", "Web"};
inline constexpr Text kTipNews{"News", "Noticias"};
inline constexpr Text kTipWiki{"Wiki", "Wiki"};
inline constexpr Text kTipCommunity{"Discord", "Discord"};
inline constexpr Text kTipSettings{"Settings", "Ajustes"};

// --- the security status strip -----------------------------------------------------------
inline constexpr Text kRowAntiDebug{"Anti-debug", "Anti-debug"};
inline constexpr Text kRowIntegrityLabel{"Integrity", "Integridad"};
inline constexpr Text kRowAntiBotLabel{"Anti-bot", "Anti-bot"};
inline constexpr Text kRowMemoryLabel{"Memory", "Memoria"};

}  // namespace morvane::window::view_texts
