// Start-up relocation: a launcher running under another file name than "MorvaneLauncher.exe"
// (a browser's "MorvaneLauncher (1).exe", a renamed copy) installs itself under the user's
// local application-data folder, starts the installed copy and lets this process end.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "startup/version.h"

namespace morvane::startup {

// Everything the relocation asks of the system, so that it can be run on test folders.
struct RelocationContext {
  std::filesystem::path executablePath;   // the running executable; empty when unknown
  std::filesystem::path localAppDataDir;  // the user's local application-data folder
  Version currentVersion{0, 0};           // the running launcher's version
  // The "FileVersion" string of a file; nullopt when it has none; throws when unreadable.
  std::function<std::optional<std::string>(const std::filesystem::path&)> readFileVersion;
  // Starts a program directly (no shell) and does not wait; throws when it cannot.
  std::function<void(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& workingDir)>
      startProcess;
};

// localAppDataDir\MorvaneOnline\launcher
std::filesystem::path InstallFolder(const std::filesystem::path& localAppDataDir);

// True when the installed copy was started and this process must end at once with exit code
// 0; false to go on here (also on every failure). Never throws.
bool RelocateIfNeeded(const std::vector<std::string>& args, const RelocationContext& context);
// The same for the running process: its executable, the system's folder, its own version.
bool RelocateIfNeeded(const std::vector<std::string>& args);

}  // namespace morvane::startup
