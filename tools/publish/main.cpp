// morvane-publish: the operator's command line over the publishing library.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "integrity/freshness.h"
#include "integrity/key_list.h"
#include "platform/text.h"
#include "startup/update_server.h"
#include "tools/publish/debug_sections.h"
#include "tools/publish/keys_command.h"
#include "tools/publish/publish.h"

namespace {

using morvane::platform::PathFromUtf8;
using Args = std::vector<std::string>;

// Run picks a row of kCommands by name, SplitOptions turns the remaining text into positional
// arguments and an Options value, and the row's function does the work through the publishing
// library. The commands keys and roots bypass that table. Commands report failure by throwing,
// which Run turns into a line on stderr and kFailed. Those that sign a folder keep to one order:
// check the keys and any named signatures already there, settle serial and expiry, write, and only
// then add the named signature, because it covers the file just written.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr const char* kUsageText =
    "usage: morvane-publish keygen DIR\n"
    "       morvane-publish manifest [--serial N] [--expires DAYS] CLIENT_DIR OUT\n"
    "       morvane-publish sign KEY FILE OUT\n"
    "       morvane-publish client [--serial N] [--expires DAYS] CLIENT_DIR OUT_DIR KEY\n"
    "       morvane-publish release [--expires DAYS] EXE VERSION KEY OUT_DIR\n"
    "       morvane-publish release [--expires DAYS] EXE KEY OUT_DIR\n"
    "       morvane-publish resign [--expires DAYS] OUT_DIR KEY\n"
    "\n"
    "  keygen    write DIR/private.pem (PKCS#8) and DIR/public.txt (Base64 public key)\n"
    "  manifest  write the signed-manifest text listing every file below CLIENT_DIR\n"
    "  sign      write the Base64 signature of FILE's exact bytes\n"
    "  client    lay out CLIENT_DIR as an update folder: the files, manifest.bin, manifest.sig\n"
    "  release   write OUT_DIR/launcher/: a copy of EXE as MorvaneLauncher.exe, launcher.bin\n"
    "            naming it as VERSION, and launcher.sig\n"
    "  resign    sign OUT_DIR/manifest.bin again with the next serial and a new expiry; no\n"
    "            client file is touched\n"
    "\n"
    "  --serial N      the release number launchers compare (they refuse a lower one); default:\n"
    "                  the larger of one more than the manifest already at OUT or in OUT_DIR\n"
    "                  and the current time in seconds\n"
    "  --expires DAYS  launchers refuse the manifest DAYS days from now; default: never\n"
    "\n"
    "  manifest, client:\n"
    "  --against URL   also read the serial served at the update location URL: the default\n"
    "                  serial is above it, and a --serial not above it is refused\n"
    "  --force         publish a --serial below the last one all the same\n"
    "  client, release, resign:\n"
    "  --public-key B64  the key the launcher is built with (default: public.txt beside KEY);\n"
    "                  the new signature must verify under it\n"
    "  --test-key      allow the repository's TEST-ONLY key (tests and demos only)\n"
    "  client:\n"
    "  --prune         delete the files in OUT_DIR that the new manifest no longer lists\n"
    "  release: VERSION must be the executable's own version (its version resource), and\n"
    "  the executable must be built with the public key; without VERSION it is read from EXE\n";

// These names are used twice: in the per-command tables that say what is accepted, and in
// SplitOptions, which maps each to its field. A new option needs both, since the last branch of
// each mapping takes whatever is left over.
constexpr std::string_view kSerialOption = "--serial";
constexpr std::string_view kExpiresOption = "--expires";
constexpr std::string_view kAgainstOption = "--against";
constexpr std::string_view kPublicKeyOption = "--public-key";
constexpr std::string_view kForceFlag = "--force";
constexpr std::string_view kTestKeyFlag = "--test-key";
constexpr std::string_view kPruneFlag = "--prune";
constexpr std::string_view kSigningKeyOption = "--signing-key";

// The options of one command line, still as text.
struct Options {
  // An empty optional means the option was not given, which is also how SplitOptions notices a
  // repeat. It fills `serial` and `expires` only with text it then checks, and gives up if the
  // check fails, so the commands parse them again without testing the result.
  std::optional<std::string> serial;
  std::optional<std::string> expires;
  std::optional<std::string> against;
  std::optional<std::string> publicKey;
  std::optional<std::string> signingKey;
  bool force = false;
  bool testKey = false;
  bool prune = false;
};

// ParseSerial does the number parsing, and the upper limit is added here, so 36500 is accepted and
// 36501 is not. SplitOptions uses this to check --expires and Expiry to convert it.
std::optional<std::int64_t> Days(const std::string& text) {
  const std::optional<std::int64_t> days = morvane::integrity::ParseSerial(text);
  if (!days || *days > morvane::publish::kMaxExpiryDays) {
    return std::nullopt;
  }
  return days;
}

// Empty means the manifest does not expire. The dereference of Days relies on SplitOptions having
// refused a bad value. The clock is read on each call, so a caller that needs the same expiry
// twice should keep the result.
std::optional<morvane::integrity::UtcSeconds> Expiry(const Options& options) {
  if (!options.expires) {
    return std::nullopt;
  }
  return morvane::publish::ExpiryAfterDays(morvane::integrity::SystemUtcNow(),
                                           *Days(*options.expires));
}

std::string ExpiryText(const std::optional<morvane::integrity::UtcSeconds>& expires) {
  return expires ? "expires " + morvane::integrity::FormatUtcTime(*expires) : "never expires";
}

// The stamp of a manifest that replaces the one at `previous`. Serials must never go down: a
// launcher that installed a higher one refuses every later release. The default is above both
// the folder's last serial and what `--against` serves; an explicit one below the folder's is
// refused unless forced (a new mirror, a deliberate reset), and one not above the served one
// is refused unless forced.
morvane::publish::ManifestStamp Stamp(const char* command, const Options& options,
                                      const std::filesystem::path& previous) {
  morvane::publish::ManifestStamp stamp;
  stamp.expires = Expiry(options);
  std::optional<std::int64_t> served;
  // Without --against `served` stays empty, and both places below that compare with it are
  // skipped.
  if (options.against) {
    served = morvane::publish::ServedSerial(*options.against);
  }
  const morvane::integrity::UtcSeconds now = morvane::integrity::SystemUtcNow();
  if (!options.serial) {
    // Take a folder at 100, a server at 2000 and a clock of 1500: the folder gives 1500, the
    // server gives 2001, and the larger, 2001, is used. Neither source alone would keep the serial
    // above both.
    stamp.serial = morvane::publish::NextSerial(previous, now);
    if (served) {
      stamp.serial = std::max(stamp.serial, morvane::publish::NextSerialAfter(served, now));
    }
    return stamp;
  }
  // SplitOptions has already parsed this text successfully, so the result holds a value.
  stamp.serial = *morvane::integrity::ParseSerial(*options.serial);
  std::optional<std::int64_t> published;
  try {
    published = morvane::publish::PublishedSerial(previous);
  } catch (const std::exception&) {
    // The operator gave the serial; a manifest that cannot be read does not matter then.
  }
  // Equal serials pass this comparison but not the one with the served serial below. With 500 in
  // the folder and 500 on the server, --serial 500 gets through here and is refused there unless
  // --force is given.
  if (published && *published > stamp.serial) {
    if (!options.force) {
      throw morvane::publish::PublishError(
          "serial " + std::to_string(stamp.serial) + " is below " + std::to_string(*published) +
          " of " + morvane::platform::PathToUtf8(previous) +
          "; launchers that installed that release would refuse this one (give --force to "
          "publish it all the same)");
    }
    // Reached only with --force: the lower serial is kept, but the operator is told what it means
    // for launchers.
    std::fprintf(stderr,
                 "morvane-publish %s: warning: serial %lld is below %lld of %s; launchers that "
                 "installed that release will refuse this one\n",
                 command, static_cast<long long>(stamp.serial), static_cast<long long>(*published),
                 morvane::platform::PathToUtf8(previous).c_str());
  }
  if (served && *served >= stamp.serial && !options.force) {
    throw morvane::publish::PublishError(
        "serial " + std::to_string(stamp.serial) + " is not above " + std::to_string(*served) +
        ", which " + *options.against +
        " serves; launchers that installed that release would refuse this one (give --force to "
        "publish it all the same)");
  }
  return stamp;
}

// Said, not refused: a launcher that reaches long paths installs them, an older one fails.
void WarnAboutLongPaths(const char* command, const std::filesystem::path& clientDir) {
  // The client folder is listed afresh here. Both callers do this after writing, so the warnings
  // come last and leave the exit code at 0.
  for (const std::string& path : morvane::publish::PathsTooLongForUsualClientFolders(
           morvane::publish::ListClientFiles(clientDir))) {
    // The length is counted in UTF-16 units, as Windows path limits are, and not in UTF-8 bytes:
    // "ä" counts as one although it takes two bytes.
    std::fprintf(stderr,
                 "morvane-publish %s: warning: %s is %llu characters long; below a client folder "
                 "of usual depth its download passes the 259 characters that Windows paths "
                 "have without the long form (at most %llu fit)\n",
                 command, path.c_str(),
                 static_cast<unsigned long long>(morvane::platform::Utf8ToUtf16(path).size()),
                 static_cast<unsigned long long>(morvane::publish::kLongestUsualManifestPath));
  }
}

// The private key and the public key its signatures must verify under, both checked before
// anything is written.
struct SigningKeys {
  // Client, Release and Resign hand both members to the library together, the first to sign with
  // and the second to verify the result against.
  morvane::platform::Bytes privateKey;
  morvane::platform::Bytes expected;
};

// `expected` comes from --public-key or, without it, from the public.txt beside the key file.
// Callers run this before they write, so a wrong or missing key leaves the output folder as it
// was.
SigningKeys ReadSigningKeys(const std::string& keyFile, const Options& options) {
  const std::filesystem::path path = PathFromUtf8(keyFile);
  SigningKeys keys{morvane::publish::ReadPrivateKeyFile(path),
                   morvane::publish::ExpectedPublicKey(options.publicKey, path)};
  // --test-key is passed on here; without it the repository's test key is refused.
  morvane::publish::CheckSigningKey(keys.privateKey, keys.expected, options.testKey);
  return keys;
}

void PrintWritten(const std::filesystem::path& outDir, const morvane::publish::ManifestStamp& stamp,
                  const std::vector<morvane::publish::ManifestFile>& files) {
  std::int64_t bytes = 0;
  for (const auto& file : files) {
    // A negative size counts as zero, so it cannot lower the total.
    bytes += std::max<std::int64_t>(file.size, 0);
  }
  std::printf("%s: serial %lld, %s, %zu files, %lld bytes\n",
              morvane::platform::PathToUtf8(outDir).c_str(), static_cast<long long>(stamp.serial),
              ExpiryText(stamp.expires).c_str(), files.size(), static_cast<long long>(bytes));
}

// Only the public half is printed, in Base64, so the output can be passed on as it is.
void Keygen(const Args& a, const Options&) {
  const auto pair = morvane::publish::GenerateKeyFiles(PathFromUtf8(a[0]));
  std::printf("%s\n", morvane::publish::PublicKeyToBase64(pair.publicKeySpki).c_str());
}

void Manifest(const Args& a, const Options& options) {
  const std::filesystem::path out = PathFromUtf8(a[1]);
  // Stamp is an argument of the call, so it finishes before WriteManifest starts. It has to,
  // because it reads the old serial from the same `out` that is about to be replaced.
  morvane::publish::WriteManifest(PathFromUtf8(a[0]), out, Stamp("manifest", options, out));
  WarnAboutLongPaths("manifest", PathFromUtf8(a[0]));
}

void Sign(const Args& a, const Options&) {
  const auto key = morvane::publish::ReadPrivateKeyFile(PathFromUtf8(a[0]));
  morvane::publish::SignFile(key, PathFromUtf8(a[1]), PathFromUtf8(a[2]));
}

// The named signatures beside a legacy signature: with --signing-key, that listed key signs
// `signedFile` into `namedFile`. Without it, named signatures already there would no longer
// match what is signed now, and launchers that know a list would refuse the release: refused
// before anything is written.
void CheckNamedSignatures(const Options& options, const std::filesystem::path& namedFile) {
  // The error_code form of exists does not throw, so a first publish into a folder that is not
  // there yet counts as having no named signatures.
  std::error_code ec;
  if (!options.signingKey && std::filesystem::exists(namedFile, ec)) {
    throw morvane::publish::PublishError(
        morvane::platform::PathToUtf8(namedFile) +
        " exists: give --signing-key KEY so that it signs what is published now");
  }
}
// Call this after `signedFile` has been written, since the signature must cover the new content.
// The call inside is qualified with the namespace because the library function has the same name
// as this one.
void WriteNamedSignatures(const Options& options, const std::filesystem::path& signedFile,
                          const std::filesystem::path& namedFile) {
  if (options.signingKey) {
    const morvane::platform::Bytes key =
        morvane::publish::ReadPrivateKeyFile(PathFromUtf8(*options.signingKey));
    morvane::publish::WriteNamedSignatures({key}, signedFile, namedFile);
    std::printf("%s: signed by key %s\n", morvane::platform::PathToUtf8(namedFile).c_str(),
                morvane::integrity::KeyId(morvane::publish::PublicKeyOfPrivateKey(key)).c_str());
  }
}
// The check before writing and the signing after it must use the same path, so both take it from
// here.
std::filesystem::path ClientNamed(const std::filesystem::path& outDir) {
  return outDir / PathFromUtf8(morvane::integrity::kManifestKeySignaturesName);
}
std::filesystem::path ReleaseFolder(const std::filesystem::path& outDir) {
  return outDir / PathFromUtf8(morvane::startup::kReleaseFolderName);
}

void Client(const Args& a, const Options& options) {
  const SigningKeys keys = ReadSigningKeys(a[2], options);
  const std::filesystem::path outDir = PathFromUtf8(a[1]);
  CheckNamedSignatures(options, ClientNamed(outDir));
  // Stamp reads the manifest already in the folder to choose the serial, so it must come before
  // WriteClientFolder replaces that manifest.
  const morvane::publish::ManifestStamp stamp =
      Stamp("client", options, outDir / PathFromUtf8(morvane::startup::kManifestName));
  const auto files = morvane::publish::WriteClientFolder(PathFromUtf8(a[0]), outDir,
                                                         keys.privateKey, stamp, keys.expected);
  WriteNamedSignatures(options, outDir / PathFromUtf8(morvane::startup::kManifestName),
                       ClientNamed(outDir));
  PrintWritten(outDir, stamp, files);
  // Compared with the list just written, so a file dropped from CLIENT_DIR since the last publish
  // shows up here. Without --prune such files are only named and stay where they are.
  const std::vector<std::string> unlisted = morvane::publish::UnlistedFiles(outDir, files);
  for (const std::string& path : unlisted) {
    std::printf(options.prune ? "removed: %s\n" : "not listed (remove with --prune): %s\n",
                path.c_str());
  }
  if (options.prune) {
    morvane::publish::RemoveUnlistedFiles(outDir, unlisted);
  }
  WarnAboutLongPaths("client", PathFromUtf8(a[0]));
}

// Every self-update downloads the executable, and debug sections are most of an unstripped one;
// they are said, not refused, since a test release may want them.
void WarnOfDebugSections(const std::filesystem::path& exe) {
  const morvane::publish::DebugSections debug = morvane::publish::FindDebugSections(exe);
  if (debug.names.empty()) {
    return;
  }
  std::string names;
  for (const std::string& name : debug.names) {
    // Joins the names with a comma before each one but the first: two sections give ".debug_info,
    // .debug_line".
    names += (names.empty() ? "" : ", ") + name;
  }
  std::fprintf(stderr,
               "morvane-publish release: warning: %s carries %llu bytes of debug sections (%s), "
               "which every self-update downloads; publish the stripped executable and keep its "
               "debug file yourself\n",
               morvane::platform::PathToUtf8(exe).c_str(),
               static_cast<unsigned long long>(debug.bytes), names.c_str());
}

void Release(const Args& a, const Options& options) {
  // EXE [VERSION] KEY OUT_DIR
  const bool versionGiven = a.size() == 4;
  // With four arguments the key is a[2] and the folder a[3]; with three, VERSION is missing and
  // both move down by one. The table admits only three or four, so these indexes exist.
  const std::string& keyFile = a[versionGiven ? 2 : 1];
  const std::filesystem::path outDir = PathFromUtf8(a[versionGiven ? 3 : 2]);
  const std::filesystem::path exe = PathFromUtf8(a[0]);
  WarnOfDebugSections(exe);
  const SigningKeys keys = ReadSigningKeys(keyFile, options);
  const std::filesystem::path named =
      ReleaseFolder(outDir) / PathFromUtf8(morvane::integrity::kReleaseKeySignaturesName);
  CheckNamedSignatures(options, named);
  // The executable is checked before anything is written. The returned version is the one
  // published and printed, whether it was given or read from EXE.
  const std::string version = morvane::publish::CheckLauncherExecutable(
      exe, versionGiven ? std::optional<std::string>(a[1]) : std::nullopt, keys.expected);
  // Worked out once, so the release and the printed line show the same expiry.
  const std::optional<morvane::integrity::UtcSeconds> expires = Expiry(options);
  const morvane::publish::ManifestFile written = morvane::publish::WriteLauncherRelease(
      exe, version, keys.privateKey, outDir, expires, keys.expected);
  // Signs the release manifest that WriteLauncherRelease has just put into the release folder, and
  // so has to follow it.
  WriteNamedSignatures(
      options, ReleaseFolder(outDir) / PathFromUtf8(morvane::startup::kReleaseManifestName), named);
  std::printf(
      "%s: launcher %s, %s, 1 file, %lld bytes\n",
      morvane::platform::PathToUtf8(outDir / PathFromUtf8(morvane::startup::kReleaseFolderName))
          .c_str(),
      version.c_str(), ExpiryText(expires).c_str(), static_cast<long long>(written.size));
}

void Resign(const Args& a, const Options& options) {
  const std::filesystem::path outDir = PathFromUtf8(a[0]);
  const SigningKeys keys = ReadSigningKeys(a[1], options);
  CheckNamedSignatures(options, ClientNamed(outDir));
  // Read before ResignClientFolder replaces the manifest, since both the expiry rule and the next
  // serial depend on the old values.
  const morvane::integrity::ManifestFreshness old = morvane::publish::PublishedFreshness(outDir);
  // A manifest that expired must not silently become one that never does. The reverse needs no
  // check: a manifest without an expiry stays that way or gains one through --expires.
  if (old.expires && !options.expires) {
    throw morvane::publish::PublishError("the manifest in " +
                                         morvane::platform::PathToUtf8(outDir) +
                                         " expires; give --expires DAYS for the new expiry");
  }
  morvane::publish::ManifestStamp stamp;
  stamp.expires = Expiry(options);
  // One more than the release it replaces (a clock of 0 never wins; NextSerialAfter refuses a
  // serial that cannot grow). A manifest without a serial gets the clock's, as a first publish.
  stamp.serial = old.serial ? morvane::publish::NextSerialAfter(old.serial, 0)
                            : morvane::integrity::SystemUtcNow();
  const auto files =
      morvane::publish::ResignClientFolder(outDir, keys.privateKey, keys.expected, stamp);
  WriteNamedSignatures(options, outDir / PathFromUtf8(morvane::startup::kManifestName),
                       ClientNamed(outDir));
  PrintWritten(outDir, stamp, files);
}

// What a command takes: its positional arguments and its options.
using Names = std::span<const std::string_view>;
struct Command {
  const char* name = nullptr;
  // The bounds count positional arguments only. SplitOptions enforces them before `run` is called,
  // which is why the command functions index their arguments without checking.
  std::size_t minArguments = 0;
  std::size_t maxArguments = 0;
  void (*run)(const Args&, const Options&) = nullptr;
  // A span does not own what it points to. The arrays below live at namespace scope, so they last
  // as long as the table; an empty span means the command takes no such options.
  Names valued;
  Names flags;
};

constexpr std::string_view kManifestValued[] = {kSerialOption, kExpiresOption, kAgainstOption};
constexpr std::string_view kManifestFlags[] = {kForceFlag};
constexpr std::string_view kClientValued[] = {kSerialOption, kExpiresOption, kAgainstOption,
                                              kPublicKeyOption, kSigningKeyOption};
constexpr std::string_view kClientFlags[] = {kForceFlag, kTestKeyFlag, kPruneFlag};
// Shared by release and resign, which take no --serial: resign works its serial out from the old
// manifest.
constexpr std::string_view kSigningValued[] = {kExpiresOption, kPublicKeyOption, kSigningKeyOption};
constexpr std::string_view kSigningFlags[] = {kTestKeyFlag};

// Each row gives the name, the least and most positional arguments, the function, the options with
// a value and the flags. Only release has a range, because its VERSION may be left out.
constexpr Command kCommands[] = {
    {"keygen", 1, 1, Keygen, {}, {}},
    {"manifest", 2, 2, Manifest, kManifestValued, kManifestFlags},
    {"sign", 3, 3, Sign, {}, {}},
    {"client", 3, 3, Client, kClientValued, kClientFlags},
    {"release", 3, 4, Release, kSigningValued, kSigningFlags},
    {"resign", 2, 2, Resign, kSigningValued, kSigningFlags},
};

bool Takes(Names names, const std::string& arg) {
  return std::find(names.begin(), names.end(), arg) != names.end();
}

// Splits the arguments after the command name into its options and positional arguments.
// Nothing (after saying why, when there is more to say than the usage) on a usage error.
std::optional<Args> SplitOptions(const Command& command, const Args& args, Options& options) {
  Args positional;
  // Starts at 1 because args[0] is the command's name.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (Takes(command.flags, arg)) {
      // Only flags this command takes get here, so what is neither --force nor --test-key is
      // --prune. Giving a flag twice is a usage error.
      bool& flag = arg == kForceFlag ? options.force
                                     : (arg == kTestKeyFlag ? options.testKey : options.prune);
      if (flag) {
        return std::nullopt;
      }
      flag = true;
      continue;
    }
    // An option the command does not take lands here as well and raises the count: "sign KEY FILE
    // OUT --force" has four positional arguments, and the check at the end refuses it.
    if (!Takes(command.valued, arg)) {
      positional.push_back(arg);
      continue;
    }
    std::optional<std::string>& slot =
        arg == kSerialOption
            ? options.serial
            : (arg == kExpiresOption
                   ? options.expires
                   : (arg == kAgainstOption
                          ? options.against
                          : (arg == kSigningKeyOption ? options.signingKey : options.publicKey)));
    // Refuses a repeated option and one with nothing after it. Otherwise the next argument is the
    // value, even if it begins with "--".
    if (slot || i + 1 >= args.size()) {
      return std::nullopt;
    }
    slot = args[++i];
    const bool serial = arg == kSerialOption;
    // Only the two numeric options are checked here; the others stay as text for the command to
    // use. Stamp and Expiry rely on this check when they dereference their parsed values.
    if (arg != kSerialOption && arg != kExpiresOption) {
      continue;
    }
    const bool valid =
        serial ? morvane::integrity::ParseSerial(*slot).has_value() : Days(*slot).has_value();
    if (!valid) {
      std::fprintf(stderr, "morvane-publish %s: %s takes %s, not \"%s\"\n", command.name,
                   arg.c_str(),
                   serial ? "a whole number from 1 to 9223372036854775807"
                          : "a whole number of days from 1 to 36500",
                   slot->c_str());
      return std::nullopt;
    }
  }
  if (positional.size() < command.minArguments || positional.size() > command.maxArguments) {
    return std::nullopt;
  }
  return positional;
}

