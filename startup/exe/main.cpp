// The Windows program: a GUI-subsystem entry that hands its arguments to Program.Main.
#include <windows.h>
// windows.h first: shellapi.h relies on its types.
#include <shellapi.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/shortcut.h"
#include "launch/game_launch.h"
#include "platform/text.h"
#include "shell/main_view_win.h"
#include "shell/shell_win.h"
#include "startup/program.h"

namespace {

// The arguments after the program name, split by the same rules every Windows program uses.
std::vector<std::string> CommandLineArguments() {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) {
    return args;
  }
  for (int i = 1; i < count; ++i) {
    args.push_back(morvane::platform::WideToUtf8(argv[i]));
  }
  LocalFree(argv);
  return args;
}

// Play: the game launch with the shell's tray operations and assets. The watcher that the
// launch leaves running holds the record, so the references stay valid while it runs.
void LaunchFromWindow(morvane::flow::Launcher& window) {
  namespace mw = morvane::shell;
  morvane::launch::ShellHooks hooks;
  if (mw::ShellParts* parts = mw::ShellPartsOf(window)) {
    hooks.window = parts->hwnd.load();
  }
  hooks.minimizeToTray = [&window] { mw::MinimizeToTray(window); };
  hooks.restoreFromTray = [&window] { mw::RestoreFromTray(window, true); };
  hooks.resolveAsset = [&window](std::string_view name) { return mw::ResolveAsset(window, name); };
  morvane::launch::LaunchGame(window, hooks);
}

void RunWindow(const std::vector<std::string>& args) {
  morvane::shell::ShellOptions options;
  options.painter = morvane::shell::PainterOf<morvane::shell::MainView>();
  options.shortcutStep = [](morvane::flow::Launcher& window,
                            const morvane::startup::AssetResolver& resolve) {
    morvane::desktop::EnsureDesktopShortcut(window.Settings(), resolve);
  };
  morvane::shell::RunLauncherWindow(args, std::move(options), LaunchFromWindow);
}

// Neither of the launcher's own outcomes (0: done, 1: already running): something failed
// that nothing below handled.
constexpr int kExitUnexpectedFailure = 2;

}  // namespace

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*commandLine*/,
                    int /*show*/) {
  try {
    return morvane::startup::Main(CommandLineArguments(), RunWindow);
  } catch (...) {
    // A GUI program has no console to report to; ending with a distinct code beats the C
    // runtime's abort dialog.
    return kExitUnexpectedFailure;
  }
}
