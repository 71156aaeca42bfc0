/*
 * Works out where the launcher keeps its data, loads its small settings and decides which URLs it
 * will use. Load fixes the paths, then reads two groups of text files: those in the data folder,
 * which the setters rewrite, and overrides in the launcher's own folder, which are only read here.
 * A failed read comes back as an empty optional, and each caller then falls back to a default. The
 * interface language is held outside the class in one process-wide atomic, so all LauncherSettings
 * objects share it, and constructing another one sets it again.
 */
#include "startup/settings.h"

#include <system_error>
#include <utility>

#include "morvane/build_config.h"
#include "platform/decimal.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "platform/ui_language.h"
#include "startup/update_server.h"
#include "startup/url.h"

namespace morvane::startup {
namespace fs = std::filesystem;

namespace {

fs::path Join(const fs::path& folder, std::string_view name) {
  return folder / platform::PathFromUtf8(name);
}

// Notepad's "Unicode" files carry a UTF-16 mark; everything else is read as UTF-8.
std::string DecodeText(std::string_view bytes) {
  // The marks are compared as char literals, so the test holds whether char is signed or unsigned.
  const bool le = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
  const bool be = bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF';
  if (le || be) {
    std::u16string units;
    // Starts behind the mark and takes whole pairs only. After FF FE, the bytes 65 00 give 0x0065,
    // "e"; after FE FF the same letter is 00 65.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      const auto first = static_cast<unsigned char>(bytes[i]);
      const auto second = static_cast<unsigned char>(bytes[i + 1]);
      units += static_cast<char16_t>(le ? (second << 8) | first : (first << 8) | second);
    }
    // A lone last byte is half a unit. It becomes a replacement character rather than vanishing,
    // so a cut-off file does not pass for a complete value.
    if (bytes.size() % 2 != 0) {
      units += u'\uFFFD';
    }
    return platform::Utf16ToUtf8(units);
  }
  // The round trip replaces invalid sequences, so the text handed on is always valid UTF-8.
  return platform::Utf16ToUtf8(platform::Utf8ToUtf16(platform::StripBom(bytes)));
}

std::optional<std::string> ReadText(const fs::path& path) {
  try {
    return DecodeText(platform::AsText(platform::ReadAllBytes(path)));
  } catch (const std::exception&) {
    // A missing file, a refused read and a failed conversion all end here, so callers cannot tell
    // them apart and treat each as "no setting".
    return std::nullopt;
  }
}

// Unscoped, so the values convert to the int held in the atomic without casts.
enum LanguageIndex : int { kAuto = 0, kEnglish = 1, kSpanish = 2 };

// An index rather than a string, so that readers on other threads never see a half-written
// value.
std::atomic<int> g_uiLanguage{kAuto};

}  // namespace

// --- built-in endpoints -----------------------------------------------------------------------

std::vector<std::string> DefaultUpdateBaseUrls() {
  // Adjacent literals are joined at compile time, so both host macros must expand to string
  // literals. The order matters: DefaultNewsUrl builds on the first entry.
  return {"https://" MORVANE_UPDATE_HOST "/update/",
          "https://" MORVANE_WEB_HOST "/static_assets/client_update/"};
}

std::string DefaultWebUrl() { return "https://" MORVANE_WEB_HOST "/"; }

std::string DefaultInviteUrl() { return MORVANE_INVITE_URL; }

std::string DefaultNewsUrl() {
  return startup::FileUrl(DefaultUpdateBaseUrls().front(), startup::kNewsName);
}

std::string DefaultStatusUrl() { return DefaultWebUrl() + "layout/ajax/check_server_status.php"; }

// --- endpoint rule and update base URLs -----------------------------------------------------

