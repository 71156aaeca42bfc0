// self-update [--public-key B64] [--log-dir DIR] EXE BASE_URL...
// The launcher's self-update for the executable at EXE instead of the running program: each
// base URL's release folder in turn, and when a newer release is found, EXE is replaced (the
// previous file kept as EXE.old) and started with "--self-updated". The version compared with
// the release is this build's own. The log goes to DIR/updater.log when DIR is given. Prints
// "replaced" (exit 0), "replaced, not started" (exit 0: EXE was swapped but the new file could
// not be started, so it runs at the next start) or "not replaced" (exit 1).
#include "selfupdate/self_update.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "integrity/integrity_check.h"
#include "platform/text.h"
#include "startup/update_log.h"
#include "tools/cli/cli.h"

namespace morvane::cli {
namespace {

constexpr std::string_view kName = "self-update";

// The options take a value each; any number of base URLs follows EXE. Problems are printed
// with the command's name.
std::optional<ParsedArgs> Parse(const Args& args) {
  std::string problem;
  std::optional<ParsedArgs> parsed =
      ReadOptions(args, {}, {"--public-key", "--log-dir", "--keys-dir"}, problem);
  if (!parsed) {
    PrintError(kName, problem);
    return std::nullopt;
  }
  if (parsed->positional.size() < 2) {
    PrintError(kName, "expected EXE and at least one BASE_URL");
    return std::nullopt;
  }
  return parsed;
}

}  // namespace

int SelfUpdateCommand(const Args& args) {
  const std::optional<ParsedArgs> parsed = Parse(args);
  if (!parsed) {
    return kExitError;
  }
  selfupdate::Options options;
  if (parsed->Has("--public-key")) {
    auto key = DecodePublicKey(parsed->options.at("--public-key"));
    if (!key) {
      PrintError(kName, kPublicKeyNotBase64);
      return kExitError;
    }
    options.publicKey = std::move(*key);
  }
  if (parsed->Has("--log-dir")) {
    startup::SetLogFolder(platform::PathFromUtf8(parsed->options.at("--log-dir")));
  }
  if (parsed->Has("--keys-dir")) {
    // A data folder whose stored list of signing keys the release is judged under.
    options.keyListDir = platform::PathFromUtf8(parsed->options.at("--keys-dir"));
  }
  options.onSigner = [](const updater::SignerSeen& seen) {
    if (seen.list) {
      std::fprintf(stderr, "%s\n", SignerText(seen).c_str());
    }
  };
  options.executablePath = platform::PathFromUtf8(parsed->positional[0]);
  const std::vector<std::string> baseUrls(parsed->positional.begin() + 1, parsed->positional.end());

  bool progressShown = false;
  const auto progress = [&progressShown](const std::string& text, double fraction) {
    std::fprintf(stderr, "\r%s %3d%%", text.c_str(), static_cast<int>(fraction * 100.0));
    std::fflush(stderr);
    progressShown = true;
  };
  // The self-update answers "not restarted" also when it swapped the file in but could not start
  // it; only the file itself tells the two apart.
  const auto digest = [&options]() -> std::optional<std::string> {
    try {
      return integrity::HashFile(options.executablePath);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  const std::optional<std::string> before = digest();
  const bool replaced = selfupdate::TryUpdate(baseUrls, progress, options);
  if (progressShown) {
    std::fputs("\n", stderr);
  }
  if (!replaced && before && digest() != before) {
    std::puts("replaced, not started");
    return kExitOk;
  }
  std::puts(replaced ? "replaced" : "not replaced");
  return replaced ? kExitOk : kExitNo;
}

}  // namespace morvane::cli
