// The folder an update server publishes at one base URL: the client files at their manifest
// paths, the manifest listing exactly those copies, and its signature.
#include <array>
#include <cstdint>
#include <system_error>
#include <vector>

#include "integrity/key_list.h"
#include "integrity/manifest.h"
#include "platform/file.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "startup/update_server.h"
#include "tools/publish/publish.h"
#include "tools/publish/publish_internal.h"

namespace morvane::publish {
namespace {

// Names the launcher asks for at the base URL itself; a client file there would replace them.
constexpr std::array<std::string_view, 7> kServerNames = {startup::kManifestName,
                                                          startup::kSignatureName,
                                                          startup::kNewsName,
                                                          startup::kReleaseFolderName,
                                                          integrity::kKeyListName,
                                                          integrity::kKeyListSignaturesName,
                                                          integrity::kManifestKeySignaturesName};

constexpr std::size_t kCopyBufferBytes = std::size_t{1024} * 1024;

// Copies one file and describes the bytes it wrote, so what the manifest promises is what the
// server holds even if the client file changes while this runs.
ManifestFile CopyAndDescribe(const std::filesystem::path& from, const std::filesystem::path& to,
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
  std::vector<std::uint8_t> buffer(kCopyBufferBytes);
  std::int64_t size = 0;
  while (const std::size_t got = in.Read(buffer)) {
    const platform::ByteView chunk(buffer.data(), got);
    out.Write(chunk);
    digest.Update(chunk);
    size += static_cast<std::int64_t>(got);
  }
  out.Close();
  const platform::Sha256Digest value = digest.Final();
  return ManifestFile{std::move(manifestPath), size, platform::ToHex(value)};
}

}  // namespace

void WriteClientFolder(const std::filesystem::path& clientDir, const std::filesystem::path& outDir,
                       platform::ByteView privateKeyPkcs8,
                       const std::optional<ManifestStamp>& stamp) {
  WriteClientFolder(
      clientDir, outDir,
      ReleaseSigners{platform::Bytes(privateKeyPkcs8.begin(), privateKeyPkcs8.end()), {}}, stamp);
}

void WriteClientFolder(const std::filesystem::path& clientDir, const std::filesystem::path& outDir,
                       const ReleaseSigners& signers, const std::optional<ManifestStamp>& stamp) {
  detail::CheckSigners(signers);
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
  for (const std::string& path : paths) {
    described.push_back(CopyAndDescribe(integrity::ClientFilePath(clientDir, path),
                                        integrity::ClientFilePath(outDir, path), path));
  }
  const std::string manifest = ManifestText(described, stamp);
  const std::filesystem::path manifestPath =
      outDir / platform::PathFromUtf8(startup::kManifestName);
  detail::WriteOutputFile(manifestPath, platform::AsBytes(manifest));
  detail::WriteSignatures(signers, platform::AsBytes(manifest),
                          outDir / platform::PathFromUtf8(startup::kSignatureName),
                          outDir / platform::PathFromUtf8(integrity::kManifestKeySignaturesName));
}

}  // namespace morvane::publish
