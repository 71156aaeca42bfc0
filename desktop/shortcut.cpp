#include "desktop/shortcut.h"

#include <system_error>

#include "platform/file_replace.h"
#include "startup/settings.h"

namespace morvane::desktop {

void EnsureDesktopShortcut(const ShortcutPlaces& places) noexcept {
  try {
    const std::filesystem::path marker = places.dataDir / kMarkerFile;
    if (std::filesystem::exists(marker)) {
      return;
    }
    const std::filesystem::path& exe = places.executable;
    const std::filesystem::path& desktop = places.desktopDir;
    if (!exe.empty() && !desktop.empty()) {
      const std::filesystem::path link = desktop / kShortcutFile;
      // One that is there already (another copy's, an installer's) is left exactly as it is.
      if (!std::filesystem::exists(link)) {
        std::filesystem::path icon = exe;
        try {
          const std::filesystem::path asset =
              places.resolveAsset ? places.resolveAsset(kIconAsset) : std::filesystem::path();
          if (!asset.empty()) {
            const std::filesystem::path copy = places.dataDir / kIconAsset;
            // An operator's new icon replaces the copy an earlier start left.
            platform::CopyFileReplacing(asset, copy);
            icon = copy;
          }
        } catch (...) {
          icon = exe;
        }
        if (places.createShortcut) {
          ShortcutSpec spec;
          spec.file = link;
          spec.target = exe;
          spec.workingDir = exe.parent_path();
          spec.description = std::string(kDescription);
          spec.icon = icon;
          spec.iconIndex = 0;
          places.createShortcut(spec);
        }
      }
    }
    // A failed write is not reported: the next start simply tries again.
    startup::WriteWholeFile(marker, "1");
  } catch (...) {
    // Paths that cannot be built or examined: no marker, so the next start tries again.
  }
}

}  // namespace morvane::desktop
