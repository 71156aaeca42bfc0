// The launcher's folders and its small settings files: where things live, the one-value text
// files read once at construction and rewritten whole by the setters, the endpoint rule for
// configured URLs, the update base URLs and the interface language.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "startup/design_size.h"

namespace morvane::startup {

// --- file and folder names ------------------------------------------------------------------
inline constexpr std::string_view kDataFolderName = "MorvaneOnline";
inline constexpr std::string_view kClientFolderName = "client";
inline constexpr std::string_view kInstallFolderName = "launcher";
inline constexpr std::string_view kGlExeName = "Morvane.exe";
inline constexpr std::string_view kDxExeName = "Morvane_DX.exe";
// In the data folder, written by the launcher.
inline constexpr std::string_view kRendererFile = "renderer.txt";
inline constexpr std::string_view kIntroFile = "intro.txt";
inline constexpr std::string_view kLanguageFile = "language.txt";
inline constexpr std::string_view kLauncherSizeFile = "launcher_size.txt";
// In the launcher's folder, never written by the launcher.
inline constexpr std::string_view kUpdateUrlFile = "update.url";
inline constexpr std::string_view kNewsUrlFile = "news.url";
inline constexpr std::string_view kStatusUrlFile = "status.url";
inline constexpr std::string_view kLinksFile = "links.cfg";

// --- built-in endpoints (host names are build settings) -------------------------------------
// The update server's "/update/" folder, then the web site's "/static_assets/client_update/".
std::vector<std::string> DefaultUpdateBaseUrls();
std::string DefaultWebUrl();     // the web site's base, ending in "/"
std::string DefaultInviteUrl();  // the community chat invite
std::string DefaultNewsUrl();    // first update base URL + "news.json"
std::string DefaultStatusUrl();  // web site base + "layout/ajax/check_server_status.php"

// --- endpoint rule and update base URLs -----------------------------------------------------
// An absolute URL that ParseAbsoluteUrl accepts (so no white space, no user information, a
// host), with the scheme https, or http when the host is localhost, 127.0.0.1 or [::1].
bool IsAllowedUrl(std::string_view url);

// The accepted lines of launcherDir/update.url in file order, duplicates kept, or the two
// defaults when the file is absent, unreadable or yields nothing. Re-reads the file on every
// call. An empty launcherDir reads no file.
std::vector<std::string> GetUpdateBaseUrls(const std::filesystem::path& launcherDir);
// The same for the running executable's folder.
std::vector<std::string> GetUpdateBaseUrls();

// --- interface language (process-wide) ------------------------------------------------------
// "auto", "en" or "es". Safe to read from any thread while the window thread changes it.
std::string_view UiLanguage();
// Sets the in-memory value only; anything but "en" or "es" means "auto".
void SetUiLanguage(std::string_view language);
// Whether the system's interface language is a Spanish variant; asked once per process.
bool SystemLanguageIsSpanish();
// "es" -> true, "auto" -> SystemLanguageIsSpanish(), otherwise false.
bool IsSpanish();

// --- file helpers ---------------------------------------------------------------------------
// The whole file as UTF-8 text (a UTF-8 or UTF-16 byte-order mark is honoured, invalid
// sequences become U+FFFD), trimmed; nothing when it cannot be read.
std::optional<std::string> ReadOneValueFile(const std::filesystem::path& path);
// The file's lines (split at CR LF, LF or CR), each trimmed; nothing when it cannot be read.
std::optional<std::vector<std::string>> ReadTrimmedLines(const std::filesystem::path& path);
// Replaces the file with exactly `text` (no byte-order mark, no added line break). The new
// content goes to a temporary file first and is then moved over the old one, so a failed
// write leaves the old file whole. False on failure; never throws.
bool WriteWholeFile(const std::filesystem::path& path, std::string_view text) noexcept;

// The folder without trailing separators, except that a root ("C:\", "/") keeps its own: a
// bare "C:" would mean the drive's current folder.
std::filesystem::path WithoutTrailingSeparators(const std::filesystem::path& folder);
// The folder of an executable, as launcherDir wants it; empty for an empty path.
std::filesystem::path LauncherDirOf(const std::filesystem::path& executable);

struct WindowSize {
  int width = kDesignWidth;
  int height = kDesignHeight;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};
inline constexpr int kMinLauncherWidth = 573;
inline constexpr int kMaxLauncherWidth = 1912;
// An integer text (optional sign) clamped to 573..1912, height in the 956 x 560 proportion
// rounded to nearest with halves to even; the default size for anything else.
WindowSize LauncherSizeFromText(std::string_view trimmedText);

// --- the launcher's folders and settings ----------------------------------------------------
// Built once by the window's construction on the window thread. Paths and URLs are fixed
// after construction; the renderer, intro and client-present flags are atomics because
// background threads read them while the window thread changes them.
class LauncherSettings {
 public:
  // Creates the data and client folders and reads the settings files in their fixed order.
  // An empty localAppDataDir puts the data folder under the working folder.
  LauncherSettings(const std::filesystem::path& launcherDir,
                   const std::filesystem::path& localAppDataDir);
  // The running executable's folder and the system's local application-data folder.
  LauncherSettings();
  // With the data folder itself given, whatever its name (the command-line tools use this; the
  // launcher always derives it from the application-data folder).
  struct ExplicitDataDir {
    std::filesystem::path dataDir;
  };
  LauncherSettings(const std::filesystem::path& launcherDir, const ExplicitDataDir& data);
  LauncherSettings(const LauncherSettings&) = delete;
  LauncherSettings& operator=(const LauncherSettings&) = delete;

