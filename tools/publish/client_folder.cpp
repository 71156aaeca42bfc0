// The folder an update server publishes at one base URL: the client files at their manifest
// paths, the manifest listing exactly those copies, and its signature.
#include <array>
#include <system_error>

#include "integrity/manifest.h"
#include "platform/text.h"
#include "tools/publish/publish.h"
#include "tools/publish/publish_internal.h"

namespace morvane::publish {
namespace {

// Names the launcher asks for at the base URL itself; a client file there would replace them.
constexpr std::array<std::string_view, 4> kServerNames = {"manifest.bin", "manifest.sig",
                                                          "news.json", "launcher"};

void CopyFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::create_directories(to.parent_path(), ec);
  if (!ec) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  }
  if (ec) {
    throw IoError("cannot copy " + text::PathToUtf8(from) + " to " + text::PathToUtf8(to) + ": " +
                      ec.message(),
                  ec.value());
  }
}

}  // namespace

void WriteClientFolder(const std::filesystem::path& clientDir,
                       const std::filesystem::path& outDir, ByteView privateKeyPkcs8) {
  if (detail::IsSameOrInside(outDir, clientDir) || detail::IsSameOrInside(clientDir, outDir)) {
    throw PublishError("the client folder and the output folder must not lie inside each other");
  }
  const std::vector<std::string> paths = ListClientFiles(clientDir);
  for (const std::string& path : paths) {
    const std::string_view top = std::string_view(path).substr(0, path.find('/'));
    for (const std::string_view reserved : kServerNames) {
      if (text::EqualsIgnoreCase(top, reserved)) {
        throw PublishError("cannot publish " + detail::Quoted(path) + ": the update server's own " +
                           detail::Quoted(reserved) + " stands at that place");
      }
    }
  }

  // The manifest describes the copies, so what it promises is what the server holds even if
  // a client file changes while this runs.
  std::vector<ManifestFile> described;
  described.reserve(paths.size());
  for (const std::string& path : paths) {
    const std::filesystem::path copy = updater::ClientFilePath(outDir, path);
    CopyFile(updater::ClientFilePath(clientDir, path), copy);
    described.push_back(DescribeFile(copy, path));
  }
  const std::string manifest = ManifestText(described);
  const std::string signature = SignatureText(privateKeyPkcs8, AsBytes(manifest));
  detail::WriteOutputFile(outDir / text::PathFromUtf8(kManifestFileName), AsBytes(manifest));
  detail::WriteOutputFile(outDir / text::PathFromUtf8(kSignatureFileName), AsBytes(signature));
}

}  // namespace morvane::publish