int Run(const Args& args) {
  // Help has to be the only argument. It goes to stdout with exit code 0, while a usage error
  // prints to stderr and returns 2.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    std::fputs(kUsageText, stdout);
    std::fputs(morvane::publish::kKeysUsageText, stdout);
    std::fputs(morvane::publish::kKeysHelpText, stdout);
    return kOk;
  }
  // These two get the whole argument list because their options repeat, which the single slots in
  // Options cannot hold. On kUsage the code falls through: neither name is in kCommands, so the
  // loop finds nothing and the usage text is printed.
  if (!args.empty() && (args[0] == "keys" || args[0] == "roots")) {
    const int code = args[0] == "keys" ? morvane::publish::KeysCommand(args)
                                       : morvane::publish::RootsCommand(args);
    if (code != kUsage) {
      return code;
    }
  }
  for (const Command& command : kCommands) {
    if (!args.empty() && args[0] == command.name) {
      Options options;
      const std::optional<Args> positional = SplitOptions(command, args, options);
      if (!positional) {
        // Leaves the loop for the usage text below, the same end as for an unknown command or an
        // empty command line.
        break;
      }
      // The one place where errors from the table's commands are caught. Whatever they throw from
      // std::exception ends as a single line naming the command.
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
  std::fputs(morvane::publish::kKeysUsageText, stderr);
  return kUsage;
}

}  // namespace

// Windows hands the command line over as UTF-16; everything inside works on UTF-8.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv);  // the entry point -municode asks for
int wmain(int argc, wchar_t** argv) {
  Args args;
  // Starts at 1 to leave out the program's name, so args[0] is the command, as Run expects.
  for (int i = 1; i < argc; ++i) {
    args.push_back(morvane::platform::WideToUtf8(argv[i]));
  }
  return Run(args);
}
#else
// No conversion here: the arguments are taken as UTF-8 just as the system passes them, again
// without the program's name.
int main(int argc, char** argv) { return Run(Args(argv + 1, argv + argc)); }
#endif
