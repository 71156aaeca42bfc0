// Whether a debugger is attached to the running launcher: the anti-bot monitor's first
// question, asked on every check pass.
#pragma once

namespace morvane::platform {

// True when a debugger is attached to this process. Windows: a user-mode debugger of this
// process, local (IsDebuggerPresent) or remote (CheckRemoteDebuggerPresent). Linux: a tracer
// (ptrace) of this process, as /proc/self/status reports it. Never throws; false when the
// system cannot tell.
bool DebuggerAttached() noexcept;

}  // namespace morvane::platform
