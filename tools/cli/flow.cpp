// flow [--public-key B64] [--lang auto|en|es] LAUNCHER_DIR DATA_DIR
// One plain check-and-update flow of the launcher, without a window, run to its end with the
// real countdowns: LAUNCHER_DIR stands for the launcher's own folder (its override files, such
// as update.url, apply) and DATA_DIR for its data folder (the client goes to DATA_DIR/client).
// The self-update step works on LAUNCHER_DIR/MorvaneLauncher.exe, never
// on this program. Every change of the window state or the status line is printed as it
// happens, one line each: the state's name, a tab, the text (a backslash, tab, CR or LF inside
// the text written as \\, \t, \r, \n). Exit 0 when the flow ends Ready, 1 otherwise.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "flow/launcher.h"
#include "integrity/integrity_check.h"
#include "platform/text.h"
#include "selfupdate/self_update.h"
#include "startup/program.h"
#include "startup/settings.h"
#include "tools/cli/cli.h"
#include "updater/update_run.h"

namespace morvane::cli {
namespace {

constexpr std::string_view kName = "flow";

// Prints the state and status line whenever either differs from what was printed last. The
// record calls its repaint function after every change, on the thread that made it.
class ChangePrinter {
 public:
  void Attach(const flow::Launcher* window) {
    std::lock_guard<std::mutex> hold(lock_);
    window_ = window;
  }
  void Print() {
    std::lock_guard<std::mutex> hold(lock_);
    if (window_ == nullptr) {
      return;
    }
    flow::LauncherState state;
    std::string text;
    {
      std::lock_guard<std::mutex> stateHold(window_->stateLock);
      state = window_->state;
      text = window_->statusText;
    }
    if (printed_ && state == lastState_ && text == lastText_) {
      return;
    }
    printed_ = true;
    lastState_ = state;
    lastText_ = text;
    const std::string name(flow::StateName(state));
    std::printf("%s\t%s\n", name.c_str(), OneLine(text, OtherControls::AsTheyAre).c_str());
    std::fflush(stdout);
  }

 private:
  std::mutex lock_;
  const flow::Launcher* window_ = nullptr;
  bool printed_ = false;
  flow::LauncherState lastState_ = flow::LauncherState::Checking;
  std::string lastText_;
};

}  // namespace

int FlowCommand(const Args& args) {
  const auto parsed = ParseArgs(args, {}, {"--public-key", "--lang"}, 2);
  if (!parsed) {
    return kExitError;
  }
  const std::optional<platform::Bytes> key = PublicKeyOption(*parsed);
  if (!key) {
    return kExitError;
  }
  std::optional<std::string> language;
  if (parsed->Has("--lang")) {
    language = parsed->options.at("--lang");
    if (*language != "auto" && *language != "en" && *language != "es") {
      PrintError(kName, "--lang takes auto, en or es");
      return kExitError;
    }
  }

  std::error_code ec;
  const std::filesystem::path launcherDir =
      std::filesystem::absolute(platform::PathFromUtf8(parsed->positional[0]), ec);
  const std::filesystem::path dataDir =
      std::filesystem::absolute(platform::PathFromUtf8(parsed->positional[1]), ec);
  if (ec) {
    PrintError(kName, "cannot resolve the folders: " + ec.message());
    return kExitError;
  }
  auto settings = std::make_unique<startup::LauncherSettings>(
      launcherDir, startup::LauncherSettings::ExplicitDataDir{dataDir});
  if (language) {
    startup::SetUiLanguage(*language);
  }

  selfupdate::Options selfOptions;
  selfOptions.executablePath =
      settings->launcherDir / platform::PathFromUtf8(startup::kLauncherExeName);
  selfOptions.publicKey = *key;
  selfOptions.keyListDir = dataDir;
  updater::RunOptions runOptions;
  runOptions.publicKey = *key;

  auto printer = std::make_shared<ChangePrinter>();
  flow::LauncherServices services;
  services.repaint = [printer] { printer->Print(); };
  services.runUpdate = [runOptions](const std::string& baseUrl, const std::filesystem::path& data,
                                    const std::filesystem::path& client,
                                    const updater::ProgressCallback& progress,
                                    integrity::HeldFiles& held) {
    updater::RunOptions options = runOptions;
    options.held = &held;
    return updater::Run(baseUrl, data, client, progress, options);
  };
  services.checkIntegrity =
      [key = *key](const std::filesystem::path& client, const std::filesystem::path& manifest,
                   const std::filesystem::path& signature, const integrity::HeldFiles* held) {
        return integrity::CheckIntegrity(client, manifest, signature, key, held);
      };
  services.cleanupOldLauncher = [selfOptions] { selfupdate::CleanupOld(selfOptions); };
  services.tryUpdateLauncher = [selfOptions](const std::vector<std::string>& baseUrls,
                                             const updater::ProgressCallback& progress) {
    return selfupdate::TryUpdate(baseUrls, progress, selfOptions);
  };

  const auto record = flow::Launcher::Create(std::move(settings), std::move(services));
  printer->Attach(record.get());
  printer->Print();
  if (!record->StartCheckFlow(false)) {
    PrintError(kName, "the flow could not be started");
    return kExitError;
  }
  record->WaitForBackgroundWork(std::chrono::hours(24 * 365));
  printer->Attach(nullptr);
  record->ReleaseProtectedFiles();

  std::lock_guard<std::mutex> hold(record->stateLock);
  return record->state == flow::LauncherState::Ready ? kExitOk : kExitNo;
}

}  // namespace morvane::cli
