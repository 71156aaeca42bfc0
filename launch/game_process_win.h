// The game's process and its job (Windows only): a kill-on-close job, and the game created
// suspended under a process-creation hardening, put into the job, resumed, and kept through a
// handle that can only wait, query and terminate.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/win32/owned_handle.h"

namespace morvane::launch {

using platform::win32::OwnedHandle;

// What the launcher keeps of the game process: synchronise, query limited information and
// terminate (SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE).
inline constexpr DWORD kGameProcessAccess = 0x00101001;

// An unnamed job whose only limit is kill-on-job-close: closing its last handle (the watcher,
// or the launcher process ending for any reason) ends every process in it. None when the
// system gives no job; the game then runs without one.
OwnedHandle CreateGameJob();

// The process-creation hardening of the first attempt. The game starts with legacy extension
// points disabled (PROCESS_CREATION_MITIGATION_POLICY_EXTENSION_POINT_DISABLE_ALWAYS_ON):
// AppInit DLLs, global window hooks, legacy IMEs and Winsock layered providers are not loaded
// into it, which shuts the common ways of injecting a bot's code at start.
struct CreationHardening {
  bool enabled = true;
  // The test made right after creation, while the game is still suspended: true when it
  // started properly under the hardening. Empty: ExtensionPointsDisabled.
  std::function<bool(HANDLE process)> startedProperly;
};

// True when the system reports the extension-point policy in force for `process` (a handle
// with query access). A system that ignored the attribute, or cannot tell, gives false.
bool ExtensionPointsDisabled(HANDLE process);

// Starts `exe` with no arguments (its command line is the quoted path alone) in `folder`, with
// this process's environment plus "MRV_SESSION" = `token` in a block made for it alone (this
// process's own environment never holds the token), inheriting no handle. The first
// attempt runs under the hardening; a game that does not start properly under it is ended and
// started once more without it, as is one whose attribute list cannot be prepared. The result
// is the limited handle (kGameProcessAccess), the full one when duplication fails, or none.
// Also sets this process's error mode to fail critical errors silently; the game inherits it.
OwnedHandle StartGameProcess(const std::filesystem::path& exe, const std::filesystem::path& folder,
                             HANDLE job, std::string_view token);
OwnedHandle StartGameProcess(const std::filesystem::path& exe, const std::filesystem::path& folder,
                             HANDLE job, std::string_view token,
                             const CreationHardening& hardening);

}  // namespace morvane::launch
