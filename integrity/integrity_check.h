// integrity/: signed manifests, signatures and the integrity check; core layer, portable.
//
// The local integrity check: decides whether the installed game client may start, from local
// data only (the client folder and the stored copies of "manifest.bin" and "manifest.sig").
// Also the file digest that the updater and the self-update share.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "integrity/held_files.h"
#include "integrity/key_list.h"
#include "integrity/signature.h"
#include "platform/bytes.h"

namespace morvane::integrity {

// SHA-256 of the file's full content as 64 lower-case hexadecimal digits. The file is opened
// for reading with read sharing, so it may be held open by others that allow reading. Errors
// (IoError, PlatformError) reach the caller; anything but a regular file is an IoError.
std::string HashFile(const std::filesystem::path& path);

// True for the names that must not stand directly in the client folder, as a file or a folder
// ("init.lua", "modules", "mods", "data", "layouts", ignoring case): they would let the client
// run from unpacked data instead of its packed archive.
bool IsForbiddenLooseName(std::string_view topLevelName);

class Manifest;

// True when the file found at `relative` ("/"-separated, letter case as on disk; `onDisk` is
// its full path) is a listed file: listed in that spelling, or listed in another letter case
// and the very file that spelling opens. Where the file system tells case apart (or folds it
// with another table than ours), a twin beside the listed file is a second file and unlisted.
// The update run's clean-up and the check both judge by this, so that a file the update keeps
// is one the check accepts.
bool IsListedFile(const std::filesystem::path& clientDir, const std::filesystem::path& onDisk,
                  std::string_view relative, const Manifest& manifest);

// Which step of the check failed; the message says the same for the player.
enum class IntegrityFailure {
  None,
  LooseContent,
  NotFinished,  // the manifest copy or the signature copy is missing
  CorruptSignature,
  BadSignature,
  UnknownFormat,
  EmptyManifest,
  MissingFile,
  ModifiedFile,
  UnauthorizedFile,
};

struct IntegrityResult {
  bool success = false;
  std::string message;  // English, one or several lines separated by LF
  IntegrityFailure failure = IntegrityFailure::None;
  // MissingFile: the missing file's path as the manifest writes it; empty otherwise.
  std::string failingPath{};
  // The file or folder the message names (missing, modified, unlisted, loose); empty otherwise.
  std::string subject{};
};

// The result's message in the player's language: the English one is `message`. A result of
// no failure kind that did not succeed keeps the message it was given.
std::string PlayerMessage(const IntegrityResult& result, bool spanish);

// Proves the manifest copy with `publicKey` (DER SubjectPublicKeyInfo; the operator's tools
// name another than the built-in one), then requires every listed file to exist with its
// digest and nothing unlisted outside the tolerated places; the first problem found is the
// answer. An unreadable manifest copy, a listed file that exists but cannot be opened, and a
// folder that cannot be enumerated are errors (IoError) that reach the caller.
// Listed files are hashed side by side (one at a time on a drive with a seek penalty) and
// judged in manifest order. A file in `held` (held since it was hashed, stamp unchanged) is
// judged by the digest taken then instead of being read again.
// When a signing-key list proven by `roots` is stored beside the manifest copy, the copy is
// proven under that list instead, by the named signatures stored beside it; key expiry is not
// judged here, so a player keeps the client installed while its key was current.
IntegrityResult CheckIntegrity(const std::filesystem::path& clientDir,
                               const std::filesystem::path& manifestPath,
                               const std::filesystem::path& signaturePath,
                               platform::ByteView publicKey = BuiltInPublicKey(),
                               const HeldFiles* held = nullptr,
                               const RootKeys& roots = BuiltInRoots());

}  // namespace morvane::integrity
