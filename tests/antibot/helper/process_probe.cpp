// Lists the running processes the way the anti-bot scan does, as a user who may not trace the
// process it asks about: run as root, it first gives up root for the unprivileged "nobody".
// Usage: process_probe <report> <pid>. The report, opened before root is given up, gets two
// lines: "exe-link readable" or "exe-link unreadable" for <pid>, then "name <the name the list
// gives <pid>>" (no such line when <pid> is not listed).
#include <grp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/process_list.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    return 2;
  }
  std::ofstream report(argv[1], std::ios::binary | std::ios::trunc);
  if (!report) {
    return 3;
  }
  const std::string pid = argv[2];
  if (::geteuid() == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      return 4;
    }
  }
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::read_symlink("/proc/" + pid + "/exe", ec);
  report << (ec || target.empty() ? "exe-link unreadable" : "exe-link readable") << '\n';
  const unsigned long wanted = std::strtoul(pid.c_str(), nullptr, 10);
  for (const morvane::platform::RunningProcess& p : morvane::platform::ListRunningProcesses()) {
    if (p.id == wanted) {
      report << "name " << p.exeName << '\n';
    }
  }
  report.close();
  return report ? 0 : 5;
}
