// The list of signing keys signed by the root keys, and the named signatures that signing keys
// give a manifest or a release.
#include <set>
#include <string>
#include <vector>

#include "integrity/signature.h"
#include "platform/base64.h"
#include "platform/ecdsa.h"
#include "platform/file.h"
#include "platform/text.h"
#include "startup/update_server.h"
#include "tools/publish/publish.h"
#include "tools/publish/publish_internal.h"

namespace morvane::publish {
namespace {

// The DER prefix of every P-256 SubjectPublicKeyInfo with an uncompressed point: the algorithm
// identifiers and the BIT STRING header, then the 65 bytes of the point.
constexpr std::uint8_t kSpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                        0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                        0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
// ECPrivateKey's optional [1] publicKey: the context tag, its length, a BIT STRING of 66 bytes
// without unused bits, and the uncompressed point's leading 0x04.
constexpr std::uint8_t kPointMarker[] = {0xa1, 0x44, 0x03, 0x42, 0x00, 0x04};
// One byte 0x04, then 32 bytes each for X and Y. The BIT STRING length of 66 (0x42) also counts
// the byte for unused bits.
constexpr std::size_t kPointBytes = 65;

}  // namespace

// Finds the public point by searching the PKCS#8 bytes for kPointMarker instead of parsing the
// DER. The result is kSpkiPrefix followed by the point: 26 + 65 = 91 bytes, which agrees with the
// prefix's outer length of 0x59 (89) plus its two header bytes. A key without the optional public
// key part throws.
platform::Bytes PublicKeyOfPrivateKey(platform::ByteView privateKeyPkcs8) {
  const std::size_t marker = sizeof(kPointMarker);
  // The marker's last byte is also the point's first, so a match takes 6 - 1 + 65 = 70 bytes; in a
  // key of 138 bytes the last start tried is 68. The bound is written as a sum because subtracting
  // 70 from the size of a shorter input would wrap around.
  for (std::size_t i = 0; i + marker - 1 + kPointBytes <= privateKeyPkcs8.size(); ++i) {
    if (!std::equal(std::begin(kPointMarker), std::end(kPointMarker),
                    privateKeyPkcs8.begin() + static_cast<std::ptrdiff_t>(i))) {
      continue;
    }
    platform::Bytes spki(std::begin(kSpkiPrefix), std::end(kSpkiPrefix));
    // The point starts on the marker's final 0x04, at i + 5, so that byte is copied along with the
    // coordinates.
    const auto point = privateKeyPkcs8.begin() + static_cast<std::ptrdiff_t>(i + marker - 1);
    spki.insert(spki.end(), point, point + static_cast<std::ptrdiff_t>(kPointBytes));
    // The point found must be this key's: a signature made with it proves that.
    const platform::Bytes probe = platform::ToBytes("morvane key probe");
    // The first match decides: if the probe signature does not verify, the search ends and the
    // function throws.
    if (!integrity::VerifySignature(probe, platform::EcdsaP256SignDer(privateKeyPkcs8, probe),
                                    spki)) {
      break;
    }
    return spki;
  }
  throw PublishError("the private key does not carry its public key");
}

// Each key signs the same data on its own, and its signature is labelled with the KeyId of the
// public key found inside it. A key that does not carry its public key therefore makes the whole
// call throw.
std::string NamedSignaturesOf(const std::vector<platform::Bytes>& privateKeys,
                              platform::ByteView data) {
  std::vector<integrity::NamedSignature> signatures;
  signatures.reserve(privateKeys.size());
  for (const platform::Bytes& key : privateKeys) {
    signatures.push_back(integrity::NamedSignature{integrity::KeyId(PublicKeyOfPrivateKey(key)),
                                                   platform::EcdsaP256SignDer(key, data)});
  }
  return integrity::NamedSignaturesText(signatures);
}

// All checks and all signing happen before the first write, so a refused call leaves the published
// list and its signatures untouched. The serial is taken as given and is not compared with the
// list already in outDir; PublishedKeyListSerial reads that one.
void WriteKeyList(const std::filesystem::path& outDir, std::int64_t serial,
                  integrity::UtcSeconds expires, const std::vector<integrity::SigningKey>& keys,
                  const std::vector<platform::Bytes>& rootPrivateKeys, integrity::UtcSeconds now) {
  if (keys.empty()) {
    throw PublishError("a key list needs at least one signing key");
  }
  if (rootPrivateKeys.empty()) {
    throw PublishError("a key list needs at least one root key to sign it");
  }
  if (integrity::HasExpired(expires, now)) {
    throw PublishError("the key list would have expired already");
  }
  // Keys count as the same when their KeyId is the same, whatever else the two entries say. insert
  // reports false in `second` for an id already in the set.
  std::set<std::string> ids;
  for (const integrity::SigningKey& key : keys) {
    if (!ids.insert(integrity::KeyId(key.spki)).second) {
      throw PublishError("a signing key is listed twice");
    }
  }
  const std::string list = integrity::KeyListText(serial, expires, keys);
  // What the launcher refuses is never published.
  if (!integrity::ParseKeyList(platform::AsBytes(list))) {
    throw PublishError("the key list cannot be read back");
  }
  const std::string signatures = NamedSignaturesOf(rootPrivateKeys, platform::AsBytes(list));
  // A launcher that fetches between the two writes meets signatures that do not match the
  // list; it refuses the list and keeps its stored one.
  detail::WriteOutputFile(outDir / platform::PathFromUtf8(integrity::kKeyListName),
                          platform::AsBytes(list));
  detail::WriteOutputFile(outDir / platform::PathFromUtf8(integrity::kKeyListSignaturesName),
                          platform::AsBytes(signatures));
}

// Adds one statement to the chain in outDir and returns its serial. The existing chain is walked
// from the built-in roots to find the serial in force, and the lengthened chain is walked again
// before it replaces the file. If the walk ends at serial 3, the new statement gets 4.
std::int64_t AppendRootStatement(const std::filesystem::path& outDir,
                                 const integrity::RootKeys& roots,
                                 const std::vector<platform::Bytes>& signerPrivateKeys,
                                 const integrity::RootKeys& builtIn) {
  // With three new roots, thresholds 1 to 3 pass. An empty key list is refused at every threshold,
  // since even 1 is more than 0. The test against 1 comes first, so the cast never sees a negative
  // number.
  if (roots.threshold < 1 || static_cast<std::size_t>(roots.threshold) > roots.keys.size()) {
    throw PublishError("the threshold must be from 1 to the number of new roots");
  }
  const std::filesystem::path path = outDir / platform::PathFromUtf8(integrity::kRootChainName);
  std::error_code ec;
  // With no file yet the chain is empty, and the first statement follows directly on the built-in
  // roots.
  const platform::Bytes chain =
      std::filesystem::exists(path, ec) ? platform::ReadAllBytes(path) : platform::Bytes{};
  const integrity::RootsInForce before = integrity::WalkRootChain(builtIn, chain);
  const std::int64_t serial = before.serial + 1;
  const std::string statement = integrity::RootStatementText(serial, roots);
  std::string block = statement;
  // Every signer signs `statement`, not the growing `block`, so no signature covers the lines of
  // the signers before it.
  for (const platform::Bytes& key : signerPrivateKeys) {
    block += "sig|" + integrity::KeyId(PublicKeyOfPrivateKey(key)) + "|" +
             platform::Base64Encode(platform::EcdsaP256SignDer(key, platform::AsBytes(statement))) +
             "\n";
  }
  std::string whole(platform::AsText(chain));
  // A chain whose last line lacks its newline would otherwise run together with the first line of
  // the new statement.
  if (!whole.empty() && whole.back() != '\n') {
    whole += '\n';
  }
  // The second walk must end on the new serial. If it still ends on the old one, the new statement
  // was not accepted and the file stays as it is.
  whole += block;
  // What launchers would not take is never published.
  if (integrity::WalkRootChain(builtIn, platform::AsBytes(whole)).serial != serial) {
    throw PublishError(
        "the signers do not meet the threshold of the roots in force and of the new roots");
  }
  // The whole chain is written anew, not appended in place, so a reader meets either the old chain
  // or the new one, not half a statement.
  detail::WriteOutputFile(path, platform::AsBytes(whole));
  return serial;
}

// A missing file and one that does not parse both give nullopt, so a caller cannot tell them apart
// by the result.
std::optional<std::int64_t> PublishedKeyListSerial(const std::filesystem::path& outDir) {
  const std::filesystem::path path = outDir / platform::PathFromUtf8(integrity::kKeyListName);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return std::nullopt;
  }
  const std::optional<integrity::KeyList> list =
      integrity::ParseKeyList(platform::ReadAllBytes(path));
  if (!list) {
    return std::nullopt;
  }
  return list->serial;
}

