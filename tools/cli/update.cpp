// update [--public-key B64] BASE_URL DATA_DIR
// One update run of the launcher against BASE_URL, with the client folder DATA_DIR/client and
// the log and manifest copies in DATA_DIR. The progress texts update one line on stderr; the
// result's message goes to stdout. Exit 0 when the run completed, 1 when it did not.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/errors.h"
#include "platform/text.h"
#include "tools/cli/cli.h"
#include "updater/update_run.h"

namespace morvane::cli {
namespace {

// Characters, not bytes: the texts carry "·" and file names may not be ASCII.
std::size_t CodePoints(std::string_view utf8) {
  std::size_t n = 0;
  for (const char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++n;
    }
  }
  return n;
}

// Rewrites one terminal line: each text starts at the line's beginning and is padded with
// spaces over whatever the longer text before it left.
class StatusLine {
 public:
  void Show(const std::string& text) {
    const std::size_t width = CodePoints(text);
    std::string line = "\r" + text;
    if (width < shown_) {
      line.append(shown_ - width, ' ');
    }
    shown_ = width;
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
  void End() {
    if (shown_ > 0) {
      std::fputs("\n", stderr);
    }
    shown_ = 0;
  }
  // A line of its own between the rewritten ones.
  void Note(const std::string& text) {
    End();
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
  }

 private:
  std::size_t shown_ = 0;
};

}  // namespace

int UpdateCommand(const Args& args) {
  constexpr std::string_view kName = "update";
  const auto parsed = ParseArgs(args, {}, {"--public-key"}, 2);
  if (!parsed) {
    return kExitError;
  }
  std::optional<platform::Bytes> key = PublicKeyOption(*parsed);
  if (!key) {
    return kExitError;
  }
  updater::RunOptions options;
  options.publicKey = std::move(*key);
  const std::string& baseUrl = parsed->positional[0];
  const std::filesystem::path dataDir = platform::PathFromUtf8(parsed->positional[1]);
  const std::filesystem::path clientDir = dataDir / "client";
  std::error_code ec;
  std::filesystem::create_directories(clientDir, ec);
  if (ec) {
    PrintError(kName, "cannot create " + platform::PathToUtf8(clientDir) + ": " + ec.message());
    return kExitError;
  }

  StatusLine status;
  options.onFreshness = [&status](const updater::FreshnessSeen& seen) {
    status.Note("remote manifest: " + FreshnessText(seen.remote) + "; installed: serial " +
                (seen.installedSerial ? std::to_string(*seen.installedSerial) : "none"));
  };
  options.onSigner = [&status](const updater::SignerSeen& seen) {
    if (seen.list) {  // without a list the built-in key signed, as it always did
      status.Note(SignerText(seen));
    }
  };
  const updater::Result result = updater::Run(
      baseUrl, dataDir, clientDir,
      [&status](const std::string& text, double /*fraction*/) { status.Show(text); }, options);
  status.End();
  std::printf("%s\n", result.Message.c_str());
  return result.Ok ? kExitOk : kExitNo;
}

}  // namespace morvane::cli
