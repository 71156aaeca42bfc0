// A program the process tests start. Usage: test_child <report> <exit code> <sleep ms> [args]
// It waits <sleep ms>, writes its working folder and the extra arguments it received into
// <report> (each as "<byte count>:<bytes>\n", so any character survives), and exits with
// <exit code>. On Windows it splits its command line with CommandLineToArgvW, the rules the
// launcher itself and most Windows programs use.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"

#ifdef _WIN32
#include <windows.h>
// windows.h first: shellapi.h relies on its types.
#include <shellapi.h>
#endif

namespace {

std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> args;
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; wide != nullptr && i < count; ++i) {
    args.push_back(morvane::platform::WideToUtf8(wide[i]));
  }
  LocalFree(wide);
#else
  for (int i = 0; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
#endif
  return args;
}

void Put(std::ofstream& out, const std::string& value) {
  out << value.size() << ':' << value << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = Arguments(argc, argv);
  if (args.size() < 4) {
    return 100;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(args[3].c_str())));
  std::ofstream out(morvane::platform::PathFromUtf8(args[1]), std::ios::binary | std::ios::trunc);
  Put(out, morvane::platform::PathToUtf8(std::filesystem::current_path()));
  for (size_t i = 4; i < args.size(); ++i) {
    Put(out, args[i]);
  }
  out.close();
  return out ? std::atoi(args[2].c_str()) : 101;
}
