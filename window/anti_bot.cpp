/*
 * Compares the names of running processes with a list of disallowed programs and reports each
 * match with its reason. The list is the built-in entries followed by those of a build-time
 * string, joined once per process. A monitor starts from that list or from one handed to it, and
 * each scan asks for the running processes afresh.
 */
#include "window/anti_bot.h"

#include <string>
#include <utility>

#include "platform/debugger.h"
#include "platform/text.h"
#include "window/window_texts.h"

#ifndef MORVANE_EXTRA_DISALLOWED
// A build may define this as name=reason entries parted by semicolons; they are added after the
// built-in ones.
#define MORVANE_EXTRA_DISALLOWED ""
#endif

namespace morvane::window {
namespace {

constexpr std::string_view kExeSuffix = ".exe";

std::string_view WithoutExe(std::string_view name) {
  // The strict comparison leaves a name that is nothing but ".exe" whole instead of cutting it
  // down to an empty one.
  if (name.size() > kExeSuffix.size() && platform::EndsWithIgnoreCase(name, kExeSuffix)) {
    name.remove_suffix(kExeSuffix.size());
  }
  return name;
}

}  // namespace

std::string DetectionLine(const Detection& detection) {
  return platform::FillHoles(texts::kDetectionLine, {detection.name, detection.reason});
}

std::vector<std::string> DetectionLines(const std::vector<Detection>& detections) {
  std::vector<std::string> lines;
  lines.reserve(detections.size());
  for (const Detection& d : detections) {
    lines.push_back(DetectionLine(d));
  }
  return lines;
}

// Generic names of the kinds of tools that read or change the game's memory, automate input or
// tamper with its timing or traffic. The build adds the concrete names of its own season.
std::vector<DisallowedProgram> BuiltInDisallowedPrograms() {
  return {
      {"memoryeditor.exe", "memory editor"},    {"memscanner.exe", "memory scanner"},
      {"speedhack.exe", "speed hack"},          {"macrorecorder.exe", "macro recorder"},
      {"autoclicker.exe", "automatic clicker"}, {"packeteditor.exe", "network packet editor"},
      {"dllinjector.exe", "code injector"},     {"gamebot.exe", "game bot"},
  };
}

// Entries split at their first equals sign, and one without a name, a reason or the sign is
// dropped: "a.exe = x=y;;b;c=" gives a single program, "a.exe" with the reason "x=y".
std::vector<DisallowedProgram> ParseDisallowedList(std::string_view list) {
  std::vector<DisallowedProgram> programs;
  while (!list.empty()) {
    const std::size_t end = list.find(';');
    const std::string_view entry = list.substr(0, end);
    // After the last entry the list must be emptied by hand: npos + 1 wraps to 0, so substr would
    // return the same text and the loop would never end.
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      continue;
    }
    const std::string_view name = platform::Trim(entry.substr(0, equals));
    const std::string_view reason = platform::Trim(entry.substr(equals + 1));
    if (!name.empty() && !reason.empty()) {
      programs.push_back({std::string(name), std::string(reason)});
    }
  }
  return programs;
}

const std::vector<DisallowedProgram>& DisallowedPrograms() {
  // Built on the first call, which the language makes thread-safe; the returned reference stays
  // good until the process exits.
  static const std::vector<DisallowedProgram> programs = [] {
    std::vector<DisallowedProgram> all = BuiltInDisallowedPrograms();
    for (DisallowedProgram& extra : ParseDisallowedList(MORVANE_EXTRA_DISALLOWED)) {
      all.push_back(std::move(extra));
    }
    return all;
  }();
  return programs;
}

bool ExeNameMatches(std::string_view runningName, std::string_view listedName) {
  const std::string_view running = WithoutExe(runningName);
  // Either side may omit the suffix, so "GameBot.exe" matches "gamebot". A process without a name
  // matches nothing.
  return !running.empty() && platform::EqualsIgnoreCase(running, WithoutExe(listedName));
}

std::vector<Detection> FindDisallowed(const std::vector<platform::RunningProcess>& processes,
                                      const std::vector<DisallowedProgram>& programs) {
  std::vector<Detection> detections;
  // Walking the programs on the outside puts detections in list order, with at most one per entry
  // however many copies are running. The name reported is the process's own spelling.
  for (const DisallowedProgram& program : programs) {
    for (const platform::RunningProcess& process : processes) {
      if (ExeNameMatches(process.exeName, program.exeName)) {
        detections.push_back({process.exeName, program.reason});
        break;
      }
    }
  }
  return detections;
}

SystemAntiBotMonitor::SystemAntiBotMonitor() : programs_(DisallowedPrograms()) {}

SystemAntiBotMonitor::SystemAntiBotMonitor(std::vector<DisallowedProgram> programs)
    : programs_(std::move(programs)) {}

bool SystemAntiBotMonitor::DebuggerAttached() { return platform::DebuggerAttached(); }

std::vector<Detection> SystemAntiBotMonitor::Scan() {
  try {
    return FindDisallowed(platform::ListRunningProcesses(), programs_);
  } catch (...) {
    // Out of memory while matching: no verdict is better than ending the launcher.
    return {};
  }
}

}  // namespace morvane::window
