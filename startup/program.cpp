#include "startup/program.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "platform/errors.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "startup/relocate.h"

namespace morvane::startup {
namespace {

// The texts this part shows. English only: the message appears before the language setting
// is read.
struct Texts {
  static constexpr std::string_view kCaption = "Morvane Online";
  static constexpr std::string_view kAlreadyRunning = "The launcher is already running.";
};

std::atomic<bool> gSelfUpdated{false};

// Takes the single-instance lock into `lock`; false when another instance holds it. A lock
// that cannot even be created or opened (for example one another user's session created
// with permissions that shut us out) counts as held: some other launcher owns it.
bool AcquireLock(std::optional<platform::SingleInstanceLock>& lock, bool selfUpdated) {
  try {
    lock.emplace(kMutexName);
  } catch (const platform::Error&) {
    return false;
  }
  return lock->TryAcquire(selfUpdated ? kSelfUpdatedLockWait : kLockWait);
}

}  // namespace

bool HasArgument(const std::vector<std::string>& args, std::string_view argument) {
  return std::any_of(args.begin(), args.end(),
                     [argument](const std::string& a) { return a == argument; });
}

void SetSelfUpdated(bool value) noexcept { gSelfUpdated.store(value); }
bool SelfUpdated() noexcept { return gSelfUpdated.load(); }
bool TakeSelfUpdated() noexcept { return gSelfUpdated.exchange(false); }

MainSteps DefaultMainSteps(WindowStep runWindow) {
  MainSteps steps;
  steps.relocate = [](const std::vector<std::string>& args) {
    return startup::RelocateIfNeeded(args);
  };
  steps.harden = [] { platform::HardenProcessAccess(platform::CurrentProcessHandle()); };
  steps.runWindow = std::move(runWindow);
  steps.showWarning = [](std::string_view caption, std::string_view text) {
    platform::ShowWarningMessage(caption, text);
  };
  return steps;
}

int Main(const std::vector<std::string>& args, const MainSteps& steps) {
  if (steps.relocate(args)) {
    return kExitOk;
  }
  try {
    steps.harden();
  } catch (...) {
    // A protection measure only: the start goes on without it.
  }
  const bool selfUpdated = HasArgument(args, kSelfUpdatedArgument);
  SetSelfUpdated(selfUpdated);

  // Held, never released explicitly, until Main returns (or throws) and the handle closes;
  // the system ends ownership with the process.
  std::optional<platform::SingleInstanceLock> lock;
  if (!AcquireLock(lock, selfUpdated)) {
    steps.showWarning(Texts::kCaption, Texts::kAlreadyRunning);
    return kExitAlreadyRunning;
  }
  steps.runWindow(args);
  return kExitOk;
}

int Main(const std::vector<std::string>& args, WindowStep runWindow) {
  return Main(args, DefaultMainSteps(std::move(runWindow)));
}

}  // namespace morvane::startup
