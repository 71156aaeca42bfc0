#include "platform/folders.h"

#include <cstdlib>
#include <system_error>

namespace morvane::platform {
namespace {

std::filesystem::path AbsoluteFromEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return {};
  }
  std::filesystem::path p(value);
  // The base-directory convention says relative values are invalid and must be ignored.
  return p.is_absolute() ? p : std::filesystem::path();
}

}  // namespace

// The data home of the freedesktop base-directory convention is the Linux counterpart of
// Windows' local application data: per user, not synchronised, meant for application state
// rather than configuration or cache.
std::filesystem::path LocalAppDataDir() {
  if (auto xdg = AbsoluteFromEnv("XDG_DATA_HOME"); !xdg.empty()) {
    return xdg;
  }
  if (auto home = AbsoluteFromEnv("HOME"); !home.empty()) {
    return home / ".local" / "share";
  }
  return {};
}

std::filesystem::path ExecutablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

}  // namespace morvane::platform
