// Linux executables have no version resource; the build's own configured version stands in
// for the running program's stamp.
#include "platform/version_info.h"

#include <fstream>

#include "morvane/build_config.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace morvane::platform {

std::optional<std::string> ReadFileVersionString(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw IoError("cannot open " + PathToUtf8(file));
  }
  return std::nullopt;
}

std::optional<std::array<std::uint16_t, 4>> CurrentExecutableVersionNumbers() {
  return std::array<std::uint16_t, 4>{MORVANE_VERSION_MAJOR, MORVANE_VERSION_MINOR,
                                      MORVANE_VERSION_BUILD, MORVANE_VERSION_REVISION};
}

}  // namespace morvane::platform
