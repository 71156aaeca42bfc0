// How the launcher finds a built-in picture or file by its asset name ("launcher_bg.png",
// "splash_logo.png", "shortcut.ico" ...): a path, or empty when there is none. The window shell
// gives its own (shell::ResolveAsset) to the painter, the game launch and the desktop shortcut.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace morvane::startup {

using AssetResolver = std::function<std::filesystem::path(std::string_view name)>;

}  // namespace morvane::startup
