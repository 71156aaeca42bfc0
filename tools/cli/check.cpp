// check [--public-key B64] CLIENT_DIR MANIFEST SIG
// Runs the launcher's local integrity check and prints its message: exit 0 when the client
// passes, 1 when it does not, 2 when the check itself raised an error.
#include <cstdio>
#include <exception>

#include "integrity/integrity_check.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "tools/cli/cli.h"

namespace morvane::cli {

int CheckCommand(const Args& args) {
  constexpr std::string_view kName = "check";
  const auto parsed = ParseArgs(args, {}, {"--public-key"}, 3);
  if (!parsed) {
    return kExitError;
  }
  const std::optional<Bytes> key = PublicKeyOption(*parsed);
  if (!key) {
    return kExitError;
  }
  const auto clientDir = text::PathFromUtf8(parsed->positional[0]);
  const auto manifest = text::PathFromUtf8(parsed->positional[1]);
  const auto signature = text::PathFromUtf8(parsed->positional[2]);
  try {
    const updater::IntegrityResult result =
        parsed->Has("--public-key")
            ? updater::CheckIntegrityWithKey(*key, clientDir, manifest, signature)
            : updater::CheckIntegrity(clientDir, manifest, signature);
    std::printf("%s\n", result.message.c_str());
    return result.success ? kExitOk : kExitNo;
  } catch (const std::exception& e) {
    PrintError(kName, ErrorTypeName(e) + ": " + e.what());
    return kExitError;
  }
}

}  // namespace morvane::cli
