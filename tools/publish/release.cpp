// The launcher's release folder: the executable, the release manifest that names its version,
// size and SHA-256, and the manifest's signature. The launcher downloads them from
// "<base URL>/launcher/".
#include <system_error>

#include "platform/base64.h"
#include "platform/text.h"
#include "selfupdate/self_update.h"
#include "selfupdate/self_update_texts.h"
#include "startup/update_server.h"
#include "startup/version.h"
#include "tools/publish/publish.h"
#include "tools/publish/publish_internal.h"

namespace morvane::publish {
namespace {

namespace names = selfupdate::texts;

// Both steps report through the same error_code, so a folder that cannot be created skips the copy
// and ends in the same IoError as a failed copy, with both paths in the message. An executable
// left by an earlier release is overwritten.
void CopyFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::create_directories(to.parent_path(), ec);
  if (!ec) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  }
  if (ec) {
    throw platform::IoError("cannot copy " + platform::PathToUtf8(from) + " to " +
                                platform::PathToUtf8(to) + ": " + ec.message(),
                            ec.value());
  }
}

// Both bounds are inclusive, so an empty file (0 bytes) is refused and one of exactly
// kMaxExecutableSize bytes passes. WriteLauncherRelease calls it twice: on the source before
// copying, and on the copy before it is described in a manifest.
void CheckExecutableSize(const std::filesystem::path& exe, std::int64_t size) {
  if (size < 1 || size > selfupdate::kMaxExecutableSize) {
    throw PublishError("cannot publish " + detail::Quoted(platform::PathToUtf8(exe)) + ": it has " +
                       std::to_string(size) + " bytes, the launcher accepts 1 to " +
                       std::to_string(selfupdate::kMaxExecutableSize));
  }
}

}  // namespace

// The result is signed and written byte for byte, so the order of the lines and the plain '\n'
// endings are part of what the signature covers. It has three lines (magic, version, then
// executable name with size and hash) and a fourth one when there is an expiry.
std::string LauncherManifestText(std::string_view version, std::int64_t size,
                                 std::string_view sha256,
                                 std::optional<integrity::UtcSeconds> expires) {
  std::string text(names::kManifestMagic);
  text += '\n';
  text += names::kVersionField;
  text += names::kFieldSeparator;
  text += version;
  text += '\n';
  text += startup::kReleaseExecutableName;
  text += names::kFieldSeparator;
  text += std::to_string(size);
  text += names::kFieldSeparator;
  text += sha256;
  text += '\n';
  // Without an expiry the line is left out altogether instead of being written with an empty
  // value.
  if (expires) {
    text += names::kExpiresField;
    text += names::kFieldSeparator;
    text += integrity::FormatUtcTime(*expires);
    text += '\n';
  }
  return text;
}

// Returns the version to publish: the one given, as it was typed, or else the one in the
// executable's version resource. It only reads and compares. WriteLauncherRelease does not call
// it, so a caller that wants these checks must run it before writing the release.
std::string CheckLauncherExecutable(const std::filesystem::path& exe,
                                    const std::optional<std::string>& version,
                                    platform::ByteView expectedSpki) {
  const LauncherExecutable facts = ReadLauncherExecutable(exe);
  const std::string name = detail::Quoted(platform::PathToUtf8(exe));
  if (version) {
    // Text that does not parse as a version skips this comparison and is returned unchanged at the
    // end; WriteLauncherRelease is where it gets refused.
    const std::optional<startup::Version> given = startup::Version::Parse(*version);
    // Exactly the same components: the launcher compares 2.1.3 as older than 2.1.3.0, so any
    // other spelling would make every installed launcher download this one again.
    if (given && given->ToString() != facts.version) {
      throw PublishError("cannot publish " + name + " as version " + *version +
                         ": its version resource says " + facts.version +
                         "; launchers would download it again at every start. Give " +
                         facts.version + " or leave VERSION out");
    }
  }
  if (!facts.publicKey) {
    throw PublishError("cannot publish " + name +
                       ": its version resource names no public key, so nothing shows that it "
                       "will accept the releases this key signs (an older build?)");
  }
  const std::optional<platform::Bytes> builtIn = platform::Base64Decode(*facts.publicKey);
  const platform::Bytes expected(expectedSpki.begin(), expectedSpki.end());
  // The keys are compared as decoded bytes, not as Base64 text. The test for a failed decoding
  // must come first, because the comparison dereferences builtIn.
  if (!builtIn || *builtIn != expected) {
    throw PublishError("cannot publish " + name + ": it is built with the public key " +
                       (builtIn ? KeyFingerprint(*builtIn) : std::string("(not Base64)")) +
                       ", this release is signed for " + KeyFingerprint(expectedSpki) +
                       "; once installed it would refuse every later update");
  }
  return version.value_or(facts.version);
}

