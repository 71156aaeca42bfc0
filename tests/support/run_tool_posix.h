// For the tests of a built command-line tool (Linux only): one run through the shell, every
// argument quoted, with its exit code and what it wrote to stdout and to stderr.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace morvane::test {

struct Outcome {
  int code = -1;  // -1 when the program did not exit by itself (a signal ended it)
  std::string out;
  std::string err;
};

// `arg` as one word of a POSIX shell command line, whatever characters it holds.
inline std::string ShellQuoted(const std::string& arg) {
  std::string quoted = "'";
  for (const char c : arg) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// Runs `exe` with `args` and nothing on stdin, its output going through the files "stdout" and
// "stderr" of `folder` (kept after the run).
inline Outcome RunTool(const std::string& exe, const std::vector<std::string>& args,
                       const std::filesystem::path& folder) {
  std::string command = ShellQuoted(exe);
  for (const std::string& a : args) {
    command += " " + ShellQuoted(a);
  }
  command += " >" + ShellQuoted((folder / "stdout").string()) + " 2>" +
             ShellQuoted((folder / "stderr").string()) + " </dev/null";
  const int status = std::system(command.c_str());
  Outcome o;
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.out = ReadFileText(folder / "stdout");
  o.err = ReadFileText(folder / "stderr");
  return o;
}

}  // namespace morvane::test
