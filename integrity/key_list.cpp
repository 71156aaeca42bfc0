/*
 * Reads, writes and judges the text files that say which keys may sign a manifest. Root keys are
 * built in and may be replaced through a chain of signed statements; a threshold of the roots in
 * force proves a key list, and one unlisted-free signature by a key on that list proves a manifest
 * copy. An offered list is parsed, proven, compared with the stored one and checked for expiry,
 * while a stored list is proven again whenever it is loaded. The raw bytes travel with the parsed
 * values, because signatures cover bytes and storing must write back exactly what was proven.
 */
#include "integrity/key_list.h"

#include <exception>
#include <set>
#include <system_error>
#include <utility>

#include "integrity/key_list_texts.h"
#include "integrity/signature.h"
#include "morvane/build_config.h"
#include "platform/base64.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_replace.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "startup/update_server.h"

namespace morvane::integrity {
namespace {

// A P-256 SubjectPublicKeyInfo with an uncompressed point is always this long.
constexpr std::size_t kSpkiBytes = 91;
constexpr char kSeparator = '|';

// The non-empty trimmed lines of a text split at LF.
std::vector<std::string_view> Lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. For "a\n" the loop runs
  // twice: "a" is kept, then the empty rest at offset 2 is dropped and start becomes 3, which ends
  // the loop.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const std::string_view line = platform::Trim(text.substr(start, end - start));
    if (!line.empty()) {
      lines.push_back(line);
    }
    start = end + 1;
  }
  return lines;
}

// Splits without trimming and keeps empty fields: "a||b" gives "a", "" and "b". The result has at
// least one field even for an empty line, so callers may read fields[0] without a size check.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = line.find(kSeparator, start);
    if (at == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, at - start));
    start = at + 1;
  }
}