ManifestFile WriteLauncherRelease(const std::filesystem::path& exe, std::string_view version,
                                  platform::ByteView privateKeyPkcs8,
                                  const std::filesystem::path& outDir,
                                  std::optional<integrity::UtcSeconds> expires,
                                  platform::ByteView expectedSpki) {
  // The checks on the version, the source file and its size, and the place it stands in, all come
  // before the copy, so input refused by them leaves the release folder as it was.
  if (!startup::Version::Parse(version)) {
    throw PublishError("cannot publish version " + detail::Quoted(version) +
                       ": a version is two to four dot-separated whole numbers, such as 2.1.3");
  }
  std::error_code ec;
  // With the error_code overload a missing path gives false instead of throwing, so it gets the
  // same message as a folder does.
  if (!std::filesystem::is_regular_file(exe, ec)) {
    throw PublishError(platform::PathToUtf8(exe) + " is not a file");
  }
  // On failure file_size returns the largest unsigned value, which the cast below would turn into
  // -1; ec has to be tested before the size is used.
  const auto sourceSize = std::filesystem::file_size(exe, ec);
  if (ec) {
    throw platform::IoError(
        "cannot read the size of " + platform::PathToUtf8(exe) + ": " + ec.message(), ec.value());
  }
  CheckExecutableSize(exe, static_cast<std::int64_t>(sourceSize));

  const std::filesystem::path folder = outDir / platform::PathFromUtf8(startup::kReleaseFolderName);
  const std::filesystem::path copy =
      folder / platform::PathFromUtf8(startup::kReleaseExecutableName);
  // Copying a file onto itself is an error for copy_file. The comparison resolves links, so a link
  // that leads to the published executable is caught here as well.
  if (detail::IsSameOrInside(exe, copy)) {
    throw PublishError("the executable already stands where the release puts it");
  }
  // The manifest describes the copy, so what it promises is what the server holds even if the
  // source changes while this runs.
  CopyFile(exe, copy);
  // The manifest entry gets the fixed release name, whatever the source file is called.
  ManifestFile described = DescribeFile(copy, std::string(startup::kReleaseExecutableName));
  // The source may have grown or shrunk since its size was read, so the limit is applied again to
  // the size that the manifest will state.
  CheckExecutableSize(exe, described.size);

  const std::string manifest =
      LauncherManifestText(version, described.size, described.sha256, expires);
  // Signing comes before either file is written: if it throws, the manifest and signature already
  // in the folder stay as they were.
  const std::string signature =
      CheckedSignatureText(privateKeyPkcs8, expectedSpki, platform::AsBytes(manifest));
  detail::WriteOutputFile(folder / platform::PathFromUtf8(startup::kReleaseManifestName),
                          platform::AsBytes(manifest));
  detail::WriteOutputFile(folder / platform::PathFromUtf8(startup::kReleaseSignatureName),
                          platform::AsBytes(signature));
  return described;
}

}  // namespace morvane::publish
