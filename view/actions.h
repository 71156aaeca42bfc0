// view/: what the window shows and what a click on it does, apart from Win32; portable.
//
// What a click on each region of the window does, and which regions show the hand cursor. The
// decisions are portable; everything that reaches the system (the browser, the shell, the
// clipboard, the tray, the window itself, the painter's caches) arrives as injected functions,
// so both targets test the whole table.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "flow/launcher.h"
#include "view/hit.h"

namespace morvane::view {

// The page the Windows Security application opens on.
inline constexpr std::string_view kWindowsSecurityThreatUri = "windowsdefender://threat/";
// Pages of the web site, appended to webUrl.
inline constexpr std::string_view kNewsPage = "news.php";
inline constexpr std::string_view kWikiPage = "wiki.php";
inline constexpr std::string_view kDefenderGuidePage = "downloads.php#defender";

// The game's three social profile pages (build settings).
std::string InstagramUrl();
std::string FacebookUrl();
std::string TiktokUrl();

// The game is being started or runs: ending the launcher now would end it too (its job).
bool GameRuns(flow::LauncherState state);
// Play and Repair act only while the window is Ready or Blocked: in the other states a pass or
// the game runs already.
bool PlayAndRepairAllowed(flow::LauncherState state);

// Whether the region reacts to a click right now (the hand cursor).
bool IsInteractive(Hit hit, flow::LauncherState state, bool dxClientPresent);
// The same, reading the state under the record's lock.
bool IsInteractive(const flow::Launcher& window, Hit hit);

// The address a link may open in the browser: an absolute http or https address in its
// normalised form; nothing for empty text or anything else.
std::optional<std::string> BrowserUrl(std::string_view url);

// The system side of the actions. Every member must be set, except the last two, which
// default to the record's own operations.
struct ClickEffects {
  // Opens an address that BrowserUrl accepted in the default browser.
  std::function<void(const std::string& url)> openInBrowser;
  // Hands a folder or a URI straight to the shell ("open").
  std::function<void(const std::string& target)> shellOpen;
  std::function<bool(const std::filesystem::path& folder)> folderExists;
  std::function<void()> minimizeToTray;
  std::function<void()> closeWindow;
  std::function<bool(const std::string& text)> copyToClipboard;
  // The painter draws its language-dependent texts anew at the next paint.
  std::function<void()> forgetStaticLayer;
  std::function<void(bool playAfter)> startCheckFlow;             // empty: the record's
  std::function<void(const std::filesystem::path&)> requestPlay;  // empty: the record's
};

// Closes both panels, as a click on the backdrop or the settings panel's cross and Esc do; true
// when one was open.
bool ClosePanels(flow::Launcher& window);

// Opens `url` when BrowserUrl accepts it; otherwise nothing.
void OpenUrl(std::string_view url, const ClickEffects& effects);

// The action of a click released over `hit`, then a repaint request (except after Min and
// Close, which leave the window). Close while the game runs goes to the tray instead.
void OnClick(flow::Launcher& window, Hit hit, const ClickEffects& effects);

// The language setting changes to "auto", "en" or "es": the setting is written, static texts
// are drawn anew and the Ready line is set again in the new language.
void ChangeLanguage(flow::Launcher& window, std::string_view language, const ClickEffects& effects);

}  // namespace morvane::view