bool IsAllowedUrl(std::string_view url) {
  // Parsed whole, for https too: the parser refuses white space, user information (a trusted
  // name before an "@" that hides the real host) and a URL without a host.
  const auto parsed = ParseAbsoluteUrl(url);
  if (!parsed) {
    return false;
  }
  if (parsed->scheme == "https") {
    return true;
  }
  // The parser lower-cases host names and writes IPv6 literals canonically.
  return parsed->scheme == "http" && IsLoopbackHost(*parsed);
}

std::vector<std::string> GetUpdateBaseUrls(const fs::path& launcherDir) {
  std::vector<std::string> urls;
  if (!launcherDir.empty()) {
    if (auto lines = ReadTrimmedLines(Join(launcherDir, kUpdateUrlFile))) {
      for (auto& line : *lines) {
        // Lines are judged one by one, so a bad line does not spoil the good ones. Blank lines
        // need no test of their own, since the parser refuses a text without a colon.
        if (IsAllowedUrl(line)) {
          urls.push_back(std::move(line));
        }
      }
    }
  }
  // One test covers an empty folder, an unreadable file and a file with no accepted line, so the
  // result is never empty.
  if (urls.empty()) {
    urls = DefaultUpdateBaseUrls();
  }
  return urls;
}

std::vector<std::string> GetUpdateBaseUrls() {
  return GetUpdateBaseUrls(LauncherDirOf(platform::ExecutablePath()));
}

// --- interface language -----------------------------------------------------------------------

std::string_view UiLanguage() {
  // The views returned point at string literals and stay valid after the language changes.
  switch (g_uiLanguage.load()) {
    case kEnglish:
      return "en";
    case kSpanish:
      return "es";
    default:
      return "auto";
  }
}

void SetUiLanguage(std::string_view language) {
  // The match is exact, so "ES" or "es-MX" selects kAuto. The choice is made before the single
  // store, and readers see no value in between.
  g_uiLanguage.store(language == "en" ? kEnglish : language == "es" ? kSpanish : kAuto);
}

bool SystemLanguageIsSpanish() {
  // A function-local static is initialised once even when several threads arrive together; later
  // calls return the stored answer.
  static const bool spanish = platform::SystemUiLanguageIsSpanish();
  return spanish;
}

bool IsSpanish() {
  // The index is loaded once per call, so a change made meanwhile cannot mix two languages in one
  // answer. kEnglish takes the default branch.
  switch (g_uiLanguage.load()) {
    case kSpanish:
      return true;
    case kAuto:
      return SystemLanguageIsSpanish();
    default:
      return false;
  }
}

// --- file helpers ---------------------------------------------------------------------------

std::optional<std::string> ReadOneValueFile(const fs::path& path) {
  auto content = ReadText(path);
  if (!content) {
    return std::nullopt;
  }
  // An empty file gives an empty string, not nullopt: the file was read, but holds no value.
  return std::string(platform::Trim(*content));
}

