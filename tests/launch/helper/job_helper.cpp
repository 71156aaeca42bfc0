// Launches the game the way the launcher does (a new token, a kill-on-close job, the game
// process) and then waits to be killed, so a test can check that the game dies with its
// launcher. Arguments: the game executable, its working folder. It gives up by itself after a
// minute, and the game then goes with it.
#include <windows.h>

#include "launch/game_process_win.h"
#include "launch/launch_token.h"
#include "platform/text.h"

int wmain(int argc, wchar_t** argv);  // the -municode entry point

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    return 2;
  }
  using namespace morvane;
  launch::OwnedHandle job = launch::CreateGameJob();
  launch::OwnedHandle game =
      launch::StartGameProcess(argv[1], argv[2], job.Get(), launch::NewLaunchToken());
  if (!job.Valid() || !game.Valid()) {
    return 1;
  }
  Sleep(60000);
  return 0;
}
