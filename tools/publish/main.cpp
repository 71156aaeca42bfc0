// morvane-publish: the operator's command line over the publishing library.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrity/freshness.h"
#include "platform/text.h"
#include "startup/update_server.h"
#include "tools/publish/publish.h"

namespace {

using morvane::platform::PathFromUtf8;
using Args = std::vector<std::string>;

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr const char* kUsageText =
    "usage: morvane-publish keygen DIR\n"
    "       morvane-publish manifest [--serial N] [--expires DAYS] CLIENT_DIR OUT\n"
    "       morvane-publish sign KEY FILE OUT\n"
    "       morvane-publish client [--serial N] [--expires DAYS] CLIENT_DIR OUT_DIR KEY\n"
    "       morvane-publish release [--expires DAYS] EXE VERSION KEY OUT_DIR\n"
    "\n"
    "  keygen    write DIR/private.pem (PKCS#8) and DIR/public.txt (Base64 public key)\n"
    "  manifest  write the signed-manifest text listing every file below CLIENT_DIR\n"
    "  sign      write the Base64 signature of FILE's exact bytes\n"
    "  client    lay out CLIENT_DIR as an update folder: the files, manifest.bin, manifest.sig\n"
    "  release   write OUT_DIR/launcher/: a copy of EXE as MorvaneLauncher.exe, launcher.bin\n"
    "            naming it as VERSION, and launcher.sig\n"
    "\n"
    "  --serial N      the release number launchers compare (they refuse a lower one); default:\n"
    "                  one more than the manifest already at OUT or in OUT_DIR, else the\n"
    "                  current time in seconds\n"
    "  --expires DAYS  launchers refuse the manifest DAYS days from now; default: never\n";

constexpr std::string_view kSerialOption = "--serial";
constexpr std::string_view kExpiresOption = "--expires";

// The options of one command line, still as text.
struct Options {
  std::optional<std::string> serial;
  std::optional<std::string> expires;
};

std::optional<std::int64_t> Days(const std::string& text) {
  const std::optional<std::int64_t> days = morvane::integrity::ParseSerial(text);
  if (!days || *days > morvane::publish::kMaxExpiryDays) {
    return std::nullopt;
  }
  return days;
}

std::optional<morvane::integrity::UtcSeconds> Expiry(const Options& options) {
  if (!options.expires) {
    return std::nullopt;
  }
  return morvane::publish::ExpiryAfterDays(morvane::integrity::SystemUtcNow(),
                                           *Days(*options.expires));
}

// The stamp of a manifest that replaces the one at `previous`. An explicit serial below the
// published one is allowed (a new mirror, a deliberate reset) but said, since launchers that
// installed the higher one refuse it.
morvane::publish::ManifestStamp Stamp(const char* command, const Options& options,
                                      const std::filesystem::path& previous) {
  morvane::publish::ManifestStamp stamp;
  stamp.expires = Expiry(options);
  if (!options.serial) {
    stamp.serial = morvane::publish::NextSerial(previous, morvane::integrity::SystemUtcNow());
    return stamp;
  }
  stamp.serial = *morvane::integrity::ParseSerial(*options.serial);
  std::optional<std::int64_t> published;
  try {
    published = morvane::publish::PublishedSerial(previous);
  } catch (const std::exception&) {
    // The operator gave the serial; a manifest that cannot be read does not matter then.
  }
  if (published && *published > stamp.serial) {
    std::fprintf(stderr,
                 "morvane-publish %s: warning: serial %lld is below %lld of %s; launchers that "
                 "installed that release will refuse this one\n",
                 command, static_cast<long long>(stamp.serial), static_cast<long long>(*published),
                 morvane::platform::PathToUtf8(previous).c_str());
  }
  return stamp;
}

// Said, not refused: a launcher that reaches long paths installs them, an older one fails.
void WarnAboutLongPaths(const char* command, const std::filesystem::path& clientDir) {
  for (const std::string& path : morvane::publish::PathsTooLongForUsualClientFolders(
           morvane::publish::ListClientFiles(clientDir))) {
    std::fprintf(stderr,
                 "morvane-publish %s: warning: %s is %llu characters long; below a client folder "
                 "of usual depth its download passes the 259 characters that Windows paths "
                 "have without the long form (at most %llu fit)\n",
                 command, path.c_str(),
                 static_cast<unsigned long long>(morvane::platform::Utf8ToUtf16(path).size()),
                 static_cast<unsigned long long>(morvane::publish::kLongestUsualManifestPath));
  }
}

void Keygen(const Args& a, const Options&) {
  const auto pair = morvane::publish::GenerateKeyFiles(PathFromUtf8(a[0]));
  std::printf("%s\n", morvane::publish::PublicKeyToBase64(pair.publicKeySpki).c_str());
}

void Manifest(const Args& a, const Options& options) {
  const std::filesystem::path out = PathFromUtf8(a[1]);
  morvane::publish::WriteManifest(PathFromUtf8(a[0]), out, Stamp("manifest", options, out));
  WarnAboutLongPaths("manifest", PathFromUtf8(a[0]));
}

void Sign(const Args& a, const Options&) {
  const auto key = morvane::publish::ReadPrivateKeyFile(PathFromUtf8(a[0]));
  morvane::publish::SignFile(key, PathFromUtf8(a[1]), PathFromUtf8(a[2]));
}

void Client(const Args& a, const Options& options) {
  const auto key = morvane::publish::ReadPrivateKeyFile(PathFromUtf8(a[2]));
  const std::filesystem::path outDir = PathFromUtf8(a[1]);
  const morvane::publish::ManifestStamp stamp =
      Stamp("client", options, outDir / PathFromUtf8(morvane::startup::kManifestName));
  morvane::publish::WriteClientFolder(PathFromUtf8(a[0]), outDir, key, stamp);
  WarnAboutLongPaths("client", PathFromUtf8(a[0]));
}

void Release(const Args& a, const Options& options) {
  const auto key = morvane::publish::ReadPrivateKeyFile(PathFromUtf8(a[2]));
  morvane::publish::WriteLauncherRelease(PathFromUtf8(a[0]), a[1], key, PathFromUtf8(a[3]),
                                         Expiry(options));
}

struct Command {
  const char* name;
  std::size_t argumentCount;
  void (*run)(const Args&, const Options&);
  bool takesSerial;
  bool takesExpires;
};

constexpr Command kCommands[] = {
    {"keygen", 1, Keygen, false, false},  {"manifest", 2, Manifest, true, true},
    {"sign", 3, Sign, false, false},      {"client", 3, Client, true, true},
    {"release", 4, Release, false, true},
};

// Splits the arguments after the command name into its options and positional arguments.
// Nothing (after saying why, when there is more to say than the usage) on a usage error.
std::optional<Args> SplitOptions(const Command& command, const Args& args, Options& options) {
  Args positional;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const bool serial = command.takesSerial && args[i] == kSerialOption;
    const bool expires = command.takesExpires && args[i] == kExpiresOption;
    if (!serial && !expires) {
      positional.push_back(args[i]);
      continue;
    }
    std::optional<std::string>& slot = serial ? options.serial : options.expires;
    if (slot || i + 1 >= args.size()) {
      return std::nullopt;
    }
    slot = args[++i];
    const bool valid =
        serial ? morvane::integrity::ParseSerial(*slot).has_value() : Days(*slot).has_value();
    if (!valid) {
      std::fprintf(stderr, "morvane-publish %s: %s takes %s, not \"%s\"\n", command.name,
                   args[i - 1].c_str(),
                   serial ? "a whole number from 1 to 9223372036854775807"
                          : "a whole number of days from 1 to 36500",
                   slot->c_str());
      return std::nullopt;
    }
  }
  if (positional.size() != command.argumentCount) {
    return std::nullopt;
  }
  return positional;
}

int Run(const Args& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    std::fputs(kUsageText, stdout);
    return kOk;
  }
  for (const Command& command : kCommands) {
    if (!args.empty() && args[0] == command.name) {
      Options options;
      const std::optional<Args> positional = SplitOptions(command, args, options);
      if (!positional) {
        break;
      }
      try {
        command.run(*positional, options);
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
    args.push_back(morvane::platform::WideToUtf8(argv[i]));
  }
  return Run(args);
}
#else
int main(int argc, char** argv) { return Run(Args(argv + 1, argv + argc)); }
#endif