// Signs the bytes of signedFile as they are on disk now. It has to run after the last change to
// that file; even a changed line ending calls for new signatures.
void WriteNamedSignatures(const std::vector<platform::Bytes>& signingKeys,
                          const std::filesystem::path& signedFile,
                          const std::filesystem::path& out) {
  const platform::Bytes data = platform::ReadAllBytes(signedFile);
  detail::WriteOutputFile(out, platform::AsBytes(NamedSignaturesOf(signingKeys, data)));
}

std::vector<ManifestFile> WriteClientFolder(const std::filesystem::path& clientDir,
                                            const std::filesystem::path& outDir,
                                            const ReleaseSigners& signers,
                                            const std::optional<ManifestStamp>& stamp,
                                            platform::ByteView expectedSpki) {
  // Has to stay first: without a legacy key the code below calls signingKeys.front(), which needs
  // a list that is not empty.
  detail::CheckSigners(signers);
  // Without a legacy key the folder is laid out with a signing key in its place, and the
  // legacy signature that makes goes again below.
  std::vector<ManifestFile> described = WriteClientFolder(
      clientDir, outDir, signers.legacyKey ? *signers.legacyKey : signers.signingKeys.front(),
      stamp, signers.legacyKey ? expectedSpki : platform::ByteView{});
  const std::filesystem::path manifest = outDir / platform::PathFromUtf8(startup::kManifestName);
  // The manifest is read back from the folder, so the named signatures cover exactly the bytes
  // that were written there.
  detail::WriteSignatures(signers, platform::ReadAllBytes(manifest),
                          outDir / platform::PathFromUtf8(startup::kSignatureName),
                          outDir / platform::PathFromUtf8(integrity::kManifestKeySignaturesName));
  return described;
}

