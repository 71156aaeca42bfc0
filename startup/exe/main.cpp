// The Windows program: a GUI-subsystem entry that hands its arguments to Program.Main.
#include <windows.h>
// windows.h first: shellapi.h relies on its types.
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "startup/program.h"
#include "window/shell_win.h"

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
    args.push_back(morvane::text::WideToUtf8(argv[i]));
  }
  LocalFree(argv);
  return args;
}

// The launcher window with the shell's own painter and no game launch or shortcut step yet.
void RunWindow(const std::vector<std::string>& args) {
  morvane::window::RunLauncherWindow(args, morvane::window::ShellOptions{}, {});
}

// Neither of the launcher's own outcomes (0: done, 1: already running): something failed
// that nothing below handled.
constexpr int kExitUnexpectedFailure = 2;

}  // namespace

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*commandLine*/,
                    int /*show*/) {
  try {
    return morvane::program::Main(CommandLineArguments(), RunWindow);
  } catch (...) {
    // A GUI program has no console to report to; ending with a distinct code beats the C
    // runtime's abort dialog.
    return kExitUnexpectedFailure;
  }
}
