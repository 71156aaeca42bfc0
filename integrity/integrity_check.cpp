#include "integrity/integrity_check.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "integrity/held_files.h"
#include "integrity/key_list.h"
#include "integrity/manifest.h"
#include "integrity/parallel_hash.h"
#include "integrity/signature.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/folder_walk.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "startup/update_server.h"

namespace morvane::integrity {
namespace {

// --- every text of the check ------------------------------------------------------------
// The player's texts, in English and Spanish; {1} is the file or folder the result names.
// IntegrityResult::message carries the English form.
constexpr platform::Text kVerified{"Integrity verified.", "Integridad verificada."};
constexpr platform::Text kLooseContent{
    "Disallowed loose content in the client: '{1}'.\n"
    "The client can only run from the encrypted data.zip.\n"
    "Delete that file/folder and start again.",
    "Contenido suelto no permitido en el cliente: '{1}'.\n"
    "El cliente solo puede ejecutarse desde el data.zip cifrado.\n"
    "Borra ese archivo o carpeta y vuelve a empezar."};
constexpr platform::Text kNotFinished{
    "The update did not finish, so the client is not verified yet.\n"
    "If it keeps failing, TEMPORARILY disable your antivirus (or add the launcher\n"
    "and its folder as an exception): some antivirus products cut large downloads.\n"
    "Do NOT delete any folder and do NOT copy files by hand.",
    "La actualización no terminó, así que el cliente aún no está verificado.\n"
    "Si sigue fallando, desactiva TEMPORALMENTE tu antivirus (o añade el launcher\n"
    "y su carpeta como excepción): algunos antivirus cortan las descargas grandes.\n"
    "NO borres ninguna carpeta y NO copies archivos a mano."};
constexpr platform::Text kCorruptSignature{"Corrupt integrity signature.",
                                           "Firma de integridad dañada."};
constexpr platform::Text kBadSignature{
    "The manifest signature is NOT valid. Files have been tampered with.",
    "La firma del manifiesto NO es válida. Los archivos han sido manipulados."};
constexpr platform::Text kUnknownFormat{"Manifest with unknown format.",
                                        "Manifiesto con formato desconocido."};
constexpr platform::Text kEmptyManifest{"Empty manifest.", "Manifiesto vacío."};
constexpr platform::Text kMissingFile{"A protected file is missing: {1}",
                                      "Falta un archivo protegido: {1}"};
constexpr platform::Text kModifiedFile{"Modified/corrupt file: {1}",
                                       "Archivo modificado o dañado: {1}"};
constexpr platform::Text kUnauthorizedFile{"Unauthorized file detected in the client: {1}",
                                           "Archivo no autorizado en el cliente: {1}"};

const platform::Text* TextOf(IntegrityFailure failure) {
  switch (failure) {
    case IntegrityFailure::LooseContent:
      return &kLooseContent;
    case IntegrityFailure::NotFinished:
      return &kNotFinished;
    case IntegrityFailure::CorruptSignature:
      return &kCorruptSignature;
    case IntegrityFailure::BadSignature:
      return &kBadSignature;
    case IntegrityFailure::UnknownFormat:
      return &kUnknownFormat;
    case IntegrityFailure::EmptyManifest:
      return &kEmptyManifest;
    case IntegrityFailure::MissingFile:
      return &kMissingFile;
    case IntegrityFailure::ModifiedFile:
      return &kModifiedFile;
    case IntegrityFailure::UnauthorizedFile:
      return &kUnauthorizedFile;
    case IntegrityFailure::None:
      break;
  }
  return nullptr;
}

// Names that would let the client run from unpacked data, in the order they are tested.
constexpr std::array<std::string_view, 5> kForbiddenLooseNames = {"init.lua", "modules", "mods",
                                                                  "data", "layouts"};
constexpr std::string_view kLogSuffix = ".log";
using startup::kTempSuffix;
// ------------------------------------------------------------------------------------------

IntegrityResult Fail(IntegrityFailure failure, std::string_view subject = {}) {
  IntegrityResult result{false, TextOf(failure)->Format(false, {subject}), failure};
  result.subject = std::string(subject);
  return result;
}

// Exists and is not a folder: what "the copy exists" means for the manifest copies. One that
// cannot be read is then an error for the caller.
bool IsExistingFile(const std::filesystem::path& path) {
  std::error_code ec;
  const platform::EntryKind kind = platform::KindOf(path, platform::LinkAtEnd::Follow, ec);
  return !ec && kind != platform::EntryKind::Missing && kind != platform::EntryKind::Folder;
}

bool AsciiEndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) {
    return false;
  }
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != suffix[i]) {
      return false;
    }
  }
  return true;
}

