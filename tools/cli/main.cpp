// morvane-cli: the dispatcher. A new command is one file and one row in kCommands.
#include <cstdio>
#include <string>

#include "platform/text.h"
#include "tools/cli/cli.h"

namespace morvane::cli {
namespace {

struct Command {
  const char* name;
  const char* usage;  // the arguments after the name
  int (*run)(const Args&);
};

constexpr Command kCommands[] = {
    {"verify-signature", "[--public-key B64] [--platform|--fallback] DATA SIG",
     VerifySignatureCommand},
    {"check", "[--public-key B64] CLIENT_DIR MANIFEST SIG", CheckCommand},
    {"update", "[--public-key B64] BASE_URL DATA_DIR", UpdateCommand},
    {"self-update", "[--public-key B64] [--log-dir DIR] [--keys-dir DIR] EXE BASE_URL...",
     SelfUpdateCommand},
    {"news", "URL", NewsCommand},
    {"status", "URL", StatusCommand},
    {"flow", "[--public-key B64] [--lang auto|en|es] LAUNCHER_DIR DATA_DIR", FlowCommand},
    {"server-check", "[--public-key B64] [--min-days N] [--min-serial N] BASE_URL...",
     ServerCheckCommand},
};

void PrintUsage(std::FILE* to) {
  const char* lead = "usage: ";
  for (const Command& command : kCommands) {
    std::fprintf(to, "%smorvane-cli %s %s\n", lead, command.name, command.usage);
    lead = "       ";
  }
}

int Run(const Args& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    PrintUsage(stdout);
    return kExitOk;
  }
  for (const Command& command : kCommands) {
    if (!args.empty() && args[0] == command.name) {
      return command.run(Args(args.begin() + 1, args.end()));
    }
  }
  PrintUsage(stderr);
  return kExitError;
}

}  // namespace
}  // namespace morvane::cli

// Windows hands the command line over as UTF-16; everything inside works on UTF-8.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv);  // the entry point -municode asks for
int wmain(int argc, wchar_t** argv) {
  morvane::cli::Args args;
  for (int i = 1; i < argc; ++i) {
    args.push_back(morvane::platform::WideToUtf8(argv[i]));
  }
  return morvane::cli::Run(args);
}
#else
int main(int argc, char** argv) {
  return morvane::cli::Run(morvane::cli::Args(argv + 1, argv + argc));
}
#endif
