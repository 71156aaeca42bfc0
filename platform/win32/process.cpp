// Processes over CreateProcessW. The program is passed as lpApplicationName as well as first
// on the command line, so Windows never searches for it and a path with spaces cannot be read
// as a shorter program name followed by arguments.
#include "platform/process.h"

#include <windows.h>
// windows.h first: the security headers rely on its types.
#include <aclapi.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/text.h"
#include "platform/win32/owned_handle.h"

namespace morvane::platform {
namespace {

// NOLINTNEXTLINE(performance-no-int-to-ptr): the portable header keeps the HANDLE as an integer
HANDLE AsHandle(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

DWORD ToWaitMs(std::chrono::milliseconds timeout) {
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1);
  return static_cast<DWORD>(ms);
}

std::vector<BYTE> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
  std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) {
    return {};
  }
  sid.resize(size);
  return sid;
}

// The SID of the user this process runs as.
std::vector<BYTE> CurrentUserSid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    return {};
  }
  win32::OwnedHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  if (size == 0) {
    return {};
  }
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size)) {
    return {};
  }
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
  const BYTE* begin = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(begin, begin + GetLengthSid(sid));
}

}  // namespace

void Process::Release() noexcept {
  if (native_ != 0) {
    CloseHandle(AsHandle(native_));
    native_ = 0;
  }
}

bool Process::Wait(std::chrono::milliseconds timeout) {
  if (native_ == 0) {
    return true;
  }
  return WaitForSingleObject(AsHandle(native_), ToWaitMs(timeout)) == WAIT_OBJECT_0;
}

std::optional<int> Process::ExitCode() {
  // STILL_ACTIVE (259) is also a valid exit code, so the handle's state decides, not the code.
  if (native_ == 0 || !Wait(std::chrono::milliseconds(0))) {
    return std::nullopt;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(AsHandle(native_), &code)) {
    return std::nullopt;
  }
  return static_cast<int>(code);
}

Process StartProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& workingDir) {
  // CreateProcessW may write into the command-line buffer, so it must be a modifiable copy.
  std::wstring commandLine = Utf8ToWide(BuildWindowsCommandLine(PathToUtf8(program), args));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const std::wstring& dir = workingDir.native();
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      dir.empty() ? nullptr : dir.c_str(), &startup, &info)) {
    const DWORD code = GetLastError();
    throw IoError(
        "cannot start \"" + PathToUtf8(program) + "\" (Windows error " + std::to_string(code) + ")",
        static_cast<std::int64_t>(code));
  }
  CloseHandle(info.hThread);
  return Process(reinterpret_cast<std::intptr_t>(info.hProcess), info.dwProcessId);
}

NativeProcessHandle CurrentProcessHandle() noexcept { return GetCurrentProcess(); }

void HardenProcessAccess(NativeProcessHandle process) noexcept {
  // A protected DACL with three entries replaces the default one, which grants the user full
  // access. The user keeps what task managers and waiting parents need; "OWNER RIGHTS" takes
  // away the READ_CONTROL and WRITE_DAC an owner would otherwise get implicitly, so a process
  // of the same user cannot simply rewrite this list. Handles opened before (such as the one
  // CreateProcess returned to the parent) keep their rights. Administrators holding the debug
  // privilege are not affected; that is beyond what a DACL can do.
  const std::vector<BYTE> user = CurrentUserSid();
  const std::vector<BYTE> ownerRights = WellKnownSid(WinCreatorOwnerRightsSid);
  const std::vector<BYTE> system = WellKnownSid(WinLocalSystemSid);
  if (process == nullptr || user.empty() || ownerRights.empty() || system.empty()) {
    return;
  }
  constexpr DWORD kUserAccess = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE;
  struct Entry {
    const std::vector<BYTE>* sid;
    DWORD access;
  };
  const Entry entries[] = {
      {&user, kUserAccess}, {&ownerRights, kUserAccess}, {&system, PROCESS_ALL_ACCESS}};
  DWORD aclSize = sizeof(ACL);
  for (const Entry& e : entries) {
    aclSize += static_cast<DWORD>(sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + e.sid->size());
  }
  // DWORD storage keeps the ACL aligned as the system expects.
  std::vector<DWORD> storage((aclSize + sizeof(DWORD) - 1) / sizeof(DWORD));
  auto* acl = reinterpret_cast<ACL*>(storage.data());
  if (!InitializeAcl(acl, aclSize, ACL_REVISION)) {
    return;
  }
  for (const Entry& e : entries) {
    if (!AddAccessAllowedAce(acl, ACL_REVISION, e.access, const_cast<BYTE*>(e.sid->data()))) {
      return;
    }
  }
  // Failure (for example on a system that does not enforce object security) leaves the
  // default permissions, which is what a start without this measure would have.
  SetSecurityInfo(process, SE_KERNEL_OBJECT,
                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                  acl, nullptr);
}

}  // namespace morvane::platform