// The first forbidden name present directly in the client folder. Windows file systems match
// names ignoring case; Linux ones do not, so the folder's own names are compared too, and both
// targets refuse "Mods" as Windows would. Like a plain existence test this never fails: an
// unreadable folder simply shows no names.
std::optional<std::string_view> FindLooseContent(const std::filesystem::path& clientDir) {
  std::vector<std::filesystem::path> entries;
  platform::ListFolder(clientDir, entries);
  std::vector<std::string> topNames;
  topNames.reserve(entries.size());
  for (const std::filesystem::path& entry : entries) {
    topNames.push_back(platform::PathToUtf8(entry.filename()));
  }
  for (const std::string_view name : kForbiddenLooseNames) {
    std::error_code existsError;
    if (platform::KindOf(clientDir / platform::PathFromUtf8(name), platform::LinkAtEnd::Follow,
                         existsError) != platform::EntryKind::Missing) {
      return name;
    }
    for (const std::string& present : topNames) {
      if (platform::EqualsIgnoreCase(present, name)) {
        return name;
      }
    }
  }
  return std::nullopt;
}

// Whether the file at `relative` ("/"-separated, letter case as on disk) may be in the client
// folder without being judged: tolerated by name or listed.
bool IsAllowedFile(const std::filesystem::path& clientDir, const std::filesystem::path& onDisk,
                   std::string_view relative, std::string_view name, const Manifest& manifest) {
  if (AsciiEndsWithIgnoreCase(name, kLogSuffix)) {
    return true;
  }
  if (AsciiEndsWithIgnoreCase(name, kTempSuffix) &&
      manifest.Contains(relative.substr(0, relative.size() - kTempSuffix.size()))) {
    return true;
  }
  return IsListedFile(clientDir, onDisk, relative, manifest);
}

[[noreturn]] void ThrowEnumerationError(const std::filesystem::path& path, std::error_code ec) {
  throw platform::IoError(
      "cannot list the client folder " + platform::PathToUtf8(path) + ": " + ec.message(),
      ec.value());
}

// The first file below the client folder that is neither listed nor tolerated, as its
// "/"-separated relative path with the letter case it has on disk.
std::optional<std::string> FindUnlistedFile(const std::filesystem::path& clientDir,
                                            const Manifest& manifest) {
  std::optional<std::string> found;
  // A linked folder (a symbolic link, or a junction) is not followed: it counts as one file,
  // unlisted unless tolerated.
  const std::error_code ec = platform::WalkFolder(
      clientDir, platform::LinkRule::MeetLinks, [&](const platform::FolderEntry& entry) {
        if (entry.depth == 0 && IsToleratedTopFolder(entry.relative)) {
          return platform::WalkStep::Skip;  // nothing below "setup" or "records" is ever judged
        }
        if (!entry.folder &&
            !IsAllowedFile(clientDir, entry.path, entry.relative, entry.name, manifest)) {
          found = std::string(entry.relative);
          return platform::WalkStep::Stop;
        }
        return platform::WalkStep::Continue;
      });
  if (ec) {
    ThrowEnumerationError(clientDir, ec);
  }
  return found;
}

// Step 7 over every listed file in manifest order: the first missing or modified file is the
// answer. Files are read side by side, but judged one by one in order, so the answer is the one
// a single loop gives. A file held since it was hashed is not read again.
std::optional<IntegrityResult> FindBadListedFile(const std::filesystem::path& clientDir,
                                                 const Manifest& manifest, const HeldFiles* held) {
  const HeldDigests known(held);
  std::optional<IntegrityResult> failure;
  HashInOrder(
      manifest.size(), HashWorkersFor(clientDir),
      [&](std::size_t i, std::span<std::uint8_t> buffer, HashedFile& out) {
        const std::filesystem::path file = ClientFilePath(clientDir, manifest.At(i).path);
        if (const platform::Sha256Digest* digest = known.Find(file)) {
          out.present = true;
          out.digest = *digest;
          return;
        }
        // No regular file there (a folder, a pipe or a device included) is a missing file:
        // hashing a pipe would wait for a writer for ever, a device never ends.
        platform::File opened = platform::File::OpenRegular(file, platform::FileShare::Read,
                                                            platform::LinkAtEnd::Follow);
        if (!opened.IsOpen()) {
          return;
        }
        out.digest = HashOpenFile(opened, buffer);
        out.present = true;
      },
      [&](std::size_t i, HashedFile& result) {
        const Manifest::Item item = manifest.At(i);
        if (!result.present) {
          failure = Fail(IntegrityFailure::MissingFile, item.path);
          failure->failingPath = std::string(item.path);
        } else if (!platform::EqualsIgnoreCase(platform::ToHex(result.digest), item.entry.Hash)) {
          failure = Fail(IntegrityFailure::ModifiedFile, item.path);
        }
        return !failure;
      });
  return failure;
}

}  // namespace

