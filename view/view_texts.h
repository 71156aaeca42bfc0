// Every text the window's painter draws, in English and Spanish, as whole sentences with
// numbered holes, and the state line the window writes to the log. Texts that read the same in
// both languages carry the same form twice.
#pragma once

#include <string_view>

#include "platform/text.h"

namespace morvane::view::texts {

using platform::Text;

// --- static texts of the main view ----------------------------------------------------------
inline constexpr Text kTitle{"MORVANE", "MORVANE"};  // shown when there is no logo picture
inline constexpr Text kTagline{"CLASSIC MMORPG  ·  QUARNHOLT  ·  X1 RATES",
                               "MMORPG CLÁSICO  ·  QUARNHOLT  ·  X1"};
inline constexpr Text kHeroLine1{"A world forged in ember and steel.",
                                 "Un mundo forjado en brasa y acero."};
inline constexpr Text kHeroLine2{"Gather your guild before the gates open.",
                                 "Reúne a tu gremio antes de que se abran las puertas."};
inline constexpr Text kServerCaption{"SERVER", "SERVIDOR"};
inline constexpr Text kServerName{"Quarnholt", "Quarnholt"};
inline constexpr Text kServerKind{"Classic x1", "Clásico x1"};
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

// --- the panels' shared controls ---------------------------------------------------------
inline constexpr Text kPanelClose{"×", "×"};  // the close cross of both panels

// --- the settings panel ------------------------------------------------------------------
inline constexpr Text kSettingsTitle{"Settings", "Ajustes"};
inline constexpr Text kGraphicsLabel{"Graphics", "Gráficos"};
inline constexpr Text kDirectXMissing{"DirectX is not installed", "DirectX no está instalado"};
inline constexpr Text kOptionOpenGl{"OpenGL", "OpenGL"};
inline constexpr Text kOptionDirectX{"DirectX", "DirectX"};
inline constexpr Text kLanguageLabel{"Language", "Idioma"};
inline constexpr Text kOptionAutomatic{"Automatic", "Automático"};
// The language names are written in their own language whatever the interface shows.
inline constexpr Text kOptionEnglish{"English", "English"};
inline constexpr Text kOptionSpanish{"Español", "Español"};
inline constexpr Text kIntroLabel{"Logo when playing", "Logo al jugar"};
inline constexpr Text kIntroDescription{"Shown while the game loads",
                                        "Se muestra mientras carga el juego"};
inline constexpr Text kOptionShow{"Show", "Mostrar"};
inline constexpr Text kOptionOff{"Off", "Desactivado"};
inline constexpr Text kRepairFiles{"Repair files", "Reparar archivos"};
inline constexpr Text kGameFolder{"Game folder", "Carpeta del juego"};
// {1}: the launcher's version as major.minor.build.
inline constexpr Text kLauncherVersion{"Launcher v{1}", "Launcher v{1}"};
// {1}: the launcher's version as major.minor.build; {2}: the news feed's version line.
inline constexpr Text kLauncherAndFeedVersion{"Launcher v{1}  ·  {2}", "Launcher v{1}  ·  {2}"};

// --- the antivirus-block panel -----------------------------------------------------------
inline constexpr Text kAvTitle{"Windows Defender blocked a game file",
                               "Windows Defender bloqueó un archivo del juego"};
// {1}: the name of the blocked file.
inline constexpr Text kAvBlockedFile{"Blocked file: {1}", "Archivo bloqueado: {1}"};
inline constexpr Text kAvExplanation{
    "This is a false positive: the file comes straight from our update server and the launcher "
    "checked it against our signature. Fix it once and it stays fixed for every update.",
    "Es un falso positivo: el archivo viene directo de nuestro servidor de actualizaciones y el "
    "launcher lo comprobó con nuestra firma. Arréglalo una vez y queda arreglado para todas las "
    "actualizaciones."};
inline constexpr Text kAvStep1Title{"Allow the blocked file", "Permite el archivo bloqueado"};
inline constexpr Text kAvStep1Body{
    "In Windows Security: Virus & threat protection > Protection history > open the Morvane "
    "detection > Actions > Allow on device.",
    "En Seguridad de Windows: Protección antivirus y contra amenazas > Historial de protección > "
    "abre la detección de Morvane > Acciones > Permitir en el dispositivo."};
inline constexpr Text kAvStep2Title{"Exclude the game folder", "Excluye la carpeta del juego"};
inline constexpr Text kAvStep2Body{
    "Manage settings > Exclusions > Add an exclusion > Folder, then paste this path:",
    "Administrar la configuración > Exclusiones > Agregar una exclusión > Carpeta, y pega esta "
    "ruta:"};
inline constexpr Text kAvCopy{"Copy", "Copiar"};
inline constexpr Text kAvCopied{"Copied", "Copiada"};
inline constexpr Text kAvStep3Title{"Come back here", "Vuelve aquí"};
inline constexpr Text kAvStep3Body{
    "The launcher keeps retrying by itself and closes this panel when the game is verified.",
    "El launcher sigue reintentando solo y cierra este panel cuando el juego queda verificado."};
inline constexpr Text kAvOpenSecurity{"Open Windows Security", "Abrir Seguridad de Windows"};
inline constexpr Text kAvGuide{"Step-by-step guide", "Guía paso a paso"};
inline constexpr Text kAvClose{"Close", "Cerrar"};

// --- the window's state line in the log (one language) ------------------------------------
// Written whenever what the window shows changes: {1} the state (StateName), {2} the open panel
// (one of the names below), {3} the language of the texts on screen ("en" or "es").
inline constexpr std::string_view kScreenStateLine = "ventana: estado={1} panel={2} idioma={3}";
inline constexpr std::string_view kPanelNone = "none";
inline constexpr std::string_view kPanelSettings = "settings";
inline constexpr std::string_view kPanelAntivirus = "antivirus";
inline constexpr std::string_view kLanguageEnglish = "en";
inline constexpr std::string_view kLanguageSpanish = "es";

}  // namespace morvane::view::texts
