// tools/cli/: morvane-cli, the core without a window; tool over the core, portable.
//
// morvane-cli: the launcher's core without a window, one command per file. This header is what
// the commands share: the exit codes, the option reader and the inputs every command reads the
// same way. A command takes its arguments after the command name and returns the exit code.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrity/freshness.h"
#include "platform/bytes.h"
#include "updater/update_run.h"

namespace morvane::cli {

using Args = std::vector<std::string>;

// 0: success or "valid"; 1: the answer is no; 2: usage error, unreadable input, or an error
// raised by the operation itself.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNo = 1;
inline constexpr int kExitError = 2;

// Options ("--name" or "--name VALUE") and positional arguments; "--" ends the options.
struct ParsedArgs {
  std::map<std::string, std::string> options;  // a flag without value maps to ""
  std::vector<std::string> positional;
  bool Has(const std::string& name) const { return options.count(name) != 0; }
};

// The options and positional arguments of `args`, with any number of positional ones. Nothing,
// with `problem` saying why, when an option is unknown, repeated or lacks its value.
std::optional<ParsedArgs> ReadOptions(const Args& args,
                                      std::initializer_list<std::string_view> flags,
                                      std::initializer_list<std::string_view> valued,
                                      std::string& problem);

// Nothing (after printing the problem to stderr) when an option is unknown, repeated, lacks its
// value, or the number of positional arguments differs from `positionalCount`.
std::optional<ParsedArgs> ParseArgs(const Args& args, std::initializer_list<std::string_view> flags,
                                    std::initializer_list<std::string_view> valued,
                                    std::size_t positionalCount);

// The value of --public-key as a key: Base64 around which white space is ignored, not empty.
// Nothing when it is not that.
std::optional<platform::Bytes> DecodePublicKey(std::string_view text);
inline constexpr char kPublicKeyNotBase64[] = "--public-key is not Base64";

// The public key to check against: --public-key decoded from Base64, or the built-in key.
// Nothing (after printing why) when --public-key is not Base64.
std::optional<platform::Bytes> PublicKeyOption(const ParsedArgs& args);

// A signature file decoded as the launcher decodes one (updater::DecodeSignatureText). Nothing
// when the text is not Base64; throws IoError when the file cannot be read.
std::optional<platform::Bytes> ReadSignatureFile(const std::filesystem::path& path);

// The single URL argument of a command that asks an endpoint, checked with the launcher's own
// rule for configured endpoints. Nothing (after printing why) on a usage error or a refused URL.
std::optional<std::string> EndpointArgument(std::string_view command, const Args& args);

// "serial 7, expires 2026-01-31T00:00:00Z", with "none" and "never" for a missing line, and a
// note when a freshness line is malformed: what `check` and `update` print on stderr.
std::string FreshnessText(const integrity::ManifestFreshness& freshness);

// "signed by: key <id> (until <expiry>); key list <serial> valid until <expiry>", or
// "signed by: no key in force; ..." when nothing verified. The commands print it only under a
// list, so that their output without one stays as it was.
std::string SignerText(const updater::SignerSeen& seen);

// What OneLine does with a control character other than tab, CR and LF (bytes below 0x20, and
// 0x7F): writes it as it is, or as "\xHH" with two upper-case hexadecimal digits.
enum class OtherControls { AsTheyAre, InHex };

// `text` kept on one output line with its tabs free to separate fields: a backslash written
// "\\", a tab "\t", a carriage return "\r", a line feed "\n", other control characters as
// `otherControls` says; everything else, UTF-8 included, as it is.
std::string OneLine(std::string_view text, OtherControls otherControls);

// Prints "morvane-cli COMMAND: message" to stderr.
void PrintError(std::string_view command, std::string_view message);

// The commands.
int VerifySignatureCommand(const Args& args);
int CheckCommand(const Args& args);
int UpdateCommand(const Args& args);
int SelfUpdateCommand(const Args& args);
int NewsCommand(const Args& args);
int StatusCommand(const Args& args);
int FlowCommand(const Args& args);
int ServerCheckCommand(const Args& args);

}  // namespace morvane::cli