std::optional<std::vector<std::string>> ReadTrimmedLines(const fs::path& path) {
  const auto content = ReadText(path);
  if (!content) {
    return std::nullopt;
  }
  std::vector<std::string> lines;
  const std::string_view all = *content;
  size_t start = 0;
  // Blank lines inside the text are kept, because Load identifies links by line position. A final
  // line break adds no extra line, and an empty file gives an empty vector.
  while (start < all.size()) {
    const size_t end = all.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(platform::Trim(all.substr(start)));
      break;
    }
    lines.emplace_back(platform::Trim(all.substr(start, end - start)));
    // CR LF counts as one break: in "a\r\nb" the CR is at 1 and the next line starts at 3. In
    // "a\n\nb" each LF counts, which gives an empty line between.
    start = end + ((all[end] == '\r' && end + 1 < all.size() && all[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

bool WriteWholeFile(const fs::path& path, std::string_view text) noexcept {
  try {
    platform::WriteAllBytesReplace(path, platform::AsBytes(text));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

fs::path WithoutTrailingSeparators(const fs::path& folder) {
  // Works on a copy of the native string and tests the path again after every removed character,
  // so "/data//" becomes "/data" while "/" stays.
  auto native = folder.native();
  const auto isSeparator = [](fs::path::value_type c) {
    return c == fs::path::value_type('/') || c == fs::path::preferred_separator;
  };
  // Stop at a root: "C:\" without its separator would be "C:", the drive's current folder.
  while (!native.empty() && isSeparator(native.back()) && fs::path(native).has_relative_path()) {
    native.pop_back();
  }
  return fs::path(native);
}

fs::path LauncherDirOf(const fs::path& executable) {
  // An empty result has a meaning further on: Load, GetUpdateBaseUrls and ReadStatusUrl then skip
  // the override files. A bare file name without a folder gives the same result.
  if (executable.empty()) {
    return {};
  }
  return WithoutTrailingSeparators(executable.parent_path());
}

WindowSize LauncherSizeFromText(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Any number of digits is an integer; values far outside the range only need to stay
  // outside it after clamping.
  const auto digits = platform::ParseDigits(s, 1000000, platform::Overflow::Clamp);
  if (!digits) {
    // The member initialisers of WindowSize supply the design size here.
    return {};
  }
  // The cast to a signed type comes before the negation, so "-5" becomes -5 and is then clamped to
  // 573 rather than wrapping to a huge number.
  const long long value =
      negative ? -static_cast<long long>(*digits) : static_cast<long long>(*digits);
  const int width = static_cast<int>(value < kMinLauncherWidth   ? kMinLauncherWidth
                                     : value > kMaxLauncherWidth ? kMaxLauncherWidth
                                                                 : value);
  // The design proportion rounded to nearest, halves to even, in exact integer arithmetic.
  const int numerator = width * kDesignHeight;
  int height = numerator / kDesignWidth;
  // Comparing twice the remainder with the divisor finds the half without fractions. For width
  // 573, 320880 / 956 is 335 with remainder 620; 1240 exceeds 956, so the height is 336.
  const int twiceRemainder = 2 * (numerator % kDesignWidth);
  if (twiceRemainder > kDesignWidth || (twiceRemainder == kDesignWidth && height % 2 != 0)) {
    ++height;
  }
  return {width, height};
}

// --- the launcher's folders and settings ----------------------------------------------------

LauncherSettings::LauncherSettings(const fs::path& launcherDirIn, const fs::path& localAppDataDir) {
  Load(launcherDirIn, localAppDataDir.empty() ? platform::PathFromUtf8(kDataFolderName)
                                              : Join(localAppDataDir, kDataFolderName));
}

LauncherSettings::LauncherSettings(const fs::path& launcherDirIn, const ExplicitDataDir& data) {
  Load(launcherDirIn, WithoutTrailingSeparators(data.dataDir));
}

// The order counts: the data folder must be final before paths are joined to it, and dxExePath
// must be set before its file is tested. URL members already hold their defaults, so an override
// that is absent changes nothing.
void LauncherSettings::Load(const fs::path& launcherDirIn, fs::path dataDirIn) {
  launcherDir = WithoutTrailingSeparators(launcherDirIn);

  std::error_code ec;
  dataDir = std::move(dataDirIn);
  // Made absolute so that a later change of working folder does not move the data. If that fails,
  // the relative path is kept.
  if (dataDir.is_relative()) {
    if (auto absolute = fs::absolute(dataDir, ec); !ec) {
      dataDir = absolute;
    }
  }
  // Errors are ignored so that construction goes on; without the folder, later reads yield
  // defaults and writes return false.
  fs::create_directories(dataDir, ec);
  clientDir = Join(dataDir, kClientFolderName);
  fs::create_directories(clientDir, ec);
  // Only the path is set; unlike the client folder, this one is not created here.
  installDir = Join(dataDir, kInstallFolderName);

  glExePath = Join(clientDir, kGlExeName);
  dxExePath = Join(clientDir, kDxExeName);
  manifestPath = Join(dataDir, startup::kManifestName);
  signaturePath = Join(dataDir, startup::kSignatureName);
  RefreshDxClientPresent();

  const auto renderer = ReadOneValueFile(Join(dataDir, kRendererFile));
  // The renderer must be opted into with exactly "dx", while the intro below is on unless the file
  // says exactly "off". Missing files therefore mean OpenGL with the intro.
  useDirectX_.store(renderer && *renderer == "dx");
  const auto intro = ReadOneValueFile(Join(dataDir, kIntroFile));
  introOn_.store(!(intro && *intro == "off"));
  const auto language = ReadOneValueFile(Join(dataDir, kLanguageFile));
  SetUiLanguage(language ? *language : "auto");
  SystemLanguageIsSpanish();  // fixed from here on, before any background thread asks

  // No executable folder means no override files: they must not come from the working folder.
  if (launcherDir.empty()) {
    return;
  }
  if (const auto links = ReadTrimmedLines(Join(launcherDir, kLinksFile))) {
    // The first line is the web address, the second the chat invite. A blank line keeps the
    // default and its position, so a file can change the second alone.
    if (links->size() >= 1 && !(*links)[0].empty()) {
      webUrl = (*links)[0];
    }
    if (links->size() >= 2 && !(*links)[1].empty()) {
      discordUrl = (*links)[1];
    }
  }
  if (const auto news = ReadOneValueFile(Join(launcherDir, kNewsUrlFile))) {
    if (IsAllowedUrl(*news)) {
      newsUrl = *news;
    }
  }
}

LauncherSettings::LauncherSettings()
    : LauncherSettings(LauncherDirOf(platform::ExecutablePath()), platform::LocalAppDataDir()) {}

bool LauncherSettings::RefreshDxClientPresent() {
  std::error_code ec;
  // Only a file can be started: a folder of that name must not take Play away from the OpenGL
  // client.
  const bool present = fs::is_regular_file(dxExePath, ec) && !ec;
  dxClientPresent_.store(present);
  return present;
}

std::filesystem::path LauncherSettings::PlayExePath() const {
  // Evaluated on each call, so the answer can change after SetRenderer or RefreshDxClientPresent.
  return PlaysDirectX() ? dxExePath : glExePath;
}

void LauncherSettings::SetRenderer(bool useDirectX) {
  useDirectX_.store(useDirectX);
  WriteWholeFile(Join(dataDir, kRendererFile), useDirectX ? "dx" : "gl");
}

void LauncherSettings::SetIntro(std::string_view value) {
  const bool on = value != "off";
  introOn_.store(on);
  WriteWholeFile(Join(dataDir, kIntroFile), on ? "on" : "off");
}

void LauncherSettings::SetLanguage(std::string_view value) {
  SetUiLanguage(value);
  // Writes the normalised setting, not the argument: "fr" is stored as "auto".
  WriteWholeFile(Join(dataDir, kLanguageFile), UiLanguage());
}

void LauncherSettings::SaveLauncherSize(int clientWidth) const {
  // Only the width is stored, unclamped. ReadLauncherSize applies the limits and derives the
  // height: 1500 comes back as 1500 x 879.
  WriteWholeFile(Join(dataDir, kLauncherSizeFile), std::to_string(clientWidth));
}

WindowSize LauncherSettings::ReadLauncherSize() const {
  const auto value = ReadOneValueFile(Join(dataDir, kLauncherSizeFile));
  return value ? LauncherSizeFromText(*value) : WindowSize{};
}

std::string LauncherSettings::ReadStatusUrl() const {
  // Without this test an empty folder would turn the name into a path relative to the working
  // folder.
  if (!launcherDir.empty()) {
    if (auto url = ReadOneValueFile(Join(launcherDir, kStatusUrlFile)); url && IsAllowedUrl(*url)) {
      return *url;
    }
  }
  return statusUrl;
}

}  // namespace morvane::startup
