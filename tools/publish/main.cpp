// morvane-publish: the operator's command line over the publishing library.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tools/publish/publish.h"

namespace {

using morvane::text::PathFromUtf8;
using Args = std::vector<std::string>;

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr const char* kUsageText =
    "usage: morvane-publish keygen DIR\n"
    "       morvane-publish manifest CLIENT_DIR OUT\n"
    "       morvane-publish sign KEY FILE OUT\n"
    "       morvane-publish client CLIENT_DIR OUT_DIR KEY\n"
    "       morvane-publish release EXE VERSION KEY OUT_DIR\n"
    "\n"
    "  keygen    write DIR/private.pem (PKCS#8) and DIR/public.txt (Base64 public key)\n"
    "  manifest  write the signed-manifest text listing every file below CLIENT_DIR\n"
    "  sign      write the Base64 signature of FILE's exact bytes\n"
    "  client    lay out CLIENT_DIR as an update folder: the files, manifest.bin, manifest.sig\n"
    "  release   write OUT_DIR/launcher/: a copy of EXE as MorvaneLauncher.exe, launcher.bin\n"
    "            naming it as VERSION, and launcher.sig\n";

void Keygen(const Args& a) {
  const auto pair = morvane::publish::GenerateKeyFiles(PathFromUtf8(a[0]));
  std::printf("%s\n", morvane::publish::PublicKeyToBase64(pair.publicKeySpki).c_str());
}

void Manifest(const Args& a) {
  morvane::publish::WriteManifest(PathFromUtf8(a[0]), PathFromUtf8(a[1]));
}

void Sign(const Args& a) {
  const auto key = morvane::publish::ReadPrivateKeyFile(PathFromUtf8(a[0]));
  morvane::publish::SignFile(key, PathFromUtf8(a[1]), PathFromUtf8(a[2]));
}

void Client(const Args& a) {
  const auto key = morvane::publish::ReadPrivateKeyFile(PathFromUtf8(a[2]));
  morvane::publish::WriteClientFolder(PathFromUtf8(a[0]), PathFromUtf8(a[1]), key);
}

void Release(const Args& a) {
  const auto key = morvane::publish::ReadPrivateKeyFile(PathFromUtf8(a[2]));
  morvane::publish::WriteLauncherRelease(PathFromUtf8(a[0]), a[1], key, PathFromUtf8(a[3]));
}

struct Command {
  const char* name;
  std::size_t argumentCount;
  void (*run)(const Args&);
};

constexpr Command kCommands[] = {
    {"keygen", 1, Keygen}, {"manifest", 2, Manifest}, {"sign", 3, Sign},
    {"client", 3, Client}, {"release", 4, Release},
};

int Run(const Args& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    std::fputs(kUsageText, stdout);
    return kOk;
  }
  for (const Command& command : kCommands) {
    if (!args.empty() && args[0] == command.name) {
      if (args.size() != command.argumentCount + 1) {
        break;
      }
      try {
        command.run(Args(args.begin() + 1, args.end()));
        return kOk;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "morvane-publish %s: %s\n", command.name, e.what());
        return kFailed;
      }
    }
  }
  std::fputs(kUsageText, stderr);
  return kUsage;
}

}  // namespace

// Windows hands the command line over as UTF-16; everything inside works on UTF-8.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv);  // the entry point -municode asks for
int wmain(int argc, wchar_t** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    args.push_back(morvane::text::WideToUtf8(argv[i]));
  }
  return Run(args);
}
#else
int main(int argc, char** argv) { return Run(Args(argv + 1, argv + argc)); }
#endif
