#include "view/actions.h"

#include <mutex>
#include <system_error>

#include "flow/flow_texts.h"
#include "morvane/build_config.h"
#include "platform/text.h"
#include "startup/url.h"

namespace morvane::view {

namespace fs = std::filesystem;

std::string InstagramUrl() { return MORVANE_SOCIAL_URL_1; }
std::string FacebookUrl() { return MORVANE_SOCIAL_URL_2; }
std::string TiktokUrl() { return MORVANE_SOCIAL_URL_3; }

bool IsInteractive(Hit hit, flow::LauncherState state, bool dxClientPresent) {
  switch (hit) {
    case Hit::None:
    case Hit::Security:
    case Hit::SetCard:
    case Hit::Backdrop:
    case Hit::AvCard:
      return false;
    case Hit::Play:
    case Hit::Repair:
      return PlayAndRepairAllowed(state);
    case Hit::SetDx:
      return dxClientPresent;
    default:
      return true;
  }
}

bool PlayAndRepairAllowed(flow::LauncherState state) {
  return state == flow::LauncherState::Ready || state == flow::LauncherState::Blocked;
}

bool GameRuns(flow::LauncherState state) {
  return state == flow::LauncherState::Starting || state == flow::LauncherState::Playing;
}

bool IsInteractive(const flow::Launcher& window, Hit hit) {
  flow::LauncherState state;
  {
    std::lock_guard<std::mutex> hold(window.stateLock);
    state = window.state;
  }
  return IsInteractive(hit, state, window.Settings().DxClientPresent());
}

namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The characters RFC 3986 allows in a path segment (pchar), plus "/", and for a query or a
// fragment "?" as well; everything else, raw non-ASCII bytes included, is written as %XX. The
// shell and the browser's command line then see only characters that quoting cannot trip
// over: no quote, no "<", ">", "^", "|", back-quote or braces. An escape already there stays.
std::string PercentEncoded(std::string_view text, bool queryOrFragment) {
  static constexpr std::string_view kAllowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@/";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool escape =
        c == '%' && i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2]);
    if (escape || kAllowed.find(c) != std::string_view::npos || (queryOrFragment && c == '?')) {
      out += c;
      continue;
    }
    const auto b = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

}  // namespace

std::optional<std::string> BrowserUrl(std::string_view url) {
  const std::string_view trimmed = platform::Trim(url);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  const std::optional<startup::Url> parsed = startup::ParseAbsoluteUrl(trimmed);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
    return std::nullopt;
  }
  std::string absolute = parsed->scheme + "://" + parsed->HostForUrl();
  if (parsed->port != 0) {
    absolute += ":" + std::to_string(parsed->port);
  }
  absolute += PercentEncoded(parsed->path, false);
  if (!parsed->query.empty()) {
    absolute += "?" + PercentEncoded(parsed->query, true);
  }
  if (!parsed->fragment.empty()) {
    absolute += "#" + PercentEncoded(parsed->fragment, true);
  }
  return absolute;
}

void OpenUrl(std::string_view url, const ClickEffects& effects) {
  if (const std::optional<std::string> target = BrowserUrl(url)) {
    effects.openInBrowser(*target);
  }
}

namespace {

void StartFlow(flow::Launcher& window, const ClickEffects& effects) {
  if (effects.startCheckFlow) {
    effects.startCheckFlow(false);
  } else {
    window.StartCheckFlow(false);
  }
}

void Play(flow::Launcher& window, flow::LauncherState state, const ClickEffects& effects) {
  if (state == flow::LauncherState::Ready) {
    const fs::path exe = window.Settings().PlayExePath();
    if (effects.requestPlay) {
      effects.requestPlay(exe);
    } else {
      window.RequestPlay(exe);
    }
  } else if (state == flow::LauncherState::Blocked) {
    StartFlow(window, effects);
  }
}

// A news card opens its item's link; a built-in card (no item, or one without a link) opens
// the web site's news page.
void OpenNewsCard(flow::Launcher& window, std::size_t index, const ClickEffects& effects) {
  std::string url;
  {
    std::lock_guard<std::mutex> hold(window.stateLock);
    if (index < window.newsItems.size()) {
      url = window.newsItems[index].Url;
    }
  }
  OpenUrl(url.empty() ? window.webUrl + std::string(kNewsPage) : url, effects);
}

}  // namespace

