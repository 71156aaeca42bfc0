#include "platform/debugger.h"

#include <windows.h>

namespace morvane::platform {

bool DebuggerAttached() noexcept {
  if (IsDebuggerPresent()) {
    return true;
  }
  // A debugger in another process that attached to us (for example one started elsewhere and
  // attached by process id) is not always visible through IsDebuggerPresent.
  BOOL remote = FALSE;
  return CheckRemoteDebuggerPresent(GetCurrentProcess(), &remote) && remote;
}

}  // namespace morvane::platform
