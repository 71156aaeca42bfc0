/*
 * Compares the names of running processes with a table of disallowed programs and turns each match
 * into a line the player can read. The table joins the built-in entries with the build's own once
 * per process, and a monitor works from its own copy of it. Each scan lists the processes afresh
 * and keeps nothing from the one before. Built-in reasons stay in English through the matching and
 * are translated only when a line is formatted.
 */
#include "antibot/anti_bot.h"

#include <string>
#include <utility>

#include "antibot/antibot_texts.h"
#include "platform/debugger.h"
#include "platform/text.h"

#ifndef MORVANE_EXTRA_DISALLOWED
#define MORVANE_EXTRA_DISALLOWED ""
#endif

namespace morvane::antibot {
namespace {

constexpr std::string_view kExeSuffix = ".exe";

std::string_view WithoutExe(std::string_view name) {
  // The strict size comparison keeps a bare ".exe" whole, so stripping never yields an empty name:
  // "Tool.EXE" becomes "Tool", while ".exe" stays ".exe".
  if (name.size() > kExeSuffix.size() && platform::EndsWithIgnoreCase(name, kExeSuffix)) {
    name.remove_suffix(kExeSuffix.size());
  }
  return name;
}

}  // namespace

// The English text is the lookup key and must match exactly, so a build's reason worded like a
// built-in one is translated too. An unknown reason comes back as a view of the caller's own
// string and must not outlive it.
std::string_view ShownReason(std::string_view reason, bool spanish) {
  for (const platform::Text* known : texts::kBuiltInReasons) {
    if (known->en == reason) return known->In(spanish);
  }
  return reason;
}

std::string DetectionLine(const Detection& detection, bool spanish) {
  return texts::kDetectionLine.Format(spanish,
                                      {detection.name, ShownReason(detection.reason, spanish)});
}

std::vector<std::string> DetectionLines(const std::vector<Detection>& detections, bool spanish) {
  std::vector<std::string> lines;
  lines.reserve(detections.size());
  for (const Detection& d : detections) {
    lines.push_back(DetectionLine(d, spanish));
  }
  return lines;
}

// Generic names of the kinds of tools that read or change the game's memory, automate input or
// tamper with its timing or traffic. The build adds the concrete names of its own season.
std::vector<DisallowedProgram> BuiltInDisallowedPrograms() {
  using namespace texts;
  return {
      {"memoryeditor.exe", std::string(kReasonMemoryEditor.en)},
      {"memscanner.exe", std::string(kReasonMemoryScanner.en)},
      {"speedhack.exe", std::string(kReasonSpeedHack.en)},
      {"macrorecorder.exe", std::string(kReasonMacroRecorder.en)},
      {"autoclicker.exe", std::string(kReasonAutoClicker.en)},
      {"packeteditor.exe", std::string(kReasonPacketEditor.en)},
      {"dllinjector.exe", std::string(kReasonCodeInjector.en)},
      {"gamebot.exe", std::string(kReasonGameBot.en)},
  };
}

std::vector<DisallowedProgram> ParseDisallowedList(std::string_view list) {
  std::vector<DisallowedProgram> programs;
  while (!list.empty()) {
    const std::size_t end = list.find(';');
    const std::string_view entry = list.substr(0, end);
    // The last entry has no ";" after it. Without this test, npos + 1 would wrap to 0 and the loop
    // would read the same entry forever.
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      continue;
    }
    const std::string_view name = platform::Trim(entry.substr(0, equals));
    // Later "=" signs stay in the reason: "a.exe=x=y" gives the name "a.exe" and the reason "x=y".
    const std::string_view reason = platform::Trim(entry.substr(equals + 1));
    if (!name.empty() && !reason.empty()) {
      programs.push_back({std::string(name), std::string(reason)});
    }
  }
  return programs;
}

const std::vector<DisallowedProgram>& DisallowedPrograms() {
  // Initialization of a local static runs once even when threads race to it, and the returned
  // reference stays valid afterwards.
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
  // Rejecting an empty running name keeps it from equalling an empty listed one.
  return !running.empty() && platform::EqualsIgnoreCase(running, WithoutExe(listedName));
}

std::vector<Detection> FindDisallowed(const std::vector<platform::RunningProcess>& processes,
                                      const std::vector<DisallowedProgram>& programs) {
  std::vector<Detection> detections;
  for (const DisallowedProgram& program : programs) {
    for (const platform::RunningProcess& process : processes) {
      if (ExeNameMatches(process.exeName, program.exeName)) {
        detections.push_back({process.exeName, program.reason});
        // The detection carries the name of the first matching process, in the order the system
        // listed them.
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

// Only reads programs_, so overlapping calls need no lock here. An empty result can also mean that
// the scan failed.
std::vector<Detection> SystemAntiBotMonitor::Scan() {
  try {
    return FindDisallowed(platform::ListRunningProcesses(), programs_);
  } catch (...) {
    // Out of memory while matching: no verdict is better than ending the launcher.
    return {};
  }
}

}  // namespace morvane::antibot
