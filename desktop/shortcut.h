// desktop/: the launcher's desktop shortcut; shell layer, shortcut_win.cpp Windows only.
//
// The desktop shortcut to the launcher, made once per user: a marker file in the data folder
// records that the attempt was made, so a shortcut the player deletes is not brought back.
//
// For the window shell: call EnsureDesktopShortcut(window, resolveAsset) once on the window
// thread, after the window was created and shown and its timer started, and before the first
// check flow starts. It never throws and shows nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "startup/asset_resolver.h"
#include "startup/settings.h"

namespace morvane::desktop {

inline constexpr std::string_view kMarkerFile = "shortcut.done";
inline constexpr std::string_view kShortcutFile = "Morvane Online.lnk";
inline constexpr std::string_view kDescription = "Play Morvane Online";  // English only
inline constexpr std::string_view kIconAsset = "shortcut.ico";

using startup::AssetResolver;

struct ShortcutSpec {
  std::filesystem::path file;
  std::filesystem::path target;
  std::filesystem::path workingDir;
  std::string description;
  std::filesystem::path icon;
  std::int32_t iconIndex = 0;
};

// What the shortcut step works on; the Windows entry point below takes each from the system.
struct ShortcutPlaces {
  std::filesystem::path dataDir;
  std::filesystem::path executable;  // the running launcher; empty when unknown
  std::filesystem::path desktopDir;  // the user's own desktop folder; empty when unknown
  AssetResolver resolveAsset;        // empty: no icon asset
  std::function<bool(const ShortcutSpec&)> createShortcut;
};

// Once per user: unless dataDir\shortcut.done exists, makes "Morvane Online.lnk" on the desktop
// (when none of that name is there already) pointing at the executable, with its folder as
// working folder, the description and the icon copied to dataDir\shortcut.ico (the executable's
// own icon when that copy fails), and then writes the marker "1". An error before the marker
// is written leaves no marker, so the next start tries again. Never throws.
void EnsureDesktopShortcut(const ShortcutPlaces& places) noexcept;

// --- Windows ------------------------------------------------------------------------------
// The shell's step: the settings' data folder, the running executable, the user's desktop and
// CreateShortcut.
void EnsureDesktopShortcut(const startup::LauncherSettings& settings,
                           const AssetResolver& resolveAsset) noexcept;

// Saves a shell link at `file` through IShellLinkW and IPersistFile; empty working folder,
// description or icon are not set. Initialises the component object system on the calling
// thread as a single-threaded apartment when it is not yet initialised (and undoes it
// afterwards), and works as well on a thread already in the multi-threaded apartment, which it
// leaves as it was. True when the file was saved; never throws.
bool CreateShortcut(const std::filesystem::path& file, const std::filesystem::path& target,
                    const std::filesystem::path& workingDir, std::string_view description,
                    const std::filesystem::path& icon, std::int32_t iconIndex) noexcept;

// The per-user desktop folder (not the public one); empty when the system cannot tell.
std::filesystem::path UserDesktopDir();

}  // namespace morvane::desktop