// 64 digits are the 32 bytes of a SHA-256. Upper-case digits are refused because ids are compared
// as plain text, where another letter case would be another id.
bool IsKeyId(std::string_view text) {
  if (text.size() != 64) {
    return false;
  }
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// Base64 with no white space inside: a line of these files is one token.
std::optional<platform::Bytes> StrictBase64(std::string_view text) {
  for (const char c : text) {
    if (platform::IsUnicodeWhiteSpace(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
  }
  return platform::Base64Decode(text);
}

// Checks the shape only. The point takes 65 bytes (0x04, then 32 for X and 32 for Y), so in a key
// of 91 bytes it starts at index 91 - 65 = 26, after the DER header.
std::optional<platform::Bytes> P256Spki(std::string_view base64) {
  std::optional<platform::Bytes> spki = StrictBase64(base64);
  // The uncompressed point's leading byte; the curve itself is the verifier's to judge.
  if (!spki || spki->size() != kSpkiBytes || (*spki)[kSpkiBytes - 65] != 0x04) {
    return std::nullopt;
  }
  return spki;
}

std::filesystem::path InDir(const std::filesystem::path& dir, std::string_view name) {
  return dir / platform::PathFromUtf8(name);
}

// Appends to the file name with += instead of adding a path component, so the temporary file lies
// in the same folder as its target and the later move stays within one folder.
std::filesystem::path WithTempSuffix(std::filesystem::path path) {
  path += platform::PathFromUtf8(startup::kTempSuffix);
  return path;
}

// Truncate lets a temporary file left by an interrupted run be overwritten. The flush comes before
// the close, and callers move the file into place only after this has returned.
void WriteDurably(const std::filesystem::path& path, platform::ByteView bytes) {
  platform::File file = platform::File::CreateWrite(path, platform::CreateMode::Truncate);
  file.Write(bytes);
  file.Flush();
  file.Close();
}

// Runs while another exception is being handled, so it must not throw one of its own; a file that
// is already gone is no error either.
void DeleteQuietly(const std::filesystem::path& path) noexcept {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace

// The hash covers the whole DER structure, not just the point. Readers compute the id from the key
// itself, so a list never has to state it.
std::string KeyId(platform::ByteView spki) { return platform::ToHex(platform::Sha256Of(spki)); }

// The pointer refers into `keys` and is valid only while the list lives and that vector is
// unchanged. ParseKeyList refuses repeated keys, so a parsed list has at most one match.
const SigningKey* KeyList::Find(std::string_view id) const {
  for (const SigningKey& key : keys) {
    if (key.id == id) {
      return &key;
    }
  }
  return nullptr;
}

// All or nothing: one line that cannot be read refuses the whole list. Nothing is proven here; a
// result only means that the text is well formed, and the signatures are for MeetsThreshold to
// judge.
std::optional<KeyList> ParseKeyList(platform::ByteView bytes) {
  const std::string_view text = platform::AsText(bytes);
  if (!platform::IsValidUtf8(text)) {
    return std::nullopt;
  }
  const std::vector<std::string_view> lines = Lines(text);
  if (lines.empty() || lines[0] != kKeyListMagic) {
    return std::nullopt;
  }
  KeyList list;
  ManifestFreshness freshness;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Serial and expiry lines may stand anywhere after the first line, even between keys. Whether
    // they were complete and well formed is judged once, after the loop.
    if (ReadFreshnessLine(lines[i], freshness)) {
      continue;
    }
    const std::vector<std::string_view> fields = Fields(lines[i]);
    if (fields.size() != 3 || fields[0] != kKeyLineWord) {
      return std::nullopt;
    }
    std::optional<platform::Bytes> spki = P256Spki(fields[1]);
    const std::optional<UtcSeconds> expires = ParseUtcTime(fields[2]);
    if (!spki || !expires) {
      return std::nullopt;
    }
    SigningKey key{std::move(*spki), {}, *expires};
    // Taken from key.spki, since the local `spki` has been moved from by now.
    key.id = KeyId(key.spki);
    // The same key twice is refused even with different expiry times, because Find would silently
    // use the first of them.
    if (list.Find(key.id) != nullptr) {
      return std::nullopt;
    }
    list.keys.push_back(std::move(key));
  }
  if (freshness.malformed || !freshness.serial || !freshness.expires || list.keys.empty()) {
    return std::nullopt;
  }
  list.serial = *freshness.serial;
  list.expires = *freshness.expires;
  // The exact input is kept: text rebuilt from the parsed values could differ in white space or
  // line order and would no longer match the signatures. The signatures and the root chain are
  // left for the caller to fill in.
  list.source.assign(bytes.begin(), bytes.end());
  return list;
}

// The counterpart of ParseKeyList. It checks nothing, so an empty `keys` gives a text that
// ParseKeyList refuses. The returned bytes are what the roots sign and must not be reformatted
// afterwards.
std::string KeyListText(std::int64_t serial, UtcSeconds expires,
                        const std::vector<SigningKey>& keys) {
  std::string text(kKeyListMagic);
  text += '\n';
  text += std::string(kSerialKeyword) + " " + std::to_string(serial) + "\n";
  text += std::string(kExpiresKeyword) + " " + FormatUtcTime(expires) + "\n";
  for (const SigningKey& key : keys) {
    text += std::string(kKeyLineWord) + kSeparator + platform::Base64Encode(key.spki) + kSeparator +
            FormatUtcTime(key.expires) + "\n";
  }
  return text;
}

// Expects lines of the form id|base64. A text without lines gives an empty vector, not a failure,
// so JudgeKeyList calls it BelowThreshold, while one broken line makes the whole text Malformed.
// Repeated ids are kept, as MeetsThreshold counts by key.
std::optional<std::vector<NamedSignature>> ParseNamedSignatures(platform::ByteView text) {
  const std::string_view whole = platform::StripBom(platform::AsText(text));
  std::vector<NamedSignature> signatures;
  for (const std::string_view line : Lines(whole)) {
    const std::vector<std::string_view> fields = Fields(line);
    if (fields.size() != 2 || !IsKeyId(fields[0])) {
      return std::nullopt;
    }
    std::optional<platform::Bytes> der = StrictBase64(fields[1]);
    if (!der || der->empty()) {
      return std::nullopt;
    }
    signatures.push_back(NamedSignature{std::string(fields[0]), std::move(*der)});
  }
  return signatures;
}

std::string NamedSignaturesText(const std::vector<NamedSignature>& signatures) {
  std::string text;
  for (const NamedSignature& s : signatures) {
    text += s.keyId + kSeparator + platform::Base64Encode(s.der) + "\n";
  }
  return text;
}

// A trailing ";" adds no entry, because the loop ends once start reaches the end of the text. An
// entry that does not decode is left out while the threshold stays as set, so a lost key makes the
// threshold harder to reach, not easier.
RootKeys BuiltInRoots() {
  RootKeys roots;
  roots.threshold = MORVANE_ROOT_THRESHOLD;
  // A ";"-separated build setting checked at configure time.
  const std::string_view all = MORVANE_ROOT_KEYS;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find(';', start);
    if (end == std::string_view::npos) {
      end = all.size();
    }
    if (std::optional<platform::Bytes> key =
            platform::Base64Decode(all.substr(start, end - start))) {
      roots.keys.push_back(std::move(*key));
    }
    start = end + 1;
  }
  return roots;
}

// Goes through the roots and looks for one valid signature for each distinct key. With threshold
// 2, roots A, B, C and signatures A, A, B, the set ends as {A, B} and the answer is true; with A,
// A alone it is false. An exception counts as not proven.
bool MeetsThreshold(platform::ByteView data, const std::vector<NamedSignature>& signatures,
                    const RootKeys& roots) noexcept {
  try {
    // With a threshold of 0 the final comparison would hold without a single signature, and a
    // negative one would turn into a huge unsigned number.
    if (roots.threshold < 1) {
      return false;
    }
    // Counted per root key, so that one key signing twice, or listed twice, counts once.
    std::set<std::string> signedBy;
    for (const platform::Bytes& root : roots.keys) {
      const std::string id = KeyId(root);
      if (signedBy.count(id) != 0) {
        continue;
      }
      for (const NamedSignature& s : signatures) {
        // The id only picks the candidates and spares needless verification; the signature
        // decides. A bad signature under the right id does not end the search, so a later good one
        // by the same key still counts.
        if (s.keyId == id && VerifySignature(data, s.der, root)) {
          signedBy.insert(id);
          break;
        }
      }
    }
    return signedBy.size() >= static_cast<std::size_t>(roots.threshold);
  } catch (...) {
    return false;
  }
}

// One valid signature by a listed key is enough, and the first in the order of `signatures` wins.
// Without `now`, expiry is not judged. The key is returned as a copy, so it does not depend on the
// list's lifetime; an exception gives the same answer as no signer.
std::optional<SigningKey> ListedSigner(platform::ByteView data,
                                       const std::vector<NamedSignature>& signatures,
                                       const KeyList& list,
                                       std::optional<UtcSeconds> now) noexcept {
  try {
    for (const NamedSignature& s : signatures) {
      const SigningKey* key = list.Find(s.keyId);
      if (key == nullptr || (now && HasExpired(key->expires, *now))) {
        continue;
      }
      if (VerifySignature(data, s.der, key->spki)) {
        return *key;
      }
    }
  } catch (...) {
  }
  return std::nullopt;
}

// The verdict, not the presence of `list`, says whether the list may be used: a list that parsed
// is returned with the refusing verdicts too, so that the caller can report its serial or expiry.
// `roots` must already be the roots in force, as no chain is walked here.
KeyListJudgement JudgeKeyList(platform::ByteView listBytes, platform::ByteView signaturesText,
                              const RootKeys& roots, const std::optional<KeyList>& stored,
                              UtcSeconds now) {
  KeyListJudgement judgement;
  judgement.list = ParseKeyList(listBytes);
  const std::optional<std::vector<NamedSignature>> signatures =
      ParseNamedSignatures(signaturesText);
  if (!judgement.list || !signatures) {
    judgement.verdict = KeyListVerdict::Malformed;
    return judgement;
  }
  judgement.list->signaturesText.assign(signaturesText.begin(), signaturesText.end());
  // The signatures first: nothing an unproven list says is worth a decision.
  if (!MeetsThreshold(listBytes, *signatures, roots)) {
    judgement.verdict = KeyListVerdict::BelowThreshold;
  } else if (stored && judgement.list->serial < stored->serial) {
    // Only a lower serial is a step back: with 7 stored, 6 ends here, while 7 offered again goes
    // on to the expiry test. A list both older and expired is reported as RolledBack.
    judgement.verdict = KeyListVerdict::RolledBack;
  } else if (HasExpired(judgement.list->expires, now)) {
    judgement.verdict = KeyListVerdict::Expired;
  } else {
    judgement.verdict = KeyListVerdict::Accepted;
  }
  return judgement;
}

// Missing, unreadable, malformed and unproven files all give the same empty answer. Expiry is not
// judged, so a stored list stays usable after its own end time.
std::optional<KeyList> LoadStoredKeyList(const std::filesystem::path& dataDir,
                                         const RootKeys& roots) {
  try {
    const std::filesystem::path listPath = InDir(dataDir, kKeyListName);
    const std::filesystem::path signaturesPath = InDir(dataDir, kKeyListSignaturesName);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(listPath, ec) ||
        !std::filesystem::is_regular_file(signaturesPath, ec)) {
      return std::nullopt;
    }
    const platform::Bytes listBytes = platform::ReadAllBytes(listPath);
    const platform::Bytes signaturesText = platform::ReadAllBytes(signaturesPath);
    std::optional<KeyList> list = ParseKeyList(listBytes);
    const std::optional<std::vector<NamedSignature>> signatures =
        ParseNamedSignatures(signaturesText);
    const std::filesystem::path chainPath = InDir(dataDir, kRootChainName);
    // A missing chain file is normal and gives an empty chain, which WalkRootChain answers with
    // the built-in roots.
    const platform::Bytes chain = std::filesystem::is_regular_file(chainPath, ec)
                                      ? platform::ReadAllBytes(chainPath)
                                      : platform::Bytes{};
    if (!list || !signatures ||
        !MeetsThreshold(listBytes, *signatures, WalkRootChain(roots, chain).roots)) {
      return std::nullopt;
    }
    list->signaturesText = signaturesText;
    list->rootChain = chain;
    return list;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Writes the list's raw bytes without judging them, so the caller must pass a list already proven,
// with `source`, `signaturesText` and, where one applies, `rootChain` filled. Loading needs both
// the list and its signatures, which makes the signatures file the mark of a complete store.
void StoreKeyList(const std::filesystem::path& dataDir, const KeyList& list) {
  const std::filesystem::path listPath = InDir(dataDir, kKeyListName);
  const std::filesystem::path signaturesPath = InDir(dataDir, kKeyListSignaturesName);
  const std::filesystem::path listTemp = WithTempSuffix(listPath);
  const std::filesystem::path signaturesTemp = WithTempSuffix(signaturesPath);
  try {
    // Both temporary files are complete before anything stored is touched, so a write that fails
    // here, for example on a full disk, leaves the previous list in place.
    WriteDurably(listTemp, list.source);
    WriteDurably(signaturesTemp, list.signaturesText);
    std::error_code ec;
    // The old signatures go first; otherwise an interruption after the next move would leave the
    // new list beside signatures made for the old one. On a first store there is nothing to
    // remove, which sets no error.
    std::filesystem::remove(signaturesPath, ec);
    if (ec) {
      throw platform::IoError(
          "cannot replace " + platform::PathToUtf8(signaturesPath) + ": " + ec.message(),
          ec.value());
    }
    platform::MoveFileReplacing(listTemp, listPath);
    if (!list.rootChain.empty()) {
      // Before the signatures: a cut here leaves no list, never a list beside roots it was
      // not proven by.
      const std::filesystem::path chainPath = InDir(dataDir, kRootChainName);
      WriteDurably(WithTempSuffix(chainPath), list.rootChain);
      platform::MoveFileReplacing(WithTempSuffix(chainPath), chainPath);
    }
    // This last move makes the new list loadable.
    platform::MoveFileReplacing(signaturesTemp, signaturesPath);
  } catch (...) {
    // Temporary files that were already moved no longer exist under these names, so deleting them
    // does nothing. The bare throw passes on the original error.
    DeleteQuietly(listTemp);
    DeleteQuietly(signaturesTemp);
    DeleteQuietly(WithTempSuffix(InDir(dataDir, kRootChainName)));
    throw;
  }
}

// Starts from the stored list and replaces it only when the offered one is accepted, so a refused
// offer changes nothing but the log. Nothing is written to disk here; `offeredAccepted` tells the
// caller that the list in force is the new one.
KeyListChoice ChooseKeyList(const std::filesystem::path& dataDir,
                            const std::optional<OfferedKeyList>& offered, const RootKeys& builtIn,
                            UtcSeconds now, const std::function<void(const std::string&)>& log) {
  const std::optional<KeyList> stored = LoadStoredKeyList(dataDir, builtIn);
  KeyListChoice choice{stored, false};
  if (!offered) {
    return choice;
  }
  const RootsInForce storedRoots =
      WalkRootChain(builtIn, stored ? stored->rootChain : platform::Bytes{});
  RootsInForce offeredRoots = WalkRootChain(builtIn, offered->rootChain);
  platform::Bytes chain = offered->rootChain;
  // The chain that reaches the higher root serial wins. If the stored chain leads to 3 and the
  // offered one to 2, the offered list is judged by the roots of 3, so an old chain cannot bring
  // replaced roots back.
  if (offeredRoots.serial < storedRoots.serial) {
    offeredRoots = storedRoots;
    // `stored` is set here: a root serial starts at 0 and rises only through a non-empty chain, so
    // the stored serial can be the greater one only if a stored list supplied that chain.
    chain = stored->rootChain;
  }
  const RootKeys& roots = offeredRoots.roots;
  KeyListJudgement judged = JudgeKeyList(offered->list, offered->signatures, roots, stored, now);
  if (judged.list) {
    // The chain that proved the list goes with it, since loading must be able to repeat the proof.
    // At serial 0 no statement took effect and the built-in roots did the proving, so no chain is
    // kept.
    judged.list->rootChain = offeredRoots.serial > 0 ? chain : platform::Bytes{};
  }
  std::string line;
  switch (judged.verdict) {
    case KeyListVerdict::Accepted:
      // The line is built before the list is moved out of `judged` below.
      line = platform::FillHoles(texts::kLogKeyListAccepted, {std::to_string(judged.list->serial),
                                                              FormatUtcTime(judged.list->expires)});
      choice.inForce = std::move(judged.list);
      choice.offeredAccepted = true;
      break;
    case KeyListVerdict::Malformed:
      line = std::string(texts::kLogKeyListMalformed);
      break;
    case KeyListVerdict::BelowThreshold:
      line =
          platform::FillHoles(texts::kLogKeyListBelowThreshold, {std::to_string(roots.threshold)});
      break;
    case KeyListVerdict::RolledBack:
      // This verdict arises only from a comparison with a stored list, so `stored` can be read
      // without a check.
      line = platform::FillHoles(texts::kLogKeyListRolledBack, {std::to_string(judged.list->serial),
                                                                std::to_string(stored->serial)});
      break;
    case KeyListVerdict::Expired:
      line = platform::FillHoles(texts::kLogKeyListExpired, {FormatUtcTime(judged.list->expires)});
      break;
  }
  // Calling an empty std::function would throw, so a caller may pass none to go without the log.
  if (log) {
    log(line);
  }
  return choice;
}

// Gives the part of a block that is signed, ending with the LF of its last root line. The
// signature lines, sig|id|base64, go directly after it; a blank line put between them would become
// part of the signed bytes.
std::string RootStatementText(std::int64_t serial, const RootKeys& roots) {
  std::string text(kRootStatementMagic);
  text += '\n';
  text += std::string(kSerialKeyword) + " " + std::to_string(serial) + "\n";
  text += "threshold|" + std::to_string(roots.threshold) + "\n";
  for (const platform::Bytes& key : roots.keys) {
    text += "root|" + platform::Base64Encode(key) + "\n";
  }
  return text;
}

namespace {

// `signedText` is a view into the chain's text, so a statement must not outlive the bytes it was
// parsed from.
struct RootStatement {
  std::int64_t serial = 0;
  RootKeys roots;
  std::string_view signedText;  // the block up to its first signature line
  std::vector<NamedSignature> signatures;
};

// The statements of a chain in file order; nothing when any block cannot be read.
std::optional<std::vector<RootStatement>> ParseRootChain(std::string_view text) {
  std::vector<RootStatement> statements;
  std::size_t at = 0;
  bool inSignatures = false;
  std::optional<std::size_t> blockStart;
  std::set<std::string> rootIds;
  ManifestFreshness freshness;
  bool thresholdSeen = false;
  // Closes the block read last; it runs at the next opening line and once after the loop. The
  // threshold must lie between 1 and the number of keys: 4 with three keys could never be met. An
  // expiry line is refused, as root statements carry none.
  const auto finish = [&]() -> bool {
    if (statements.empty()) {
      return true;
    }
    RootStatement& last = statements.back();
    if (!freshness.serial || freshness.expires || freshness.malformed || !thresholdSeen ||
        last.roots.keys.empty() || last.roots.threshold < 1 ||
        static_cast<std::size_t>(last.roots.threshold) > last.roots.keys.size()) {
      return false;
    }
    last.serial = *freshness.serial;
    return true;
  };
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // The end includes the LF, so offsets stay exact: in "ab\ncd" the first line covers 0 to 3 and
    // the next starts at 3. The trimmed view is only for reading; the signed range is cut from
    // these raw offsets.
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = platform::Trim(text.substr(at, end - at));
    const std::size_t lineStart = at;
    at = end;
    if (line.empty()) {
      continue;
    }
    if (line == kRootStatementMagic) {
      if (!finish()) {
        return std::nullopt;
      }
      statements.emplace_back();
      blockStart = lineStart;
      inSignatures = false;
      rootIds.clear();
      freshness = ManifestFreshness{};
      thresholdSeen = false;
      continue;
    }
    if (statements.empty()) {
      return std::nullopt;
    }
    RootStatement& current = statements.back();
    const std::vector<std::string_view> fields = Fields(line);
    if (fields[0] == "sig" && fields.size() == 3 && IsKeyId(fields[1])) {
      if (!inSignatures) {
        // Fixed at the first signature line, so the signatures of a block all cover the same
        // bytes, from its opening line up to here, blank lines included. A block without
        // signatures keeps an empty view, at which WalkRootChain stops.
        current.signedText = text.substr(*blockStart, lineStart - *blockStart);
        inSignatures = true;
      }
      std::optional<platform::Bytes> der = StrictBase64(fields[2]);
      if (!der || der->empty()) {
        return std::nullopt;
      }
      current.signatures.push_back(NamedSignature{std::string(fields[1]), std::move(*der)});
      continue;
    }
    if (inSignatures) {
      return std::nullopt;  // statement lines after its signatures would not be signed
    }
    if (ReadFreshnessLine(line, freshness)) {
      continue;
    }
    // A second threshold line fails this condition and ends at the refusal below.
    if (fields.size() == 2 && fields[0] == "threshold" && !thresholdSeen) {
      const std::optional<std::int64_t> threshold = ParseSerial(fields[1]);
      // The upper bound keeps the cast to int in range; a value of 0 is caught when the block is
      // closed.
      if (!threshold || *threshold > 1000) {
        return std::nullopt;
      }
      current.roots.threshold = static_cast<int>(*threshold);
      thresholdSeen = true;
      continue;
    }
    if (fields.size() == 2 && fields[0] == "root") {
      std::optional<platform::Bytes> spki = P256Spki(fields[1]);
      // A repeated root is refused because it would inflate the key count: one key listed twice
      // would seem to allow a threshold of 2, which MeetsThreshold, counting distinct keys, could
      // never find met.
      if (!spki || !rootIds.insert(KeyId(*spki)).second) {
        return std::nullopt;
      }
      current.roots.keys.push_back(std::move(*spki));
      continue;
    }
    return std::nullopt;
  }
  if (!finish()) {
    return std::nullopt;
  }
  return statements;
}

}  // namespace

// Starts from the built-in roots at serial 0 and lets one statement after another take over.
// Serials must rise but may leave gaps: 1, 5 is fine, while in 1, 2, 2 the third is not taken. A
// chain that does not parse as a whole gives the built-in roots, even if its first blocks were
// good.
RootsInForce WalkRootChain(const RootKeys& builtIn, platform::ByteView chain) noexcept {
  RootsInForce inForce{builtIn, 0};
  try {
    const std::string_view text = platform::AsText(chain);
    if (chain.empty() || !platform::IsValidUtf8(text)) {
      return inForce;
    }
    const std::optional<std::vector<RootStatement>> statements = ParseRootChain(text);
    if (!statements) {
      return inForce;
    }
    for (const RootStatement& statement : *statements) {
      const platform::ByteView signedBytes = platform::AsBytes(statement.signedText);
      // Both thresholds: the old roots hand over, and the new ones prove they hold their keys.
      if (statement.serial <= inForce.serial || statement.signedText.empty() ||
          !MeetsThreshold(signedBytes, statement.signatures, inForce.roots) ||
          !MeetsThreshold(signedBytes, statement.signatures, statement.roots)) {
        // Ends the walk and keeps the roots reached so far; later statements are not tried.
        break;
      }
      inForce = RootsInForce{statement.roots, statement.serial};
    }
  } catch (...) {
  }
  return inForce;
}

// The chain counts only as part of a stored list that loads and is proven; a chain file on its own
// leaves the built-in roots in force.
RootsInForce StoredRoots(const std::filesystem::path& dataDir, const RootKeys& builtIn) {
  const std::optional<KeyList> stored = LoadStoredKeyList(dataDir, builtIn);
  return WalkRootChain(builtIn, stored ? stored->rootChain : platform::Bytes{});
}

std::filesystem::path KeySignaturesPathBeside(const std::filesystem::path& legacySignaturePath) {
  return InDir(legacySignaturePath.parent_path(), kManifestKeySignaturesName);
}

// The presence of `list` selects the file and the rule, and neither way falls back to the other:
// with a list, a valid legacy signature does not help. Only the list way names a signer in the
// result.
CopyProofResult ProveManifestCopy(platform::ByteView manifest,
                                  const std::filesystem::path& legacySignaturePath,
                                  const std::optional<KeyList>& list,
                                  platform::ByteView legacyKey) {
  const std::filesystem::path path =
      list ? KeySignaturesPathBeside(legacySignaturePath) : legacySignaturePath;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // A folder under the signature's name, or a status that cannot be read, counts as missing; a
  // file that is there but fails to read or decode is reported as unreadable.
  if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) {
    return {CopyProof::SignatureMissing, std::nullopt};
  }
  platform::Bytes text;
  try {
    text = platform::ReadAllBytes(path);
  } catch (const std::exception&) {
    return {CopyProof::SignatureUnreadable, std::nullopt};
  }
  if (!list) {
    const std::optional<platform::Bytes> signature = DecodeSignatureText(text);
    if (!signature) {
      return {CopyProof::SignatureUnreadable, std::nullopt};
    }
    return {
        VerifySignature(manifest, *signature, legacyKey) ? CopyProof::Proven : CopyProof::NotSigned,
        std::nullopt};
  }
  const std::optional<std::vector<NamedSignature>> signatures = ParseNamedSignatures(text);
  if (!signatures) {
    return {CopyProof::SignatureUnreadable, std::nullopt};
  }
  std::optional<SigningKey> signer = ListedSigner(manifest, *signatures, *list, std::nullopt);
  // Braced initialisers are evaluated from left to right, so `signer` is tested before it is
  // moved.
  return {signer ? CopyProof::Proven : CopyProof::NotSigned, std::move(signer)};
}

}  // namespace morvane::integrity
