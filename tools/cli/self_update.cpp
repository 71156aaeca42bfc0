// self-update [--public-key B64] [--log-dir DIR] EXE BASE_URL...
// The launcher's self-update for the executable at EXE instead of the running program: each
// base URL's release folder in turn, and when a newer release is found, EXE is replaced (the
// previous file kept as EXE.old) and started with "--self-updated". The version compared with
// the release is this build's own. The log goes to DIR/updater.log when DIR is given. Prints
// "replaced" (exit 0) or "not replaced" (exit 1).
#include "selfupdate/self_update.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/base64.h"
#include "platform/text.h"
#include "startup/update_log.h"
#include "tools/cli/cli.h"

namespace morvane::cli {
namespace {

constexpr std::string_view kName = "self-update";

struct SelfUpdateArgs {
  std::optional<std::string> publicKey;
  std::optional<std::string> logDir;
  std::vector<std::string> positional;
};

// The options take a value each; any number of base URLs follows EXE.
std::optional<SelfUpdateArgs> Parse(const Args& args) {
  SelfUpdateArgs parsed;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      parsed.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::optional<std::string>* target = nullptr;
    if (arg == "--public-key") {
      target = &parsed.publicKey;
    } else if (arg == "--log-dir") {
      target = &parsed.logDir;
    } else {
      PrintError(kName, "unknown option " + arg);
      return std::nullopt;
    }
    if (target->has_value()) {
      PrintError(kName, "option " + arg + " given twice");
      return std::nullopt;
    }
    if (i + 1 >= args.size()) {
      PrintError(kName, "option " + arg + " needs a value");
      return std::nullopt;
    }
    *target = args[++i];
  }
  if (parsed.positional.size() < 2) {
    PrintError(kName, "expected EXE and at least one BASE_URL");
    return std::nullopt;
  }
  return parsed;
}

}  // namespace

int SelfUpdateCommand(const Args& args) {
  const std::optional<SelfUpdateArgs> parsed = Parse(args);
  if (!parsed) {
    return kExitError;
  }
  selfupdate::Options options;
  if (parsed->publicKey) {
    auto key = platform::Base64Decode(platform::Trim(*parsed->publicKey));
    if (!key || key->empty()) {
      PrintError(kName, "--public-key is not Base64");
      return kExitError;
    }
    options.publicKey = std::move(*key);
  }
  if (parsed->logDir) {
    startup::SetLogFolder(platform::PathFromUtf8(*parsed->logDir));
  }
  options.executablePath = platform::PathFromUtf8(parsed->positional[0]);
  const std::vector<std::string> baseUrls(parsed->positional.begin() + 1, parsed->positional.end());

  bool progressShown = false;
  const auto progress = [&progressShown](const std::string& text, double fraction) {
    std::fprintf(stderr, "\r%s %3d%%", text.c_str(), static_cast<int>(fraction * 100.0));
    std::fflush(stderr);
    progressShown = true;
  };
  const bool replaced = selfupdate::TryUpdate(baseUrls, progress, options);
  if (progressShown) {
    std::fputs("\n", stderr);
  }
  std::puts(replaced ? "replaced" : "not replaced");
  return replaced ? kExitOk : kExitNo;
}

}  // namespace morvane::cli
