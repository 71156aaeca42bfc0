// antibot/: the anti-bot monitor; core layer, portable.
//
// The anti-bot monitor: whether a debugger is attached to the launcher, and which disallowed
// programs (memory editors, macro recorders, speed hacks, ...) are running. The check-and-update
// flow, the idle re-scan and the game watcher act on its answers; the operating-system side is
// platform/debugger.h and platform/process_list.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/process_list.h"

namespace morvane::antibot {

// One disallowed program found running.
struct Detection {
  std::string name;    // the running executable's file name, as the system lists it
  std::string reason;  // as the table of disallowed programs writes it (English when built in)
  friend bool operator==(const Detection&, const Detection&) = default;
};

// A reason as the player reads it: a built-in reason in the player's language, a reason the
// build added as it was written.
std::string_view ShownReason(std::string_view reason, bool spanish);
// The line the window shows for a detection: "<name> (<reason>)".
std::string DetectionLine(const Detection& detection, bool spanish);
std::vector<std::string> DetectionLines(const std::vector<Detection>& detections, bool spanish);

struct DisallowedProgram {
  std::string exeName;  // file name, normally with ".exe"
  std::string reason;
  friend bool operator==(const DisallowedProgram&, const DisallowedProgram&) = default;
};

// The built-in table.
std::vector<DisallowedProgram> BuiltInDisallowedPrograms();
// "name=reason;name=reason": entries are split at ";" and then at the first "="; both sides are
// trimmed; an entry without "=" or with an empty name or reason is skipped.
std::vector<DisallowedProgram> ParseDisallowedList(std::string_view list);
// The built-in table followed by the build's MORVANE_EXTRA_DISALLOWED list.
const std::vector<DisallowedProgram>& DisallowedPrograms();

// Whether a running executable's file name names a listed program: equal ignoring letter case,
// where a trailing ".exe" on either side does not count (Linux programs have none).
bool ExeNameMatches(std::string_view runningName, std::string_view listedName);

// One detection per listed program that is running (several processes of one program give one
// detection), in the order of the list.
std::vector<Detection> FindDisallowed(const std::vector<platform::RunningProcess>& processes,
                                      const std::vector<DisallowedProgram>& programs);

// What the flow and the watchers ask. Both calls are made from background threads, possibly
// at the same time, and must not throw.
class AntiBotMonitor {
 public:
  virtual ~AntiBotMonitor() = default;
  // True when a debugger is attached to the launcher.
  virtual bool DebuggerAttached() = 0;
  // The disallowed programs running now; empty when clean.
  virtual std::vector<Detection> Scan() = 0;
};

// The monitor over the operating system's debugger check and process list.
class SystemAntiBotMonitor final : public AntiBotMonitor {
 public:
  SystemAntiBotMonitor();  // DisallowedPrograms()
  explicit SystemAntiBotMonitor(std::vector<DisallowedProgram> programs);
  bool DebuggerAttached() override;
  std::vector<Detection> Scan() override;

 private:
  std::vector<DisallowedProgram> programs_;
};

}  // namespace morvane::antibot