bool ClosePanels(flow::Launcher& window) {
  const bool wasOpen = window.settingsOpen.exchange(false);
  return window.avPanelOpen.exchange(false) || wasOpen;
}

void ChangeLanguage(flow::Launcher& window, std::string_view language,
                    const ClickEffects& effects) {
  window.Settings().SetLanguage(language);
  effects.forgetStaticLayer();
  window.snapshotValid = false;
  std::lock_guard<std::mutex> hold(window.stateLock);
  if (window.state == flow::LauncherState::Ready) {
    window.statusText = flow::texts::kReadyToPlay.In(startup::IsSpanish());
  }
}

void OnClick(flow::Launcher& window, Hit hit, const ClickEffects& effects) {
  flow::LauncherState state;
  {
    std::lock_guard<std::mutex> hold(window.stateLock);
    state = window.state;
  }
  const std::string& web = window.webUrl;
  switch (hit) {
    case Hit::Min:
      effects.minimizeToTray();
      return;
    case Hit::Close:
      // The job ends the game with the launcher: one click must not end a player's game, so
      // while it runs the button only puts the window back in the tray.
      if (GameRuns(state)) {
        effects.minimizeToTray();
      } else {
        effects.closeWindow();
      }
      return;
    case Hit::Play:
      Play(window, state, effects);
      break;
    case Hit::Web:
      OpenUrl(web, effects);
      break;
    case Hit::Discord:
      OpenUrl(window.discordUrl, effects);
      break;
    case Hit::Settings:
      window.settingsOpen = true;
      break;
    case Hit::SetGl:
      window.Settings().SetRenderer(false);
      break;
    case Hit::SetDx:
      if (window.Settings().DxClientPresent()) {
        window.Settings().SetRenderer(true);
      }
      break;
    case Hit::LangAuto:
      ChangeLanguage(window, "auto", effects);
      break;
    case Hit::LangEn:
      ChangeLanguage(window, "en", effects);
      break;
    case Hit::LangEs:
      ChangeLanguage(window, "es", effects);
      break;
    case Hit::IntroOn:
      window.Settings().SetIntro("on");
      break;
    case Hit::IntroOff:
      window.Settings().SetIntro("off");
      break;
    case Hit::Repair:
      if (PlayAndRepairAllowed(state)) {
        window.settingsOpen = false;
        StartFlow(window, effects);
      }
      break;
    case Hit::Folder:
      if (effects.folderExists(window.clientDir)) {
        effects.shellOpen(platform::PathToUtf8(window.clientDir));
      }
      break;
    case Hit::SetClose:
    case Hit::Backdrop:
      ClosePanels(window);
      break;
    case Hit::RailNews:
    case Hit::NewsAll:
      OpenUrl(web + std::string(kNewsPage), effects);
      break;
    case Hit::RailWiki:
      OpenUrl(web + std::string(kWikiPage), effects);
      break;
    case Hit::Instagram:
      OpenUrl(InstagramUrl(), effects);
      break;
    case Hit::Facebook:
      OpenUrl(FacebookUrl(), effects);
      break;
    case Hit::Tiktok:
      OpenUrl(TiktokUrl(), effects);
      break;
    case Hit::News0:
      OpenNewsCard(window, 0, effects);
      break;
    case Hit::News1:
      OpenNewsCard(window, 1, effects);
      break;
    case Hit::News2:
      OpenNewsCard(window, 2, effects);
      break;
    case Hit::AvClose:
      window.avPanelOpen = false;
      break;
    case Hit::AvSecurity:
      // Not a web address, so the browser rule does not apply: the shell hands it to the
      // Windows Security application.
      effects.shellOpen(std::string(kWindowsSecurityThreatUri));
      break;
    case Hit::AvGuide:
      OpenUrl(web + std::string(kDefenderGuidePage), effects);
      break;
    case Hit::AvCopy:
      // The button shows the copied state even when the clipboard was busy: the path is on
      // screen to copy by hand.
      effects.copyToClipboard(platform::PathToUtf8(window.dataDir));
      window.pathCopied = true;
      break;
    case Hit::None:
    case Hit::Security:
    case Hit::SetCard:
    case Hit::AvCard:
      break;
  }
  window.Invalidate();
}

}  // namespace morvane::view
