// morvane-publish keys: writes and signs the list of signing keys. Its arguments repeat (a key
// per signing key, a root key per root), so it reads its own command line.
#include "tools/publish/keys_command.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "integrity/key_list.h"
#include "platform/base64.h"
#include "platform/file.h"
#include "platform/text.h"
#include "tools/publish/publish.h"

namespace morvane::publish {
namespace {

// Both commands here run the same way: sort the arguments into repeatable and single options,
// return kUsage if their shape is wrong, then read key files and write inside one try block.
// Public keys come from Base64 text files and private keys from ReadPrivateKeyFile, and all of
// them are loaded before the writing call, so an unreadable key stops the command with nothing
// written. Errors thrown on the way become one line on stderr and kFailed.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr std::int64_t kDefaultListDays = 90;

// Accepts either the file itself or the folder holding it; for a folder, the public key's file
// name is appended. Because `path` is changed in place, the error below names the file that was
// really read.
platform::Bytes ReadPublicKeyFile(std::filesystem::path path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    path /= platform::PathFromUtf8(kPublicKeyFileName);
  }
  const platform::Bytes text = platform::ReadAllBytes(path);
  std::optional<platform::Bytes> spki =
      platform::Base64Decode(platform::Trim(platform::AsText(text)));
  // A P-256 public key in SPKI form is 26 bytes of header plus a 65-byte uncompressed point, 91 in
  // all. Only the Base64 and this length are checked here.
  if (!spki || spki->size() != 91) {
    throw PublishError(platform::PathToUtf8(path) + " holds no Base64 P-256 public key");
  }
  return std::move(*spki);
}

// "PUBLIC:DAYS": a public key file (public.txt, or the folder keygen wrote it into) and the
// number of days it may sign.
integrity::SigningKey ReadSigningKeySpec(const std::string& spec, integrity::UtcSeconds now) {
  // The last colon separates the days, so a Windows drive letter survives:
  // "C:\keys\public.txt:365" gives the path "C:\keys\public.txt" and 365 days. With the days left
  // off, "C:\keys" would offer "\keys" as the number and is refused.
  const std::size_t colon = spec.rfind(':');
  const std::optional<std::int64_t> days =
      colon == std::string::npos ? std::nullopt : integrity::ParseSerial(spec.substr(colon + 1));
  if (!days) {
    throw PublishError("--key takes PUBLIC:DAYS, not \"" + spec + "\"");
  }
  const platform::Bytes spki = ReadPublicKeyFile(platform::PathFromUtf8(spec.substr(0, colon)));
  return integrity::SigningKey{spki, integrity::KeyId(spki), ExpiryAfterDays(now, *days)};
}

}  // namespace

int RootsCommand(const std::vector<std::string>& args) {
  std::optional<std::string> thresholdText;
  std::vector<std::string> newRoots;
  std::vector<std::string> signers;
  std::vector<std::string> positional;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg != "--threshold" && arg != "--new-root" && arg != "--sign") {
      positional.push_back(arg);
      continue;
    }
    // The value is whatever argument comes next, so an option at the end of the line is a usage
    // error. A second --threshold is one too, while --new-root and --sign may repeat.
    if (i + 1 >= args.size() || (arg == "--threshold" && thresholdText)) {
      return kUsage;
    }
    const std::string& value = args[++i];
    if (arg == "--threshold") {
      thresholdText = value;
    } else {
      (arg == "--new-root" ? newRoots : signers).push_back(value);
    }
  }
  // An absent --threshold means 1, but one that does not parse leaves this empty and ends in the
  // usage error below. The threshold may not exceed the number of --new-root options: 3 with two
  // roots is refused. That bound also precedes the narrowing to int.
  const std::optional<std::int64_t> threshold =
      thresholdText ? integrity::ParseSerial(*thresholdText) : std::int64_t{1};
  if (positional.size() != 1 || newRoots.empty() || signers.empty() || !threshold ||
      *threshold > static_cast<std::int64_t>(newRoots.size())) {
    return kUsage;
  }
  try {
    integrity::RootKeys roots;
    roots.threshold = static_cast<int>(*threshold);
    for (const std::string& file : newRoots) {
      roots.keys.push_back(ReadPublicKeyFile(platform::PathFromUtf8(file)));
    }
    std::vector<platform::Bytes> keys;
    keys.reserve(signers.size());
    for (const std::string& file : signers) {
      keys.push_back(ReadPrivateKeyFile(platform::PathFromUtf8(file)));
    }
    const std::filesystem::path outDir = platform::PathFromUtf8(positional[0]);
    const std::int64_t serial = AppendRootStatement(outDir, roots, keys, integrity::BuiltInRoots());
    std::printf(
        "%s: root statement %lld, %zu root(s), threshold %d, %zu signature(s)\n",
        platform::PathToUtf8(outDir / platform::PathFromUtf8(integrity::kRootChainName)).c_str(),
        static_cast<long long>(serial), roots.keys.size(), roots.threshold, keys.size());
    return kOk;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "morvane-publish roots: %s\n", e.what());
    return kFailed;
  }
}