bool IsListedFile(const std::filesystem::path& clientDir, const std::filesystem::path& onDisk,
                  std::string_view relative, const Manifest& manifest) {
  const std::optional<std::size_t> index = manifest.IndexOf(relative);
  if (!index) {
    return false;
  }
  const std::string_view listed = manifest.At(*index).path;
  if (listed == relative) {
    return true;
  }
  // A file system that cannot tell the two spellings apart opens this very file under the
  // listed one; any other answer, an error included, makes it a second file.
  std::error_code sameError;
  return platform::SameFile(onDisk, ClientFilePath(clientDir, listed), sameError) && !sameError;
}

IntegrityResult CheckIntegrity(const std::filesystem::path& clientDir,
                               const std::filesystem::path& manifestPath,
                               const std::filesystem::path& signaturePath,
                               platform::ByteView publicKey, const HeldFiles* held,
                               const RootKeys& roots) {
  if (const auto loose = FindLooseContent(clientDir)) {
    return Fail(IntegrityFailure::LooseContent, *loose);
  }
  // The copies stored under a list are proven by the named signatures stored beside them.
  const std::optional<KeyList> keyList = LoadStoredKeyList(manifestPath.parent_path(), roots);
  if (!IsExistingFile(manifestPath) ||
      !IsExistingFile(keyList ? KeySignaturesPathBeside(signaturePath) : signaturePath)) {
    return Fail(IntegrityFailure::NotFinished);
  }
  // A copy that holds exactly the bytes of the map the caller already has (the one the update
  // run proved and stored) is verified as those bytes, and the map is taken instead of a
  // second parse of the same text. Any other copy is read and parsed here.
  const std::shared_ptr<const Manifest> proven =
      held != nullptr ? ProvenCopy(*held, manifestPath) : nullptr;
  platform::Bytes manifestBytes;
  if (!proven) {
    manifestBytes = platform::ReadAllBytes(manifestPath);
  }
  const CopyProofResult proof =
      ProveManifestCopy(proven ? proven->Source() : platform::ByteView(manifestBytes),
                        signaturePath, keyList, publicKey);
  if (proof.proof == CopyProof::SignatureMissing || proof.proof == CopyProof::SignatureUnreadable) {
    return Fail(IntegrityFailure::CorruptSignature);
  }
  if (proof.proof != CopyProof::Proven) {
    return Fail(IntegrityFailure::BadSignature);
  }

  ManifestParseResult parsed;
  if (!proven) {
    parsed = ParseManifestDetailed(std::move(manifestBytes));
    if (parsed.status == ManifestStatus::UnknownFormat) {
      return Fail(IntegrityFailure::UnknownFormat);
    }
    if (parsed.status == ManifestStatus::Empty) {
      return Fail(IntegrityFailure::EmptyManifest);
    }
  }
  const Manifest& manifest = proven ? *proven : parsed.manifest;

  if (std::optional<IntegrityResult> bad = FindBadListedFile(clientDir, manifest, held)) {
    return std::move(*bad);
  }

  if (const auto unlisted = FindUnlistedFile(clientDir, manifest)) {
    return Fail(IntegrityFailure::UnauthorizedFile, *unlisted);
  }
  return IntegrityResult{true, std::string(kVerified.en), IntegrityFailure::None};
}

std::string PlayerMessage(const IntegrityResult& result, bool spanish) {
  if (result.success) return std::string(kVerified.In(spanish));
  const platform::Text* text = TextOf(result.failure);
  return text != nullptr ? text->Format(spanish, {result.subject}) : result.message;
}

bool IsForbiddenLooseName(std::string_view topLevelName) {
  for (const std::string_view name : kForbiddenLooseNames) {
    if (platform::EqualsIgnoreCase(topLevelName, name)) {
      return true;
    }
  }
  return false;
}

std::string HashFile(const std::filesystem::path& path) {
  std::error_code ec;
  const platform::EntryKind kind = platform::KindOf(path, platform::LinkAtEnd::Follow, ec);
  if (!ec && kind != platform::EntryKind::Missing && kind != platform::EntryKind::File) {
    // A pipe or a device has no end to read to; a folder is refused by OpenRead as well.
    throw platform::IoError("cannot hash \"" + platform::PathToUtf8(path) +
                            "\": not a regular file");
  }
  platform::File file = platform::File::OpenRead(path, platform::FileShare::Read);
  HashBuffer buffer;
  return platform::ToHex(HashOpenFile(file, buffer.Span()));
}

}  // namespace morvane::integrity
