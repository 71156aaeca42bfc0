// The update server as the launcher sees it: the names of what lies at every update base URL,
// and the URLs the launcher asks for there. The publishing tool lays a server folder out by the
// same names, the launcher keeps its proven copies of the client manifest under them, and the
// integrity check knows the temporary name of an unfinished download. Kept here, below every
// folder that needs it, because the start-up settings and the integrity check need it as much
// as the updater.
#pragma once

#include <string>
#include <string_view>

#include "startup/program.h"

namespace morvane::startup {

// --- at every base URL ----------------------------------------------------------------------
inline constexpr std::string_view kManifestName = "manifest.bin";
inline constexpr std::string_view kSignatureName = "manifest.sig";
inline constexpr std::string_view kNewsName = "news.json";
// The launcher's release folder and the files in it. The executable carries the launcher's own
// name.
inline constexpr std::string_view kReleaseFolderName = "launcher";
inline constexpr std::string_view kReleaseManifestName = "launcher.bin";
inline constexpr std::string_view kReleaseSignatureName = "launcher.sig";
inline constexpr std::string_view kReleaseExecutableName = startup::kLauncherExeName;

// A file being downloaded waits under its own name with this suffix until it is proven; the
// manifest copies are written the same way.
inline constexpr std::string_view kTempSuffix = ".mrvtmp";

// --- URLs -------------------------------------------------------------------------------------
// The base URL with every trailing "/" removed and exactly one appended.
std::string NormalizeBaseUrl(std::string_view baseUrl);
// The URL of a file at a base URL, its manifest path percent-encoded: every byte outside the
// characters a path may carry as they are, so that a space, "#", "?", "%" or a non-ASCII letter
// in a file name asks for that file rather than cutting the URL short or failing to parse.
std::string FileUrl(std::string_view baseUrl, std::string_view manifestPath);
// The release folder below a base URL, ending in "/".
std::string ReleaseFolderUrl(std::string_view baseUrl);

}  // namespace morvane::startup
