#include "launch/game_process_win.h"

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "launch/game_environment.h"
#include "launch/game_launch.h"
#include "launch/launch_token.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/win32/system_message.h"
#include "startup/update_log.h"

namespace morvane::launch {
namespace {

constexpr DWORD64 kCreationPolicy =
    PROCESS_CREATION_MITIGATION_POLICY_EXTENSION_POINT_DISABLE_ALWAYS_ON;

// A process-thread attribute list with the creation policy as its single attribute.
class AttributeList {
 public:
  AttributeList() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0) {
      return;
    }
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      return;
    }
    initialised_ = true;
    // The value is read when the process is created, so it lives as long as the list.
    if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY, &policy_,
                                  sizeof policy_, nullptr, nullptr)) {
      list_ = list;
    }
  }
  ~AttributeList() {
    if (initialised_) {
      DeleteProcThreadAttributeList(
          reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()));
    }
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;

  // The ready list, or null when any step failed.
  LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return list_; }

 private:
  std::vector<unsigned char> storage_;
  DWORD64 policy_ = kCreationPolicy;
  bool initialised_ = false;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

enum class Attempt { Started, NotStarted, NotUnderHardening };

// This process's environment with the token added, for the game alone.
std::wstring GameEnvironment(std::string_view token) {
  std::wstring own;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    std::size_t length = 0;
    while (strings[length] != L'\0') {
      length += std::wcslen(strings + length) + 1;
    }
    own.assign(strings, length);
    FreeEnvironmentStringsW(strings);
  }
  return EnvironmentBlockWith(own, platform::Utf8ToWide(kSessionVariable),
                              platform::Utf8ToWide(token));
}

Attempt CreateOnce(const std::filesystem::path& exe, const std::filesystem::path& folder,
                   HANDLE job, std::wstring& environment, const CreationHardening* hardening,
                   OwnedHandle& kept) {
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = hardening != nullptr ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
  std::unique_ptr<AttributeList> attributes;
  DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
  if (hardening != nullptr) {
    attributes = std::make_unique<AttributeList>();
    if (attributes->Get() == nullptr) {
      return Attempt::NotUnderHardening;
    }
    startup.lpAttributeList = attributes->Get();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  // The game takes no arguments, but it still needs its own path, quoted, as the command line:
  // without one Windows uses the bare path, and a client folder with a space in it (a user
  // name such as "Ana María") would reach the game split into arguments.
  std::wstring commandLine =
      platform::Utf8ToWide(platform::BuildWindowsCommandLine(platform::PathToUtf8(exe), {}));
  const std::wstring& dir = folder.native();
  PROCESS_INFORMATION info{};
  const BOOL created = CreateProcessW(
      exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags, environment.data(),
      dir.empty() ? nullptr : dir.c_str(), &startup.StartupInfo, &info);
  const DWORD createError = created ? 0 : GetLastError();
  attributes.reset();
  if (!created) {
    // The system's reason (a file that is no program, access denied, a missing DLL) is what
    // tells an operator why the game never opened.
    startup::WriteLog(GameStartFailedLogLine(
        exe, hardening != nullptr, platform::win32::SystemMessage(createError), createError));
    return hardening != nullptr ? Attempt::NotUnderHardening : Attempt::NotStarted;
  }
  OwnedHandle process(info.hProcess);
  OwnedHandle thread(info.hThread);

  // Still suspended: a game that is not under the hardening has not run a single instruction.
  if (hardening != nullptr) {
    const bool proper = hardening->startedProperly ? hardening->startedProperly(process.Get())
                                                   : ExtensionPointsDisabled(process.Get());
    if (!proper) {
      TerminateProcess(process.Get(), 0);
      startup::WriteLog(GameNotUnderHardeningLogLine(exe));
      return Attempt::NotUnderHardening;
    }
  }
  if (job != nullptr) {
    AssignProcessToJobObject(job, process.Get());
  }
  // The process-access hardening: the launcher's own protected DACL (platform/process.h), so
  // other unprivileged processes of the user may only wait for, query and end the game, and
  // cannot read or write its memory or inject threads. Best effort: it never fails the launch.
  platform::HardenProcessAccess(process.Get());
  // A game that cannot be resumed would stay suspended for ever, and the watcher with it.
  if (ResumeThread(thread.Get()) == static_cast<DWORD>(-1)) {
    TerminateProcess(process.Get(), 0);
    return Attempt::NotStarted;
  }
  thread.Reset();

  startup::WriteLog(GameStartedLogLine(exe, GetProcessId(process.Get())));

  HANDLE limited = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), process.Get(), GetCurrentProcess(), &limited,
                      kGameProcessAccess, FALSE, 0)) {
    kept = OwnedHandle(limited);
  } else {
    kept = std::move(process);
  }
  return Attempt::Started;
}

}  // namespace

OwnedHandle CreateGameJob() {
  OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.Valid()) {
    return {};
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

bool ExtensionPointsDisabled(HANDLE process) {
  PROCESS_MITIGATION_EXTENSION_POINT_DISABLE_POLICY policy{};
  if (!GetProcessMitigationPolicy(process, ProcessExtensionPointDisablePolicy, &policy,
                                  sizeof policy)) {
    return false;
  }
  return policy.DisableExtensionPoints != 0;
}

OwnedHandle StartGameProcess(const std::filesystem::path& exe, const std::filesystem::path& folder,
                             HANDLE job, std::string_view token) {
  return StartGameProcess(exe, folder, job, token, CreationHardening{});
}

OwnedHandle StartGameProcess(const std::filesystem::path& exe, const std::filesystem::path& folder,
                             HANDLE job, std::string_view token,
                             const CreationHardening& hardening) {
  SetErrorMode(SEM_FAILCRITICALERRORS);
  std::wstring environment = GameEnvironment(token);
  OwnedHandle kept;
  if (hardening.enabled) {
    const Attempt first = CreateOnce(exe, folder, job, environment, &hardening, kept);
    if (first == Attempt::Started) {
      return kept;
    }
  }
  CreateOnce(exe, folder, job, environment, nullptr, kept);
  return kept;
}

}  // namespace morvane::launch