int KeysCommand(const std::vector<std::string>& args) {
  std::optional<std::string> serialText;
  std::optional<std::string> expiresText;
  std::vector<std::string> keySpecs;
  std::vector<std::string> rootFiles;
  std::vector<std::string> positional;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool valued =
        arg == "--serial" || arg == "--expires" || arg == "--key" || arg == "--root";
    if (!valued) {
      positional.push_back(arg);
      continue;
    }
    if (i + 1 >= args.size()) {
      return kUsage;
    }
    const std::string& value = args[++i];
    if (arg == "--key") {
      keySpecs.push_back(value);
    } else if (arg == "--root") {
      rootFiles.push_back(value);
    } else {
      // Only --serial and --expires get this far, and each may be given once; a filled slot means
      // a repeat.
      std::optional<std::string>& slot = arg == "--serial" ? serialText : expiresText;
      if (slot) {
        return kUsage;
      }
      slot = value;
    }
  }
  if (positional.size() != 1 || keySpecs.empty() || rootFiles.empty()) {
    return kUsage;
  }
  // Empty here means either no --serial or a bad one, so the check below looks at serialText as
  // well to tell them apart.
  const std::optional<std::int64_t> serial =
      serialText ? integrity::ParseSerial(*serialText) : std::nullopt;
  const std::optional<std::int64_t> days =
      expiresText ? integrity::ParseSerial(*expiresText) : kDefaultListDays;
  if ((serialText && !serial) || !days || *days > kMaxExpiryDays) {
    std::fputs(
        "morvane-publish keys: --serial takes a whole number from 1, --expires a whole "
        "number of days from 1 to 36500\n",
        stderr);
    return kUsage;
  }
  try {
    const std::filesystem::path outDir = platform::PathFromUtf8(positional[0]);
    // One reading of the clock serves the key expiries, the list's expiry and the default serial,
    // so they all count from the same second.
    const integrity::UtcSeconds now = integrity::SystemUtcNow();
    std::vector<integrity::SigningKey> keys;
    keys.reserve(keySpecs.size());
    for (const std::string& spec : keySpecs) {
      keys.push_back(ReadSigningKeySpec(spec, now));
    }
    std::vector<platform::Bytes> roots;
    roots.reserve(rootFiles.size());
    for (const std::string& file : rootFiles) {
      roots.push_back(ReadPrivateKeyFile(platform::PathFromUtf8(file)));
    }
    const std::optional<std::int64_t> published = PublishedKeyListSerial(outDir);
    // The default is the larger of the published serial plus one and the clock. At clock
    // 1750000000, a published 1700000000 gives 1750000000, while a published 1800000000 gives
    // 1800000001. With no list there yet, the clock alone decides.
    std::int64_t chosen = serial ? *serial : (published ? *published + 1 : now);
    if (!serial && chosen < now) {
      chosen = now;
    }
    // This matters for an explicit --serial, since the default starts from the published serial
    // plus one. An equal serial passes: with 500 published, 499 is refused and 500 is accepted.
    if (published && chosen < *published) {
      throw PublishError("serial " + std::to_string(chosen) + " is below " +
                         std::to_string(*published) +
                         " of the list already there; launchers that stored it refuse this one");
    }
    const integrity::UtcSeconds expires = ExpiryAfterDays(now, *days);
    WriteKeyList(outDir, chosen, expires, keys, roots, now);
    std::printf(
        "%s: key list %lld, valid until %s, %zu signing key(s), %zu root signature(s)\n",
        platform::PathToUtf8(outDir / platform::PathFromUtf8(integrity::kKeyListName)).c_str(),
        static_cast<long long>(chosen), integrity::FormatUtcTime(expires).c_str(), keys.size(),
        roots.size());
    for (const integrity::SigningKey& key : keys) {
      std::printf("  key %s until %s\n", key.id.c_str(),
                  integrity::FormatUtcTime(key.expires).c_str());
    }
    return kOk;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "morvane-publish keys: %s\n", e.what());
    return kFailed;
  }
}

}  // namespace morvane::publish
