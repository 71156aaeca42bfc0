// Signing keys that can be retired. Root keys built into the launcher stay offline; they sign
// a short list of the keys that may sign releases ("keys.bin" with its signatures "keys.sig"),
// each key with its own expiry, the list with its own serial and expiry. A release is then
// proven by a signature of a listed key ("manifest.keysig", "launcher.keysig"), which names
// its key by the SHA-256 of its public key. A key leaves service when the roots publish a list
// without it; a launcher that has stored a list takes no release signed outside it.
//
// Until a launcher has stored a list it proves releases with the single built-in key of
// earlier launchers ("manifest.sig", "launcher.sig"), which the first list normally allows as
// an ordinary signing key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrity/freshness.h"
#include "platform/bytes.h"

namespace morvane::integrity {

inline constexpr std::string_view kKeyListMagic = "MORVANE-KEYS-1";
// "key|<Base64 SubjectPublicKeyInfo>|<YYYY-MM-DDTHH:MM:SSZ>"
inline constexpr std::string_view kKeyLineWord = "key";

// The files beside "manifest.bin" at every base URL, stored unchanged in the data folder.
inline constexpr std::string_view kKeyListName = "keys.bin";
inline constexpr std::string_view kKeyListSignaturesName = "keys.sig";
// Signatures by signing keys, beside "manifest.sig" and "launcher.sig" (which earlier
// launchers keep reading).
inline constexpr std::string_view kManifestKeySignaturesName = "manifest.keysig";
inline constexpr std::string_view kReleaseKeySignaturesName = "launcher.keysig";

// The most the server may answer for the list and for any signature file of this kind.
inline constexpr std::size_t kMaxKeyListBytes = 64 * 1024;
inline constexpr std::size_t kMaxKeySignaturesBytes = 16 * 1024;

// The SHA-256 of a DER SubjectPublicKeyInfo, 64 lower-case hexadecimal digits: how a signature
// names its key.
std::string KeyId(platform::ByteView spki);

struct SigningKey {
  platform::Bytes spki;  // DER SubjectPublicKeyInfo, P-256
  std::string id;        // KeyId(spki)
  UtcSeconds expires = 0;
};

struct KeyList {
  std::int64_t serial = 0;
  UtcSeconds expires = 0;
  std::vector<SigningKey> keys;
  platform::Bytes source;          // the exact bytes that were signed
  platform::Bytes signaturesText;  // "keys.sig" as it was proven
  platform::Bytes rootChain;       // "roots.bin" that led to the roots it was proven by
  const SigningKey* Find(std::string_view id) const;
};

// "MORVANE-KEYS-1", "@serial N", "@expires ...", then one key line per signing key, every line
// ended by LF; lines are trimmed and blank lines skipped. Nothing when a line is not one of
// these, a line is given twice (a serial, an expiry, a key), the serial or the expiry is
// missing, or no key is listed.
std::optional<KeyList> ParseKeyList(platform::ByteView bytes);
std::string KeyListText(std::int64_t serial, UtcSeconds expires,
                        const std::vector<SigningKey>& keys);

// One line per signature, "<key id>|<Base64 DER signature>".
struct NamedSignature {
  std::string keyId;
  platform::Bytes der;
};
// A byte-order mark, CR LF and blank lines are accepted; any other line that is not a key id,
// a bar and Base64 makes the whole file unreadable (nothing).
std::optional<std::vector<NamedSignature>> ParseNamedSignatures(platform::ByteView text);
std::string NamedSignaturesText(const std::vector<NamedSignature>& signatures);

// The root keys a list must be signed by, and how many of them must have signed.
struct RootKeys {
  std::vector<platform::Bytes> keys;  // DER SubjectPublicKeyInfo each
  int threshold = 1;
};
// MORVANE_ROOT_KEYS and MORVANE_ROOT_THRESHOLD.
RootKeys BuiltInRoots();

// True when at least `roots.threshold` different root keys have a signature over `data` among
// `signatures` that verifies. A threshold below 1 is never met. Never throws.
bool MeetsThreshold(platform::ByteView data, const std::vector<NamedSignature>& signatures,
                    const RootKeys& roots) noexcept;

// The listed key whose signature over `data` verifies, trying the signatures in order; a key
// past its expiry at `now` is passed over (no `now`: expiry is not judged, as for the stored
// copies the local check reads). Nothing when no listed key signed. Never throws.
std::optional<SigningKey> ListedSigner(platform::ByteView data,
                                       const std::vector<NamedSignature>& signatures,
                                       const KeyList& list, std::optional<UtcSeconds> now) noexcept;

enum class KeyListVerdict {
  Accepted,
  Malformed,       // the list or its signatures cannot be read
  BelowThreshold,  // too few root signatures verify
  RolledBack,      // a lower serial than the stored list's
  Expired,
};

struct KeyListJudgement {
  KeyListVerdict verdict = KeyListVerdict::Malformed;
  std::optional<KeyList> list;  // the parsed list whenever it could be read
};

// Judges a list the server offers against the roots, the stored list and the clock. The same
// serial as the stored list is the same list again and accepted.
KeyListJudgement JudgeKeyList(platform::ByteView listBytes, platform::ByteView signaturesText,
                              const RootKeys& roots, const std::optional<KeyList>& stored,
                              UtcSeconds now);

// The list stored in `dataDir` when both files are there and the threshold of the roots in
// force there (`roots` advanced by the chain stored beside the list) has signed it; its expiry
// is not judged (the stored list stays in force until a newer one is accepted). Nothing
// otherwise; never throws.
std::optional<KeyList> LoadStoredKeyList(const std::filesystem::path& dataDir,
                                         const RootKeys& roots);

// Writes the list and its signatures into `dataDir` under their server names: both in full
// under temporary names, the old signatures removed, then the list and the signatures moved
// into place, so that a cut leaves a list without signatures (no list) and never a pair that
// does not belong together. Throws IoError.
void StoreKeyList(const std::filesystem::path& dataDir, const KeyList& list);

// --- rotation of the root keys ----------------------------------------------------------------
//
// "roots.bin" beside the list is the chain of root statements, oldest first, each a block of
// "MORVANE-ROOTS-1", "@serial N", "threshold|T", one "root|<Base64 SubjectPublicKeyInfo>" per
// root, and then its signatures, "sig|<key id>|<Base64 DER>" lines over the block's bytes up to
// its first signature line. A statement takes over from the roots before it when the threshold
// of those roots and its own threshold have signed it, so that the built-in roots lead to the
// roots in force without a new launcher.
inline constexpr std::string_view kRootChainName = "roots.bin";
inline constexpr std::string_view kRootStatementMagic = "MORVANE-ROOTS-1";
inline constexpr std::size_t kMaxRootChainBytes = 64 * 1024;

struct RootsInForce {
  RootKeys roots;
  std::int64_t serial = 0;  // of the statement that named them; 0 for the built-in roots
};

// Walks `chain` from the built-in roots: each statement, in file order, must have a higher
// serial than the one before and be signed by both thresholds; the walk ends at the first that
// is not. Never throws.
RootsInForce WalkRootChain(const RootKeys& builtIn, platform::ByteView chain) noexcept;
// The statement text that the roots sign (without its signature lines).
std::string RootStatementText(std::int64_t serial, const RootKeys& roots);
// The roots of the chain stored in `dataDir`, or the built-in ones without a chain there.
RootsInForce StoredRoots(const std::filesystem::path& dataDir, const RootKeys& builtIn);

// What the update run and the self-update do with the list the server offers (nothing when it
// offers none): the list in force is the offered one when JudgeKeyList accepts it, otherwise
// the stored one, and a refusal is written to `log` in its own line. The offered list is judged
// by the roots that the offered chain leads to from `builtIn`, unless that chain ends before
// the stored one (a rollback of the roots): then by the stored roots.
struct KeyListChoice {
  std::optional<KeyList> inForce;
  bool offeredAccepted = false;  // inForce is the offered list, newer than or equal to the stored
};
struct OfferedKeyList {
  platform::Bytes list;
  platform::Bytes signatures;
  platform::Bytes rootChain;  // "roots.bin" as served; empty when the server has none
};
KeyListChoice ChooseKeyList(const std::filesystem::path& dataDir,
                            const std::optional<OfferedKeyList>& offered, const RootKeys& builtIn,
                            UtcSeconds now, const std::function<void(const std::string&)>& log);

// How a stored manifest copy (or a published one, for the operator's check) is proven: under
// `list` by the named signatures beside it ("manifest.keysig" in the folder of
// `legacySignaturePath`), the key expiries not judged; without a list by the legacy signature
// at `legacySignaturePath` and `legacyKey`.
enum class CopyProof {
  Proven,
  SignatureMissing,     // the signature file to read does not exist
  SignatureUnreadable,  // it cannot be read or decoded
  NotSigned,            // no signature verifies
};
struct CopyProofResult {
  CopyProof proof = CopyProof::NotSigned;
  std::optional<SigningKey> signer;  // under a list, the key that signed
};
std::filesystem::path KeySignaturesPathBeside(const std::filesystem::path& legacySignaturePath);
CopyProofResult ProveManifestCopy(platform::ByteView manifest,
                                  const std::filesystem::path& legacySignaturePath,
                                  const std::optional<KeyList>& list, platform::ByteView legacyKey);

}  // namespace morvane::integrity
