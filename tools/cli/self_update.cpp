// self-update [--public-key B64] [--log-dir DIR] EXE BASE_URL...
// The launcher's self-update for the executable at EXE instead of the running program: each
// base URL's release folder in turn, and when a newer release is found, EXE is replaced (the
// previous file kept as EXE.old) and started with "--self-updated". The version compared with
// the release is this build's own. The log goes to DIR/updater.log when DIR is given. Prints
// "replaced" (exit 0), "replaced, not started" (exit 1: EXE is the new release, which could not
// be started; the update log says why) or "not replaced" (exit 1).
#include "selfupdate/self_update.h"

#include <cstdio>
#include <exception>
#include <filesystem>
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
  std::optional<ParsedArgs> parsed = ReadOptions(args, {}, {"--public-key", "--log-dir"}, problem);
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

// Nothing when there is no readable file.
std::optional<std::string> DigestOf(const std::filesystem::path& path) {
  try {
    return integrity::HashFile(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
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
  options.executablePath = platform::PathFromUtf8(parsed->positional[0]);
  const std::vector<std::string> baseUrls(parsed->positional.begin() + 1, parsed->positional.end());

  bool progressShown = false;
  const auto progress = [&progressShown](const std::string& text, double fraction) {
    std::fprintf(stderr, "\r%s %3d%%", text.c_str(), static_cast<int>(fraction * 100.0));
    std::fflush(stderr);
    progressShown = true;
  };
  // The launcher's answer is "replaced and started"; a file swapped in that could not be started
  // is still a replacement, which the digest of EXE before and after tells.
  const std::optional<std::string> before = DigestOf(options.executablePath);
  const bool replacedAndStarted = selfupdate::TryUpdate(baseUrls, progress, options);
  if (progressShown) {
    std::fputs("\n", stderr);
  }
  if (replacedAndStarted) {
    std::puts("replaced");
    return kExitOk;
  }
  std::puts(DigestOf(options.executablePath) != before ? "replaced, not started" : "not replaced");
  return kExitNo;
}

}  // namespace morvane::cli
