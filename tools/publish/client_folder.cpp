// The folder an update server publishes at one base URL: the client files at their manifest
// paths, the manifest listing exactly those copies, and its signature.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "integrity/chunk_index.h"
#include "integrity/freshness.h"
#include "integrity/key_list.h"
#include "integrity/manifest.h"
#include "integrity/signature.h"
#include "platform/file.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "startup/update_server.h"
#include "tools/publish/publish.h"
#include "tools/publish/publish_internal.h"

namespace morvane::publish {
namespace {

// Names the launcher asks for at the base URL itself; a client file there would replace them.
constexpr std::array<std::string_view, 8> kServerNames = {startup::kManifestName,
                                                          startup::kSignatureName,
                                                          startup::kNewsName,
                                                          startup::kReleaseFolderName,
                                                          integrity::kKeyListName,
                                                          integrity::kKeyListSignaturesName,
                                                          integrity::kManifestKeySignaturesName,
                                                          integrity::kChunksFolder};

constexpr std::size_t kCopyBufferBytes = std::size_t{1024} * 1024;

struct Copied {
  ManifestFile file;
  platform::Sha256Digest digest{};
  std::optional<platform::Bytes> index;  // for a file of at least kChunkedMinimumSize
};

// Copies one file and describes the bytes it wrote, so what the manifest promises is what the
// server holds even if the client file changes while this runs. A large file is cut into its
// chunks in the same pass.
Copied CopyAndDescribe(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::string manifestPath) {
  std::error_code ec;
  std::filesystem::create_directories(to.parent_path(), ec);
  if (ec) {
    throw platform::IoError(
        "cannot create the folder " + platform::PathToUtf8(to.parent_path()) + ": " + ec.message(),
        ec.value());
  }
  platform::File in = platform::File::OpenRead(from, platform::FileShare::Read);
  platform::File out = platform::File::CreateWrite(to, platform::CreateMode::Truncate);
  platform::Sha256 digest;
  std::int64_t size = 0;
  const auto copy = [&](std::span<std::uint8_t> buffer) {
    const std::size_t got = in.Read(buffer);
    const platform::ByteView chunk(buffer.data(), got);
    out.Write(chunk);
    digest.Update(chunk);
    size += static_cast<std::int64_t>(got);
    return got;
  };
  Copied copied;
  if (in.Size() >= integrity::kChunkedMinimumSize) {
    copied.index = integrity::BuildChunkIndex(copy);
  } else {
    std::vector<std::uint8_t> buffer(kCopyBufferBytes);
    while (copy(buffer) != 0) {
    }
  }
  out.Close();
  copied.digest = digest.Final();
  copied.file = ManifestFile{std::move(manifestPath), size, platform::ToHex(copied.digest)};
  // The size read decides, not the size the file had when opened: the launcher asks for the
  // index of every listed file of at least the minimum, and of no other.
  if (size < integrity::kChunkedMinimumSize) {
    copied.index.reset();
  }
  return copied;
}

// Where the index of a listed file stands below outDir, as a "/"-separated path; nothing for a
// file too small to have one.
std::optional<std::string> IndexPathOf(const ManifestFile& file) {
  const std::optional<platform::Sha256Digest> digest = integrity::ParseSha256Hex(file.sha256);
  if (file.size < integrity::kChunkedMinimumSize || !digest) {
    return std::nullopt;
  }
  return integrity::ChunkIndexPath(*digest);
}

}  // namespace

std::vector<ManifestFile> WriteClientFolder(const std::filesystem::path& clientDir,
                                            const std::filesystem::path& outDir,
                                            platform::ByteView privateKeyPkcs8,
                                            const std::optional<ManifestStamp>& stamp,
                                            platform::ByteView expectedSpki) {
  if (detail::IsSameOrInside(outDir, clientDir) || detail::IsSameOrInside(clientDir, outDir)) {
    throw PublishError("the client folder and the output folder must not lie inside each other");
  }
  const std::vector<std::string> paths = ListClientFiles(clientDir);
  for (const std::string& path : paths) {
    const std::string_view top = std::string_view(path).substr(0, path.find('/'));
    for (const std::string_view reserved : kServerNames) {
      if (platform::EqualsIgnoreCase(top, reserved)) {
        throw PublishError("cannot publish " + detail::Quoted(path) + ": the update server's own " +
                           detail::Quoted(reserved) + " stands at that place");
      }
    }
  }

  std::vector<ManifestFile> described;
  described.reserve(paths.size());
  // One index per distinct content, written before the manifest that names it, like the files.
  std::vector<integrity::ChunkLine> chunkLines;
  for (const std::string& path : paths) {
    Copied copied = CopyAndDescribe(integrity::ClientFilePath(clientDir, path),
                                    integrity::ClientFilePath(outDir, path), path);
    const bool indexed =
        std::any_of(chunkLines.begin(), chunkLines.end(),
                    [&](const integrity::ChunkLine& line) { return line.file == copied.digest; });
    if (copied.index && !indexed) {
      detail::WriteOutputFile(
          outDir / platform::PathFromUtf8(integrity::ChunkIndexPath(copied.digest)), *copied.index);
      chunkLines.push_back(integrity::ChunkLineFor(copied.digest, *copied.index));
    }
    described.push_back(std::move(copied.file));
  }
  const std::string manifest = ManifestText(described, stamp, chunkLines);
  const std::string signature =
      CheckedSignatureText(privateKeyPkcs8, expectedSpki, platform::AsBytes(manifest));
  detail::WriteOutputFile(outDir / platform::PathFromUtf8(startup::kManifestName),
                          platform::AsBytes(manifest));
  detail::WriteOutputFile(outDir / platform::PathFromUtf8(startup::kSignatureName),
                          platform::AsBytes(signature));
  return described;
}

std::vector<std::string> UnlistedFiles(const std::filesystem::path& outDir,
                                       const std::vector<ManifestFile>& listed) {
  // Compared ignoring case: on a file system that ignores it, a listed file whose letter case
  // changed keeps its old spelling on disk, and must not be taken for a stale one.
  std::unordered_set<std::string> names;
  for (const ManifestFile& file : listed) {
    names.insert(platform::FoldCase(file.path));
  }
  // The indexes folder is the server's own, but what it holds follows the listed contents.
  std::unordered_set<std::string> indexes;
  for (const ManifestFile& file : listed) {
    if (const std::optional<std::string> index = IndexPathOf(file)) {
      indexes.insert(platform::FoldCase(*index));
    }
  }
  std::vector<std::string> unlisted;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(outDir, ec);
  for (const std::filesystem::recursive_directory_iterator end; !ec && it != end;
       it.increment(ec)) {
    std::string relative = platform::PathToUtf8(it->path().lexically_relative(outDir));
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const std::string_view top = std::string_view(relative).substr(0, relative.find('/'));
    if (platform::EqualsIgnoreCase(top, integrity::kChunksFolder)) {
      std::error_code typeError;
      if (!it->is_directory(typeError) && indexes.count(platform::FoldCase(relative)) == 0) {
        unlisted.push_back(relative);
      }
      continue;
    }
    const bool serverOwn =
        std::any_of(kServerNames.begin(), kServerNames.end(),
                    [top](std::string_view n) { return platform::EqualsIgnoreCase(top, n); });
    if (serverOwn) {
      if (it->is_directory(ec)) {
        it.disable_recursion_pending();
      }
      continue;
    }
    std::error_code typeError;
    if (!it->is_directory(typeError) && names.count(platform::FoldCase(relative)) == 0) {
      unlisted.push_back(relative);
    }
  }
  if (ec) {
    throw platform::IoError("cannot list " + platform::PathToUtf8(outDir) + ": " + ec.message(),
                            ec.value());
  }
  std::sort(unlisted.begin(), unlisted.end());
  return unlisted;
}

void RemoveUnlistedFiles(const std::filesystem::path& outDir,
                         const std::vector<std::string>& unlisted) {
  for (const std::string& path : unlisted) {
    const std::filesystem::path file = outDir / platform::PathFromUtf8(path);
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (ec) {
      throw platform::IoError("cannot remove " + platform::PathToUtf8(file) + ": " + ec.message(),
                              ec.value());
    }
    // The folders it leaves empty, up to outDir; a folder that still holds anything stays.
    for (std::filesystem::path folder = file.parent_path();
         folder != outDir && detail::IsSameOrInside(folder, outDir);
         folder = folder.parent_path()) {
      std::error_code emptyError;
      if (!std::filesystem::is_empty(folder, emptyError) || emptyError ||
          !std::filesystem::remove(folder, emptyError)) {
        break;
      }
    }
  }
}

integrity::ManifestFreshness PublishedFreshness(const std::filesystem::path& outDir) {
  const std::filesystem::path path = outDir / platform::PathFromUtf8(startup::kManifestName);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw PublishError("no " + std::string(startup::kManifestName) + " in " +
                       platform::PathToUtf8(outDir));
  }
  const std::optional<integrity::ManifestFreshness> freshness =
      integrity::ReadManifestFreshness(platform::ReadAllBytes(path));
  if (!freshness) {
    throw PublishError(platform::PathToUtf8(path) + " is not a client manifest");
  }
  return *freshness;
}

