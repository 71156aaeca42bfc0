#include "platform/process.h"

#include <utility>

namespace morvane::platform {
namespace {

void AppendQuoted(std::string& out, std::string_view arg) {
  const bool plain = !arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos;
  if (plain) {
    out += arg;
    return;
  }
  out += '"';
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each one needs a partner,
    // and the quote itself one more.
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // The closing quote follows, so trailing backslashes are doubled too.
  out.append(backslashes * 2, '\\');
  out += '"';
}

}  // namespace

std::string BuildWindowsCommandLine(std::string_view program,
                                    const std::vector<std::string>& args) {
  // The program name is split by simpler rules (no backslash escapes: a quote just opens or
  // closes), and Windows paths cannot contain quotes, so plain quoting is always right.
  std::string out = "\"";
  out += program;
  out += '"';
  for (const auto& arg : args) {
    out += ' ';
    AppendQuoted(out, arg);
  }
  return out;
}

// Moving and ending are the same on both systems; Release() is each back end's own.
Process::Process(Process&& other) noexcept
    : native_(std::exchange(other.native_, 0)),
      id_(std::exchange(other.id_, 0)),
      exitCode_(other.exitCode_) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Release();
    native_ = std::exchange(other.native_, 0);
    id_ = std::exchange(other.id_, 0);
    exitCode_ = other.exitCode_;
  }
  return *this;
}

Process::~Process() { Release(); }

}  // namespace morvane::platform
