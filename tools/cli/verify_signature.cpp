// verify-signature [--public-key B64] [--platform|--fallback] DATA SIG
// Prints "valid" (exit 0) or "invalid" (exit 1) for DATA's exact bytes against the Base64
// signature in SIG. --platform and --fallback force one of the two verifiers; without them
// the answer is the launcher's own (the platform's verifier, the built-in one when it fails).
#include <cstdio>
#include <exception>

#include "integrity/signature.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/text.h"
#include "tools/cli/cli.h"

namespace morvane::cli {

int VerifySignatureCommand(const Args& args) {
  constexpr std::string_view kName = "verify-signature";
  const auto parsed = ParseArgs(args, {"--platform", "--fallback"}, {"--public-key"}, 2);
  if (!parsed) {
    return kExitError;
  }
  if (parsed->Has("--platform") && parsed->Has("--fallback")) {
    PrintError(kName, "--platform and --fallback exclude each other");
    return kExitError;
  }
  const std::optional<platform::Bytes> key = PublicKeyOption(*parsed);
  if (!key) {
    return kExitError;
  }

  platform::Bytes data;
  std::optional<platform::Bytes> signature;
  try {
    data = platform::ReadAllBytes(platform::PathFromUtf8(parsed->positional[0]));
    signature = ReadSignatureFile(platform::PathFromUtf8(parsed->positional[1]));
  } catch (const std::exception& e) {
    PrintError(kName, e.what());
    return kExitError;
  }
  if (!signature) {
    PrintError(kName, parsed->positional[1] + " is not Base64");
    return kExitError;
  }

  bool valid = false;
  if (parsed->Has("--platform")) {
    try {
      valid = integrity::VerifyPlatformPath(*key, data, *signature);
    } catch (const std::exception& e) {
      PrintError(kName, platform::ErrorTypeName(e) + ": " + e.what());
      return kExitError;
    }
  } else if (parsed->Has("--fallback")) {
    valid = integrity::P256Verifier(*key, data, *signature);
  } else {
    valid = integrity::VerifySignature(data, *signature, *key);
  }
  std::puts(valid ? "valid" : "invalid");
  return valid ? kExitOk : kExitNo;
}

}  // namespace morvane::cli