std::vector<ManifestFile> ResignClientFolder(const std::filesystem::path& outDir,
                                             platform::ByteView privateKeyPkcs8,
                                             platform::ByteView expectedSpki,
                                             const ManifestStamp& stamp) {
  const std::filesystem::path manifestPath =
      outDir / platform::PathFromUtf8(startup::kManifestName);
  const std::filesystem::path signaturePath =
      outDir / platform::PathFromUtf8(startup::kSignatureName);
  const platform::Bytes bytes = platform::ReadAllBytes(manifestPath);
  const std::optional<platform::Bytes> signature =
      integrity::DecodeSignatureText(platform::ReadAllBytes(signaturePath));
  if (!signature || !integrity::VerifySignature(bytes, *signature, expectedSpki)) {
    throw PublishError(
        platform::PathToUtf8(manifestPath) + " does not verify under the expected public key " +
        KeyFingerprint(expectedSpki) + ": only a manifest this key signed is signed again");
  }
  const std::optional<integrity::Manifest> parsed = integrity::ParseManifest(bytes);
  if (!parsed || parsed->Freshness().malformed) {
    throw PublishError(platform::PathToUtf8(manifestPath) + " is not a client manifest");
  }

  // Everything but the magic and the stamp stays as it was, byte for byte.
  const std::string_view text = platform::AsText(bytes);
  std::string kept;
  bool magicSeen = false;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
    const std::string_view line = text.substr(start, next - start);
    start = next;
    const std::string_view trimmed = platform::Trim(line);
    if (!magicSeen) {
      magicSeen = trimmed == integrity::kManifestMagic;
      continue;
    }
    integrity::ManifestFreshness ignored;
    if (trimmed.find('|') == std::string_view::npos &&
        integrity::ReadFreshnessLine(trimmed, ignored)) {
      continue;
    }
    kept.append(line);
    if (lf == std::string_view::npos) {
      kept += '\n';
    }
  }
  const std::string manifest = ManifestText({}, stamp) + kept;
  const std::string signatureText =
      CheckedSignatureText(privateKeyPkcs8, expectedSpki, platform::AsBytes(manifest));
  detail::WriteOutputFile(manifestPath, platform::AsBytes(manifest));
  detail::WriteOutputFile(signaturePath, platform::AsBytes(signatureText));

  std::vector<ManifestFile> files;
  for (const integrity::Manifest::Item item : *parsed) {
    files.push_back(
        ManifestFile{std::string(item.path), item.entry.Size, std::string(item.entry.Hash)});
  }
  return files;
}

}  // namespace morvane::publish