// Runs in the same three steps as the WriteClientFolder above: check the signers, write with a
// single key, then settle the signature files. Both signature files belong in the release folder
// below outDir, next to the manifest they sign.
ManifestFile WriteLauncherRelease(const std::filesystem::path& exe, std::string_view version,
                                  const ReleaseSigners& signers,
                                  const std::filesystem::path& outDir,
                                  std::optional<integrity::UtcSeconds> expires,
                                  platform::ByteView expectedSpki) {
  detail::CheckSigners(signers);
  // Passing one key's bytes instead of a ReleaseSigners selects the single-key overload in
  // release.cpp, so this is not a recursion. expectedSpki goes along only when the legacy key
  // signs.
  ManifestFile described = WriteLauncherRelease(
      exe, version, signers.legacyKey ? *signers.legacyKey : signers.signingKeys.front(), outDir,
      expires, signers.legacyKey ? expectedSpki : platform::ByteView{});
  const std::filesystem::path folder = outDir / platform::PathFromUtf8(startup::kReleaseFolderName);
  detail::WriteSignatures(
      signers,
      platform::ReadAllBytes(folder / platform::PathFromUtf8(startup::kReleaseManifestName)),
      folder / platform::PathFromUtf8(startup::kReleaseSignatureName),
      folder / platform::PathFromUtf8(integrity::kReleaseKeySignaturesName));
  return described;
}

namespace detail {

void CheckSigners(const ReleaseSigners& signers) {
  if (!signers.legacyKey && signers.signingKeys.empty()) {
    throw PublishError("nothing would sign the release: give the legacy key or a signing key");
  }
}

// Leaves exactly the signatures that fit the signers. With both kinds of key both files stay, with
// only the legacy key the named file goes, and with only signing keys the legacy file goes. A
// signature left from an earlier release would otherwise stand beside a manifest it was not made
// for.
void WriteSignatures(const ReleaseSigners& signers, platform::ByteView data,
                     const std::filesystem::path& legacyPath,
                     const std::filesystem::path& namedPath) {
  std::error_code ec;
  if (!signers.legacyKey) {
    // Removing a file that does not exist is not an error, so a folder that never had this
    // signature needs no special case.
    std::filesystem::remove(legacyPath, ec);
  }
  if (!signers.signingKeys.empty()) {
    WriteOutputFile(namedPath, platform::AsBytes(NamedSignaturesOf(signers.signingKeys, data)));
  } else {
    std::filesystem::remove(namedPath, ec);
  }
}

}  // namespace detail

}  // namespace morvane::publish
