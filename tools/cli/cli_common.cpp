/*
 * Turns a command's raw arguments into options, positional values, keys and URLs, and builds the
 * text that commands print. ReadOptions does the splitting, ParseArgs adds the count check, and
 * EndpointArgument builds on ParseArgs, while PublicKeyOption reads the result of a parse. Bad
 * input comes back as an empty optional. Some helpers print the reason first, but ReadOptions
 * hands it to its caller, and DecodePublicKey and ReadSignatureFile leave the wording to theirs.
 * Nothing is kept between calls.
 */
#include <cstdio>

#include "integrity/signature.h"
#include "platform/base64.h"
#include "platform/file.h"
#include "platform/text.h"
#include "startup/settings.h"
#include "tools/cli/cli.h"

namespace morvane::cli {

// One pass from left to right, so options may also follow positional arguments. With --lang as a
// valued option, the arguments "--lang es A -- --B" give --lang the value "es" and the positional
// arguments "A" and "--B". `problem` is written only on failure.
std::optional<ParsedArgs> ReadOptions(const Args& args,
                                      std::initializer_list<std::string_view> flags,
                                      std::initializer_list<std::string_view> valued,
                                      std::string& problem) {
  const auto isIn = [](std::initializer_list<std::string_view> names, const std::string& arg) {
    for (const std::string_view name : names) {
      if (arg == name) {
        return true;
      }
    }
    return false;
  };
  ParsedArgs parsed;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument, "-" and "-x" all count as positional, since only a leading "--" marks an
    // option.
    if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      parsed.positional.push_back(arg);
      continue;
    }
    // Only the first "--" is dropped. A later one meets optionsEnded above and is kept as a
    // positional argument.
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (parsed.Has(arg)) {
      problem = "option " + arg + " given twice";
      return std::nullopt;
    }
    if (isIn(flags, arg)) {
      parsed.options[arg] = "";
    } else if (isIn(valued, arg)) {
      if (i + 1 >= args.size()) {
        problem = "option " + arg + " needs a value";
        return std::nullopt;
      }
      // The next argument is taken whatever it looks like, even if it starts with "--", and ++i
      // keeps the loop from reading it again.
      parsed.options[arg] = args[++i];
    } else {
      problem = "unknown option " + arg;
      return std::nullopt;
    }
  }
  return parsed;
}

std::optional<ParsedArgs> ParseArgs(const Args& args, std::initializer_list<std::string_view> flags,
                                    std::initializer_list<std::string_view> valued,
                                    std::size_t positionalCount) {
  std::string problem;
  std::optional<ParsedArgs> parsed = ReadOptions(args, flags, valued, problem);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return std::nullopt;
  }
  // Callers index `positional` without checking its size, so the count must match exactly here.
  if (parsed->positional.size() != positionalCount) {
    std::fprintf(stderr, "expected %zu arguments, got %zu\n", positionalCount,
                 parsed->positional.size());
    return std::nullopt;
  }
  return parsed;
}

std::optional<platform::Bytes> DecodePublicKey(std::string_view text) {
  auto key = platform::Base64Decode(platform::Trim(text));
  // Text that decodes to zero bytes is refused like text that does not decode, so a caller never
  // receives an empty key.
  if (!key || key->empty()) {
    return std::nullopt;
  }
  return key;
}

std::optional<platform::Bytes> PublicKeyOption(const ParsedArgs& args) {
  const auto option = args.options.find("--public-key");
  // The built-in key is used only when the option is absent. An option given with an unusable
  // value is an error and does not fall back to it.
  if (option == args.options.end()) {
    return integrity::BuiltInPublicKey();
  }
  auto key = DecodePublicKey(option->second);
  if (!key) {
    std::fprintf(stderr, "%s\n", kPublicKeyNotBase64);
  }
  return key;
}

std::optional<platform::Bytes> ReadSignatureFile(const std::filesystem::path& path) {
  return integrity::DecodeSignatureText(platform::ReadAllBytes(path));
}

void PrintError(std::string_view command, std::string_view message) {
  // A string_view need not end in a null byte, so each length is passed along, as the int that
  // "%.*s" requires.
  std::fprintf(stderr, "morvane-cli %.*s: %.*s\n", static_cast<int>(command.size()), command.data(),
               static_cast<int>(message.size()), message.data());
}

std::optional<std::string> EndpointArgument(std::string_view command, const Args& args) {
  const auto parsed = ParseArgs(args, {}, {}, 1);
  if (!parsed) {
    return std::nullopt;
  }
  const std::string& url = parsed->positional[0];
  if (!startup::IsAllowedUrl(url)) {
    PrintError(command, "not an accepted endpoint (https, or http to this machine): " + url);
    return std::nullopt;
  }
  // `url` refers into `parsed`, so the result is a copy that outlives it.
  return url;
}

std::string OneLine(std::string_view text, OtherControls otherControls) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Plain char may be signed. As unsigned, UTF-8 bytes from 0x80 up are not below 0x20 and pass
    // through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      // Escaping the backslash itself keeps the output unambiguous: a real tab becomes \t, while a
      // backslash followed by t becomes \\t.
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (otherControls == OtherControls::InHex && (byte < 0x20 || byte == 0x7F)) {
          out += "\\x";
          // The high half of the byte comes first: 0x1B gives "1", then "B", so \x1B.
          out += kHex[byte >> 4];
          out += kHex[byte & 0x0F];
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string FreshnessText(const integrity::ManifestFreshness& freshness) {
  std::string out = "serial ";
  out += freshness.serial ? std::to_string(*freshness.serial) : "none";
  out += ", expires ";
  out += freshness.expires ? integrity::FormatUtcTime(*freshness.expires) : "never";
  // The note is added after the values, so whatever was read from the other line still shows.
  if (freshness.malformed) {
    out += " (a malformed @serial or @expires line)";
  }
  return out;
}

std::string SignerText(const updater::SignerSeen& seen) {
  std::string out = "signed by: ";
  // A known signer takes precedence over `legacy`. With neither a signer nor a list but `legacy`
  // set, the result is "signed by: the built-in key (no key list)".
  if (seen.signer) {
    out += "key " + seen.signer->id + " (until " + integrity::FormatUtcTime(seen.signer->expires) +
           ")";
  } else if (seen.legacy) {
    out += "the built-in key";
  } else {
    out += "no key in force";
  }
  if (seen.list) {
    out += "; key list " + std::to_string(seen.list->serial) + " valid until " +
           integrity::FormatUtcTime(seen.list->expires);
  } else {
    out += " (no key list)";
  }
  return out;
}

}  // namespace morvane::cli