  std::filesystem::path launcherDir;  // no trailing separator (unless it is a root)
  std::filesystem::path dataDir;
  std::filesystem::path clientDir;
  std::filesystem::path installDir;
  std::filesystem::path glExePath;
  std::filesystem::path dxExePath;
  std::filesystem::path manifestPath;
  std::filesystem::path signaturePath;
  std::string webUrl = DefaultWebUrl();
  std::string discordUrl = DefaultInviteUrl();
  std::string newsUrl = DefaultNewsUrl();
  std::string statusUrl = DefaultStatusUrl();  // the default; see ReadStatusUrl

  bool UseDirectX() const { return useDirectX_.load(); }
  std::string_view IntroSetting() const { return introOn_.load() ? "on" : "off"; }
  bool DxClientPresent() const { return dxClientPresent_.load(); }
  // Tests again whether dxExePath is a regular file (after an update run may have brought it).
  bool RefreshDxClientPresent();
  // Whether Play starts the DirectX client: it is chosen and present. Without it the OpenGL
  // client runs, whatever renderer.txt says.
  bool PlaysDirectX() const { return UseDirectX() && DxClientPresent(); }
  // The executable Play starts: the DirectX client when PlaysDirectX, otherwise the OpenGL
  // client.
  std::filesystem::path PlayExePath() const;

  // The setters change the value first and then rewrite the file; a write failure is
  // ignored and the value holds for this run only.
  void SetRenderer(bool useDirectX);
  void SetIntro(std::string_view value);     // "off" switches the splash off, anything else on
  void SetLanguage(std::string_view value);  // "en", "es", anything else "auto"
  void SaveLauncherSize(int clientWidth) const;

  // launcher_size.txt, read when the window is about to be created.
  WindowSize ReadLauncherSize() const;
  // status.url when it holds an accepted URL, otherwise the built-in status address; read
  // when status polling starts.
  std::string ReadStatusUrl() const;
  std::vector<std::string> UpdateBaseUrls() const { return GetUpdateBaseUrls(launcherDir); }

 private:
  void Load(const std::filesystem::path& launcherDirIn, std::filesystem::path dataDirIn);

  std::atomic<bool> useDirectX_{false};
  std::atomic<bool> introOn_{true};
  std::atomic<bool> dxClientPresent_{false};
};

}  // namespace morvane::startup
