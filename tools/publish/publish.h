// tools/publish/: morvane-publish, the operator's signing tool; tool over the core, portable.
//
// The operator's side of signed updates, as a library: the key pair in its files, the client
// manifest built from a client folder, detached signatures, and the folder that an update
// server publishes. morvane-publish is a thin command line over it, and the tests make every
// signed fixture with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrity/chunk_index.h"
#include "integrity/freshness.h"
#include "integrity/key_list.h"
#include "platform/bytes.h"
#include "platform/ecdsa.h"
#include "platform/errors.h"

namespace morvane::publish {

// Something the operator asked for cannot be published as it stands (a file name the launcher
// cannot use, a key file that is not a key, an existing key that would be overwritten).
class PublishError : public platform::Error {
 public:
  using platform::Error::Error;
  const char* TypeName() const noexcept override { return "PublishError"; }
};

// --- keys ---------------------------------------------------------------------------------

inline constexpr std::string_view kPrivateKeyFileName = "private.pem";
inline constexpr std::string_view kPublicKeyFileName = "public.txt";

// PKCS#8 DER as PEM: "-----BEGIN PRIVATE KEY-----", Base64 in 64-character lines, the END
// line, LF line ends.
std::string PrivateKeyToPem(platform::ByteView pkcs8);
// The DER inside a "PRIVATE KEY" PEM block (CR LF, a byte-order mark and text around the block
// are accepted). Throws PublishError when there is no such block or it is not Base64.
platform::Bytes PrivateKeyFromPem(std::string_view pem);
// Reads a PEM private key file. Throws IoError or PublishError.
platform::Bytes ReadPrivateKeyFile(const std::filesystem::path& path);
// The 124-character Base64 text of a SubjectPublicKeyInfo, as the launcher's build takes it.
std::string PublicKeyToBase64(platform::ByteView spki);

// Writes dir/private.pem and dir/public.txt (no line break) for a new key pair, creating dir
// when needed. Refuses (PublishError) when dir/private.pem exists. The private key file is
// readable by its owner only where the file system has such permissions.
platform::EcdsaKeyPair GenerateKeyFiles(const std::filesystem::path& dir);

// --- signatures ---------------------------------------------------------------------------

// The Base64 text of the DER signature over data: one line, no line break.
std::string SignatureText(platform::ByteView privateKeyPkcs8, platform::ByteView data);
// Signs a file's exact bytes into `out`.
void SignFile(platform::ByteView privateKeyPkcs8, const std::filesystem::path& file,
              const std::filesystem::path& out);

// --- the key a release must verify under ----------------------------------------------------

// The repository's TEST-ONLY public key (tests/fixtures/keys/public.txt), which anyone can sign
// for.
platform::Bytes TestPublicKey();
// The public key launchers will check the release with: `base64` when given, otherwise the
// public.txt beside the private key file. Throws PublishError when it is neither given nor
// there, or is not a P-256 SubjectPublicKeyInfo.
platform::Bytes ExpectedPublicKey(const std::optional<std::string>& base64,
                                  const std::filesystem::path& privateKeyFile);
// "SHA256:" and the first 16 hexadecimal digits of the key's digest, for messages.
std::string KeyFingerprint(platform::ByteView spki);
// Refuses (PublishError) a private key whose signatures the expected public key does not
// verify, and the TEST-ONLY key unless `allowTestKey`. Writes nothing.
void CheckSigningKey(platform::ByteView privateKeyPkcs8, platform::ByteView expectedSpki,
                     bool allowTestKey);
// SignatureText, verified under `expectedSpki` before it is handed out (when that is not empty).
std::string CheckedSignatureText(platform::ByteView privateKeyPkcs8,
                                 platform::ByteView expectedSpki, platform::ByteView data);

// --- manifests ----------------------------------------------------------------------------

struct ManifestFile {
  std::string path;  // "/"-separated, relative to the client folder, UTF-8
  std::int64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
};

// Why a relative path cannot be listed in a manifest, or nothing when it can: the launcher
// would skip it, could not create it on Windows, or would read it differently from the file.
std::optional<std::string> ManifestPathProblem(std::string_view path);

// Every file below clientDir as "/"-separated relative paths, sorted byte-wise, after checking
// each against ManifestPathProblem, against the loose names the launcher refuses at the top of
// the client folder, and against each other (no two equal ignoring case, no file named like a
// folder). Throws PublishError (naming the path) or IoError.
std::vector<std::string> ListClientFiles(const std::filesystem::path& clientDir);

// The longest manifest path (in UTF-16 code units, as Windows counts) whose download stays
// within Windows' classic 259-character path limit below a client folder of usual depth:
// "C:\Users\" with a user name of the 20 characters Windows allows, then
// "\AppData\Local\MorvaneOnline\client\" (65 in all), and the 7 of the ".mrvtmp" suffix
// that the file carries while it downloads.
inline constexpr std::size_t kLongestUsualManifestPath = 259 - 65 - 7;

// The listed paths longer than kLongestUsualManifestPath, in the given order: launchers that
// cannot reach long paths on Windows would fail on them.
std::vector<std::string> PathsTooLongForUsualClientFolders(const std::vector<std::string>& paths);

// Size and SHA-256 of one file, read once.
ManifestFile DescribeFile(const std::filesystem::path& file, std::string manifestPath);

// What a client manifest says about its release: a number that only grows from one release
// to the next, and when launchers stop accepting it.
struct ManifestStamp {
  std::int64_t serial = 1;  // 1 to 2^63 - 1
  std::optional<integrity::UtcSeconds> expires;
};

// The manifest text: "MORVANE-MANIFEST-1", with a stamp "@serial N" and, when it expires,
// "@expires YYYY-MM-DDTHH:MM:SSZ", then "path|size|sha256" per file in the given order, then
// one "@chunks" line per chunk index given, every line ended by LF. The "@chunks" lines come
// after the entries: the head of the file stays what it always was, for the operator who reads
// or compares it.
std::string ManifestText(const std::vector<ManifestFile>& files,
                         const std::optional<ManifestStamp>& stamp = std::nullopt,
                         const std::vector<integrity::ChunkLine>& chunks = {});

// The serial of a release that replaces one whose serial is `last` (nothing: none yet): the
// larger of one more than `last` and `now`, so that serials never go down even when another
// folder published from the clock in between. Throws PublishError when `last` cannot grow.
std::int64_t NextSerialAfter(std::optional<std::int64_t> last, integrity::UtcSeconds now);

// ListClientFiles + DescribeFile + ManifestText.
std::string BuildManifest(const std::filesystem::path& clientDir,
                          const std::optional<ManifestStamp>& stamp = std::nullopt);
// Writes BuildManifest(clientDir, stamp) to out. Refuses an `out` inside clientDir.
void WriteManifest(const std::filesystem::path& clientDir, const std::filesystem::path& out,
                   const std::optional<ManifestStamp>& stamp = std::nullopt);

// The serial of the manifest file at `path`: nothing when there is no such file, it is not a
// client manifest, or it has no serial. Throws PublishError when its "@serial" or "@expires"
// line is malformed, IoError when it exists but cannot be read.
std::optional<std::int64_t> PublishedSerial(const std::filesystem::path& path);
// The serial of a release that replaces the manifest at `previous`: NextSerialAfter its serial.
// Throws like PublishedSerial and NextSerialAfter.
std::int64_t NextSerial(const std::filesystem::path& previous, integrity::UtcSeconds now);
// The expiry time `days` whole days after `now`. Throws PublishError for days outside 1 to
// kMaxExpiryDays.
inline constexpr std::int64_t kMaxExpiryDays = 36500;
integrity::UtcSeconds ExpiryAfterDays(integrity::UtcSeconds now, std::int64_t days);

// --- the published client folder ----------------------------------------------------------

// Lays out what the update server serves at a base URL: every client file copied to its
// manifest path below outDir, the chunk index of every distinct content of at least
// integrity::kChunkedMinimumSize in outDir/manifest.chunks/, then outDir/manifest.bin listing
// the copies (and binding the indexes in "@chunks" lines) and outDir/manifest.sig signing it.
// Files already in outDir and not part of the client are left alone. Refuses client paths that
// would collide with the server's own files at the base URL ("manifest.bin", "manifest.sig",
// "news.json", the "launcher" and "manifest.chunks" folders) and folders nested in each other.
// With `expectedSpki`, the signature is verified under it before manifest.bin is written.
// Returns what the manifest lists.
std::vector<ManifestFile> WriteClientFolder(
    const std::filesystem::path& clientDir, const std::filesystem::path& outDir,
    platform::ByteView privateKeyPkcs8, const std::optional<ManifestStamp>& stamp = std::nullopt,
    platform::ByteView expectedSpki = {});

// The files below outDir that the published manifest does not list, sorted: left over from
// earlier releases, with the chunk indexes of contents it no longer lists. The server's own
// files (the manifest and signature, news.json, the launcher folder) are not among them, nor the
// indexes of the listed files of at least integrity::kChunkedMinimumSize.
std::vector<std::string> UnlistedFiles(const std::filesystem::path& outDir,
                                       const std::vector<ManifestFile>& listed);
// Deletes those files, then the folders that only they filled. Throws IoError.
void RemoveUnlistedFiles(const std::filesystem::path& outDir,
                         const std::vector<std::string>& unlisted);

// Signs outDir/manifest.bin again with a new stamp and touches nothing else there: after its
// present signature has been verified under `expectedSpki` (so that nothing the key did not sign
// gets signed now), its @serial and @expires lines are replaced by `stamp`'s and every other
// line is kept byte for byte. Returns the re-signed manifest's files. Throws PublishError.
std::vector<ManifestFile> ResignClientFolder(const std::filesystem::path& outDir,
                                             platform::ByteView privateKeyPkcs8,
                                             platform::ByteView expectedSpki,
                                             const ManifestStamp& stamp);
// The freshness lines of outDir/manifest.bin. Throws PublishError when there is no readable
// client manifest there.
integrity::ManifestFreshness PublishedFreshness(const std::filesystem::path& outDir);

// The serial of the client manifest served at baseUrl (nothing when the server has none or it
// carries no serial). Throws PublishError when the answer cannot be had.
std::optional<std::int64_t> ServedSerial(const std::string& baseUrl);

// --- releases signed by signing keys -------------------------------------------------------

// The legacy key signs "manifest.sig" / "launcher.sig", which every launcher reads; the signing
// keys sign "manifest.keysig" / "launcher.keysig", which launchers that know a list of signing
// keys read. At least one of the two is given. Without a legacy key the legacy signature file is
// removed, so that it never stands beside a manifest it does not sign.
struct ReleaseSigners {
  std::optional<platform::Bytes> legacyKey;  // PKCS#8
  std::vector<platform::Bytes> signingKeys;  // PKCS#8 each
};

// WriteClientFolder and WriteLauncherRelease with these signers; `expectedSpki` is the legacy
// key's, checked as those functions check it.
std::vector<ManifestFile> WriteClientFolder(
    const std::filesystem::path& clientDir, const std::filesystem::path& outDir,
    const ReleaseSigners& signers, const std::optional<ManifestStamp>& stamp = std::nullopt,
    platform::ByteView expectedSpki = {});

// --- the launcher release folder ----------------------------------------------------------

// The release manifest "MORVANE-LAUNCHER-1": the magic, "version|<version>",
// "MorvaneLauncher.exe|<size>|<sha256>", and when it expires "expires|YYYY-MM-DDTHH:MM:SSZ",
// every line ended by LF.
std::string LauncherManifestText(std::string_view version, std::int64_t size,
                                 std::string_view sha256,
                                 std::optional<integrity::UtcSeconds> expires = std::nullopt);
// Writes outDir/launcher/MorvaneLauncher.exe (a copy of exe), outDir/launcher/launcher.bin
// describing that copy as `version` and outDir/launcher/launcher.sig signing it. Refuses
// (PublishError) a version that is not two to four dot-separated whole numbers and an
// executable outside 1 byte to 128 MiB.
// With `expectedSpki`, the signature is verified under it before launcher.bin is written.
// Returns what launcher.bin describes.
ManifestFile WriteLauncherRelease(const std::filesystem::path& exe, std::string_view version,
                                  platform::ByteView privateKeyPkcs8,
                                  const std::filesystem::path& outDir,
                                  std::optional<integrity::UtcSeconds> expires = std::nullopt,
                                  platform::ByteView expectedSpki = {});

ManifestFile WriteLauncherRelease(const std::filesystem::path& exe, std::string_view version,
                                  const ReleaseSigners& signers,
                                  const std::filesystem::path& outDir,
                                  std::optional<integrity::UtcSeconds> expires = std::nullopt,
                                  platform::ByteView expectedSpki = {});

// The name, in the executable's version resource (StringFileInfo), of the Base64 public key
// the launcher was built with.
inline constexpr std::u16string_view kExecutableKeyValueName = u"PublicKey";

// What a launcher executable carries: the fixed file version of its version resource, which
// it reports as its own, as "a.b.c.d", and the public key of its build when it names one.
struct LauncherExecutable {
  std::string version;
  std::optional<std::string> publicKey;
};
// Throws PublishError when the file is not a PE32+ x86-64 image with a version resource.
LauncherExecutable ReadLauncherExecutable(const std::filesystem::path& exe);
// The same for an image already read; `exe` only names it in messages.
LauncherExecutable ReadLauncherImage(platform::Bytes image, const std::filesystem::path& exe);

// The checks of a release before anything is written: `exe` is a launcher whose version equals
// `version` (taken from it when nothing is given) and whose built-in key is `expectedSpki`.
// Returns the version to publish. Throws PublishError.
std::string CheckLauncherExecutable(const std::filesystem::path& exe,
                                    const std::optional<std::string>& version,
                                    platform::ByteView expectedSpki);

// --- signing keys, their list and the root keys ------------------------------------------

// The SubjectPublicKeyInfo of a PKCS#8 P-256 private key, from the public point the key
// carries (keygen writes it; so do the usual tools). Throws PublishError when it carries none.
platform::Bytes PublicKeyOfPrivateKey(platform::ByteView privateKeyPkcs8);

// One line "<key id>|<Base64 DER signature>" per private key, over `data`.
std::string NamedSignaturesOf(const std::vector<platform::Bytes>& privateKeys,
                              platform::ByteView data);

// Writes outDir/keys.bin listing `keys` with `serial` and `expires`, and outDir/keys.sig signed
// by every root key given. Refuses (PublishError) an empty list, a key listed twice and an
// expiry that is already past at `now`.
void WriteKeyList(const std::filesystem::path& outDir, std::int64_t serial,
                  integrity::UtcSeconds expires, const std::vector<integrity::SigningKey>& keys,
                  const std::vector<platform::Bytes>& rootPrivateKeys, integrity::UtcSeconds now);

// Appends a root statement naming `roots` to outDir/roots.bin, signed by every private key
// given: for launchers to take it, the threshold of the roots in force before it and its own
// threshold must be among them. The serial is one more than the chain's last statement. Refuses
// (PublishError) a chain there that cannot be read, a threshold outside 1 to the number of
// roots, and signers that do not meet both thresholds. Returns the serial.
std::int64_t AppendRootStatement(const std::filesystem::path& outDir,
                                 const integrity::RootKeys& roots,
                                 const std::vector<platform::Bytes>& signerPrivateKeys,
                                 const integrity::RootKeys& builtIn);

// The serial of outDir/keys.bin, when there is a readable list there.
std::optional<std::int64_t> PublishedKeyListSerial(const std::filesystem::path& outDir);

// Signs the file at `signedFile` with each signing key into `out` (the named signatures beside
// "manifest.sig" or "launcher.sig").
void WriteNamedSignatures(const std::vector<platform::Bytes>& signingKeys,
                          const std::filesystem::path& signedFile,
                          const std::filesystem::path& out);

}  // namespace morvane::publish
