/*
 * Checks the signed list of signing keys from its text form up to the roots that vouch for it.
 * Texts, signatures, stored folders and root chains are built with fixture and publishing helpers
 * and then handed to the parsing, judging and storing functions, so writers and readers are tested
 * against each other. Trust runs downwards: roots prove a key list, a listed key proves a
 * manifest, and a chain of rotations can replace the roots. Keys are picked by a small number that
 * gives the same pair each time, and validity is set as an offset from kKeyTestNow.
 */
#include "integrity/key_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "integrity/integrity_check.h"
#include "platform/base64.h"
#include "platform/ecdsa.h"
#include "platform/file.h"
#include "platform/text.h"
#include "tests/support/key_list_fixture.h"
#include "tests/support/test_support.h"
#include "tools/publish/publish.h"

namespace morvane::integrity {
namespace {

using test::Allowed;
using test::kDay;
using test::KeyNumber;
using test::kKeyTestNow;
using test::ReadFileText;
using test::RootsOf;
using test::TempDir;
using test::WriteFileText;

// The form a public key takes in the second field of a "key|" line.
std::string Spki(int n) { return platform::Base64Encode(KeyNumber(n).publicKeySpki); }

struct ParseCase {
  const char* name;
  std::string text;
  bool valid;
};

// Each refused text departs from the accepted shape in one point, so a wrong answer leads straight
// to the rule that slipped.
TEST(KeyList, ParsesWhatTheRulesAllowAndNothingElse) {
  // Complete but for its keys, and ended by a line feed, so a case can append key lines to it
  // directly.
  const std::string head = "MORVANE-KEYS-1\n@serial 4\n@expires 2027-06-01T00:00:00Z\n";
  const std::string key0 = "key|" + Spki(0) + "|2027-03-01T00:00:00Z\n";
  const std::string key1 = "key|" + Spki(1) + "|2027-04-01T00:00:00Z\n";
  // Some refusals are closer than they look. KeyTooShort cuts the Base64 to 120 characters, which
  // is 30 whole groups and still decodes, to 90 bytes; the decoded key itself must be found
  // wanting. KeyWithBadDate has the right shape but names a day February never has.
  const std::vector<ParseCase> cases = {
      {"TwoKeys", head + key0 + key1, true},
      {"CrLfBlankLinesAndIndent",
       "\r\nMORVANE-KEYS-1\r\n\r\n  @serial 4\r\n@expires "
       "2027-06-01T00:00:00Z\r\n" +
           key0,
       true},
      {"NoSerial", "MORVANE-KEYS-1\n@expires 2027-06-01T00:00:00Z\n" + key0, false},
      {"NoExpiry", "MORVANE-KEYS-1\n@serial 4\n" + key0, false},
      {"SerialTwice", head + "@serial 5\n" + key0, false},
      {"SerialZero", "MORVANE-KEYS-1\n@serial 0\n@expires 2027-06-01T00:00:00Z\n" + key0, false},
      {"NoKey", head, false},
      {"KeyTwice", head + key0 + key0, false},
      {"WrongMagic", "MORVANE-MANIFEST-1\n@serial 4\n@expires 2027-06-01T00:00:00Z\n" + key0,
       false},
      {"ByteOrderMark", "\xEF\xBB\xBF" + head + key0, false},
      {"UnknownLine", head + key0 + "root|" + Spki(2) + "\n", false},
      {"KeyWithoutExpiry", head + "key|" + Spki(0) + "\n", false},
      {"KeyWithBadDate", head + "key|" + Spki(0) + "|2027-02-30T00:00:00Z\n", false},
      {"KeyNotBase64", head + "key|not*base64|2027-03-01T00:00:00Z\n", false},
      {"KeyTooShort", head + "key|" + Spki(0).substr(0, 120) + "|2027-03-01T00:00:00Z\n", false},
      {"KeyFieldExtra", head + "key|" + Spki(0) + "|2027-03-01T00:00:00Z|x\n", false},
  };
  for (const ParseCase& c : cases) {
    const std::optional<KeyList> list = ParseKeyList(platform::AsBytes(c.text));
    EXPECT_EQ(list.has_value(), c.valid) << c.name;
    // Only the two-key case has its fields looked at. The test on the list itself is needed
    // because the EXPECT above does not stop the loop, and an empty optional must not be read.
    if (list && std::string(c.name) == "TwoKeys") {
      EXPECT_EQ(list->serial, 4);
      EXPECT_EQ(FormatUtcTime(list->expires), "2027-06-01T00:00:00Z");
      ASSERT_EQ(list->keys.size(), 2u);
      // The text carries no id; it follows from the key's own bytes, so a line cannot claim
      // another key's id.
      EXPECT_EQ(list->keys[0].id, KeyId(KeyNumber(0).publicKeySpki));
      // The second key's date differs from the first's and from the list's, so a date taken from
      // the wrong line shows up here.
      EXPECT_EQ(FormatUtcTime(list->keys[1].expires), "2027-04-01T00:00:00Z");
    }
  }
}

// KeyListText and ParseKeyList have to agree on the format; a change to one without the other
// fails here.
TEST(KeyList, WrittenTextReadsBack) {
  // The keys end after one and two days and the list after three, so no expiry can stand in for
  // another unnoticed.
  const std::vector<SigningKey> keys = {Allowed(KeyNumber(0), kKeyTestNow + kDay),
                                        Allowed(KeyNumber(1), kKeyTestNow + 2 * kDay)};
  const std::string text = KeyListText(9, kKeyTestNow + 3 * kDay, keys);
  const std::optional<KeyList> list = ParseKeyList(platform::AsBytes(text));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->serial, 9);
  ASSERT_EQ(list->keys.size(), 2u);
  EXPECT_EQ(list->keys[1].spki, KeyNumber(1).publicKeySpki);
  EXPECT_EQ(list->keys[1].expires, kKeyTestNow + 2 * kDay);
}

// Signature files follow looser rules than key lists at the start: a byte-order mark is accepted
// here, and no lines at all is a valid, empty set. A malformed line makes the parse fail instead
// of giving a shorter set.
TEST(NamedSignatures, EveryLineMustNameAKeyAndCarryBase64) {
  // A key id is 64 characters long, with letters in lower case; 63 characters or capitals are
  // refused.
  const std::string id(64, 'a');
  struct Case {
    const char* name;
    std::string text;
    // No value means the text must be refused, which is not the same as 0, a text accepted with no
    // signatures in it.
    std::optional<std::size_t> count;
  };
  // "AAAA" and "BBBB" are sound Base64 but no real signatures: parsing looks at the form only, and
  // verifying comes later.
  const std::vector<Case> cases = {
      {"Two", id + "|AAAA\n" + std::string(64, 'b') + "|BBBB\n", 2},
      {"BomCrLfBlank", "\xEF\xBB\xBF\r\n" + id + "|AAAA\r\n\r\n", 1},
      {"Empty", "", 0},
      {"UpperCaseId", std::string(64, 'A') + "|AAAA\n", std::nullopt},
      {"ShortId", std::string(63, 'a') + "|AAAA\n", std::nullopt},
      {"NoSignature", id + "|\n", std::nullopt},
      {"SpaceInsideBase64", id + "|AA AA\n", std::nullopt},
      {"NotBase64", id + "|AA*A\n", std::nullopt},
      {"ThreeFields", id + "|AAAA|AAAA\n", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseNamedSignatures(platform::AsBytes(c.text));
    // Presence is compared first and stops the test on a mismatch, since the count below is read
    // from an optional that may be empty.
    ASSERT_EQ(parsed.has_value(), c.count.has_value()) << c.name;
    if (parsed) {
      EXPECT_EQ(parsed->size(), *c.count) << c.name;
    }
  }
}

// Signs the data with the numbered keys, writes the signatures as text and parses that text back,
// so the tests use signatures in the form they are published in. The result is dereferenced at
// once, which relies on the written text being one the parser takes.
std::vector<NamedSignature> SignaturesBy(const std::vector<int>& signers, const std::string& data) {
  std::vector<platform::Bytes> keys;
  for (const int n : signers) {
    keys.push_back(KeyNumber(n).privateKeyPkcs8);
  }
  return *ParseNamedSignatures(
      platform::AsBytes(publish::NamedSignaturesOf(keys, platform::AsBytes(data))));
}

// A signature counts when its id names a root and it verifies with that root's key over exactly
// these bytes; the count is of different roots, not of signatures.
TEST(RootThreshold, CountsEachRootOnceAndOnlyRootsThatVerify) {
  const std::string data = "MORVANE-KEYS-1\n";
  const RootKeys twoOfThree = RootsOf({&KeyNumber(0), &KeyNumber(1), &KeyNumber(2)}, 2);
  struct Case {
    const char* name;
    std::vector<NamedSignature> signatures;
    bool met;
  };
  std::vector<NamedSignature> sameRootTwice = SignaturesBy({0, 0}, data);
  std::vector<NamedSignature> forged = SignaturesBy({0}, data);
  // A signature by a non-root named as root 1: the name alone must count for nothing.
  std::vector<NamedSignature> wrongKeyUnderRootName = SignaturesBy({5}, data);
  // Only the id changes; the signature bytes are still those made by key 5, so they cannot verify
  // with key 1.
  wrongKeyUnderRootName[0].keyId = KeyId(KeyNumber(1).publicKeySpki);
  // The set now names roots 0 and 1, which would reach 2 if names were counted, but only root 0's
  // signature verifies, so the count stays at 1.
  forged.push_back(wrongKeyUnderRootName[0]);
  // OverOtherBytes has two genuine root signatures, made over the data with one more character, so
  // neither holds for the data judged below.
  const std::vector<Case> cases = {
      {"TwoRoots", SignaturesBy({0, 2}, data), true},
      {"AllRoots", SignaturesBy({2, 1, 0}, data), true},
      {"OneRoot", SignaturesBy({1}, data), false},
      {"OneRootTwice", sameRootTwice, false},
      {"OneRootAndAStranger", SignaturesBy({0, 5}, data), false},
      {"OneRootAndAForgedName", forged, false},
      {"OverOtherBytes", SignaturesBy({0, 1}, data + "x"), false},
      {"None", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MeetsThreshold(platform::AsBytes(data), c.signatures, twoOfThree), c.met) << c.name;
  }
  // The same root given twice among the built-in roots does not make a threshold of 2.
  EXPECT_FALSE(MeetsThreshold(platform::AsBytes(data), SignaturesBy({0}, data),
                              RootsOf({&KeyNumber(0), &KeyNumber(0)}, 2)));
  // A threshold of 0 is refused even with a good root signature at hand. Compared plainly, any
  // count would reach 0, and unsigned data would pass.
  EXPECT_FALSE(MeetsThreshold(platform::AsBytes(data), SignaturesBy({0}, data),
                              RootsOf({&KeyNumber(0)}, 0)));
}

// The step below the roots: the list is taken as proven already, and the question is which of its
// keys signed the data.
TEST(ListedSigner, OnlyListedUnexpiredKeysProveData) {
  const std::string data = "MORVANE-MANIFEST-1\n";
  // Key 3 is good for another day, while key 4 ends exactly at the test's present, to pin down the
  // boundary.
  const std::vector<SigningKey> keys = {Allowed(KeyNumber(3), kKeyTestNow + kDay),
                                        Allowed(KeyNumber(4), kKeyTestNow)};
  const KeyList list = *ParseKeyList(platform::AsBytes(KeyListText(1, kKeyTestNow + kDay, keys)));
  struct Case {
    const char* name;
    std::vector<int> signers;
    // No value means that expiry is not judged at all, so a listed key counts whatever its date.
    std::optional<UtcSeconds> now;
    std::optional<int> signer;
  };
  // A key is already expired at the second it names, so its last good second is the one before.
  // With signers 5 and 3, the unknown signature comes first and must be passed over, not end the
  // search.
  const std::vector<Case> cases = {
      {"Listed", {3}, kKeyTestNow, 3},
      {"ExpiredAtItsSecond", {4}, kKeyTestNow, std::nullopt},
      {"ExpiredButNotJudged", {4}, std::nullopt, 4},
      {"NotListed", {5}, kKeyTestNow, std::nullopt},
      {"NotListedThenListed", {5, 3}, kKeyTestNow, 3},
  };
  for (const Case& c : cases) {
    const std::optional<SigningKey> found =
        ListedSigner(platform::AsBytes(data), SignaturesBy(c.signers, data), list, c.now);
    ASSERT_EQ(found.has_value(), c.signer.has_value()) << c.name;
    if (found) {
      EXPECT_EQ(found->id, KeyId(KeyNumber(*c.signer).publicKeySpki)) << c.name;
    }
  }
}

// The verdict depends on the order of the checks: form first, then the root signatures, and only
// then the serial against the stored list and the expiry against the present.
TEST(JudgeKeyList, RefusesWhatIsUnsignedRolledBackOrExpired) {
  const RootKeys roots = RootsOf({&KeyNumber(0)}, 1);
  const std::vector<SigningKey> keys = {Allowed(KeyNumber(3), kKeyTestNow + 30 * kDay)};
  TempDir storedDir;
  // The stored list has serial 5, the mark the serials below are measured against.
  test::WriteList(storedDir.Path(), 5, kKeyTestNow + 30 * kDay, keys, {&KeyNumber(0)});
  const std::optional<KeyList> stored = LoadStoredKeyList(storedDir.Path(), roots);
  ASSERT_TRUE(stored);
  struct Case {
    const char* name;
    std::int64_t serial;
    UtcSeconds expires;
    int signer;
    KeyListVerdict verdict;
  };
  // With 5 stored, an offered 5 or 6 passes and 4 is a rollback: the same serial has to stay
  // acceptable, or a list offered a second time would be refused. An expiry equal to the present
  // is already too late, as it is for a single key.
  const std::vector<Case> cases = {
      {"Newer", 6, kKeyTestNow + kDay, 0, KeyListVerdict::Accepted},
      {"SameSerial", 5, kKeyTestNow + kDay, 0, KeyListVerdict::Accepted},
      {"RolledBack", 4, kKeyTestNow + kDay, 0, KeyListVerdict::RolledBack},
      {"ExpiredAtItsSecond", 6, kKeyTestNow, 0, KeyListVerdict::Expired},
      {"NotByTheRoot", 6, kKeyTestNow + kDay, 3, KeyListVerdict::BelowThreshold},
      // An unproven list says nothing, not even that it is old.
      {"OldAndNotByTheRoot", 1, kKeyTestNow - kDay, 3, KeyListVerdict::BelowThreshold},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Each case gets its own folder, and the list is judged from the raw bytes read back, because
    // the signatures cover those bytes and not the parsed values.
    test::WriteList(dir.Path(), c.serial, c.expires, keys, {&KeyNumber(c.signer)});
    const platform::Bytes list = platform::ReadAllBytes(dir / "keys.bin");
    const platform::Bytes signatures = platform::ReadAllBytes(dir / "keys.sig");
    EXPECT_EQ(JudgeKeyList(list, signatures, roots, stored, kKeyTestNow).verdict, c.verdict)
        << c.name;
  }
  // The magic line alone has no serial, expiry or key. It also comes without signatures, so
  // Malformed rather than BelowThreshold shows that the form is judged first.
  EXPECT_EQ(
      JudgeKeyList(platform::AsBytes("MORVANE-KEYS-1\n"), {}, roots, stored, kKeyTestNow).verdict,
      KeyListVerdict::Malformed);
}

TEST(StoredKeyList, RoundTripsAndIsNothingWithoutItsRootSignatures) {
  const RootKeys roots = RootsOf({&KeyNumber(0)}, 1);
  TempDir source;
  test::WriteList(source.Path(), 3, kKeyTestNow + kDay, {Allowed(KeyNumber(3), kKeyTestNow + kDay)},
                  {&KeyNumber(0)});
  // Loading from the source folder turns the written files into the proven list that StoreKeyList
  // takes.
  const std::optional<KeyList> offered = LoadStoredKeyList(source.Path(), roots);
  ASSERT_TRUE(offered);
  TempDir data;
  StoreKeyList(data.Path(), *offered);
  // Both files must come out byte for byte: a list written anew with the same meaning but other
  // line ends would no longer match its signatures.
  EXPECT_EQ(ReadFileText(data / "keys.bin"), ReadFileText(source / "keys.bin"));
  EXPECT_EQ(ReadFileText(data / "keys.sig"), ReadFileText(source / "keys.sig"));
  // No temporary file may stay behind once the list is stored.
  EXPECT_FALSE(std::filesystem::exists(data / "keys.bin.mrvtmp"));

  // Expired since: still the stored list, which stays in force until a newer one comes.
  EXPECT_TRUE(LoadStoredKeyList(data.Path(), roots));
  EXPECT_FALSE(LoadStoredKeyList(data.Path(), RootsOf({&KeyNumber(1)}, 1))) << "another root";
  // The list file itself is still whole, but nothing proves it now, so loading must give no list
  // instead of an unproven one.
  std::filesystem::remove(data / "keys.sig");
  EXPECT_FALSE(LoadStoredKeyList(data.Path(), roots)) << "a list cut before its signatures";
}

// The local integrity check under a stored list: the named signatures stored beside the
// manifest copy prove it, expired or not; the legacy copy alone does not.
TEST(CheckIntegrityUnderKeyList, ProvesTheCopyByAListedKey) {
  const RootKeys roots = RootsOf({&KeyNumber(0)}, 1);
  // The single key from the time before key lists, handed to the check beside the roots.
  const platform::EcdsaKeyPair& legacy = KeyNumber(7);
  struct Case {
    const char* name;
    // Null leaves out the legacy signature, and an empty signers list leaves out the named ones.
    const platform::EcdsaKeyPair* legacySigner;
    std::vector<const platform::EcdsaKeyPair*> signers;
    bool storeList;
    IntegrityFailure failure;
  };
  // The stored list decides which signature is asked for: with a list a named one, without it the
  // legacy one. If the kind asked for is absent the result is NotFinished; if it is there but made
  // by an unlisted key, the result is BadSignature.
  const std::vector<Case> cases = {
      {"ListedKey", nullptr, {&KeyNumber(3)}, true, IntegrityFailure::None},
      {"ListedKeyPastItsExpiry", nullptr, {&KeyNumber(4)}, true, IntegrityFailure::None},
      {"UnlistedKey", nullptr, {&KeyNumber(5)}, true, IntegrityFailure::BadSignature},
      {"LegacyAloneUnderAList", &legacy, {}, true, IntegrityFailure::NotFinished},
      {"LegacyWithoutAList", &legacy, {}, false, IntegrityFailure::None},
      {"ListedKeyWithoutAList", nullptr, {&KeyNumber(3)}, false, IntegrityFailure::NotFinished},
  };
  for (const Case& c : cases) {
    TempDir client;
    TempDir site;
    WriteFileText(client / "Morvane.exe", "game");
    publish::WriteClientFolder(client.Path(), site.Path(),
                               test::SignedBy(c.legacySigner, c.signers),
                               publish::ManifestStamp{1, std::nullopt});
    if (c.storeList) {
      // The list goes into the folder of the manifest copy, where the check finds it without being
      // given its path. Key 4 ended a day before the test's present and still has to prove the
      // copy.
      test::WriteList(
          site.Path(), 1, kKeyTestNow + kDay,
          {Allowed(KeyNumber(3), kKeyTestNow + kDay), Allowed(KeyNumber(4), kKeyTestNow - kDay)},
          {&KeyNumber(0)});
    }
    const IntegrityResult result =
        CheckIntegrity(client.Path(), site / "manifest.bin", site / "manifest.sig",
                       legacy.publicKeySpki, nullptr, roots);
    EXPECT_EQ(result.failure, c.failure) << c.name << ": " << result.message;
  }
}

// Rotation: a statement takes over from the roots before it only when both thresholds signed
// it; a chain leads from the built-in roots through every rotation.
TEST(RootChain, ARotationNeedsTheOldAndTheNewThresholds) {
  const RootKeys builtIn = RootsOf({&KeyNumber(0)}, 1);
  const RootKeys twoNew = RootsOf({&KeyNumber(1), &KeyNumber(2)}, 2);
  struct Case {
    const char* name;
    std::vector<int> signers;
    // 1 when the rotation was taken, 0 when the built-in roots stay in force.
    std::int64_t serialAfter;
  };
  // Signers 0 and 1 meet the old threshold of 1 but only half of the new threshold of 2, so the
  // rotation fails; 1 and 2 meet the new one but bring nothing from the old root.
  const std::vector<Case> cases = {
      {"OldAndBothNew", {0, 1, 2}, 1},
      {"NewRootsAlone", {1, 2}, 0},
      {"OldAndOneNew", {0, 1}, 0},
      {"OldAlone", {0}, 0},
  };
  for (const Case& c : cases) {
    const std::string statement = RootStatementText(1, twoNew);
    // The signatures cover the statement alone, not the lines after it, so each signer signs the
    // same bytes and a further line leaves the earlier ones valid.
    std::string block = statement;
    for (const int n : c.signers) {
      block += "sig|" + KeyId(KeyNumber(n).publicKeySpki) + "|" +
               platform::Base64Encode(platform::EcdsaP256SignDer(KeyNumber(n).privateKeyPkcs8,
                                                                 platform::AsBytes(statement))) +
               "\n";
    }
    const RootsInForce after = WalkRootChain(builtIn, platform::AsBytes(block));
    EXPECT_EQ(after.serial, c.serialAfter) << c.name;
    // Two keys after the rotation and one before it, so a new serial with the old roots would be
    // noticed.
    EXPECT_EQ(after.roots.keys.size(), c.serialAfter == 1 ? 2u : 1u) << c.name;
  }
}

TEST(RootChain, PublishedChainsLeadThroughEveryRotationAndListsFollowTheRoots) {
  const RootKeys builtIn = RootsOf({&KeyNumber(0)}, 1);
  TempDir site;
  // 0 -> {1, 2} needing both -> {3}.
  EXPECT_EQ(
      publish::AppendRootStatement(site.Path(), RootsOf({&KeyNumber(1), &KeyNumber(2)}, 2),
                                   {KeyNumber(0).privateKeyPkcs8, KeyNumber(1).privateKeyPkcs8,
                                    KeyNumber(2).privateKeyPkcs8},
                                   builtIn),
      1);
  // The built-in root is passed again, yet roots 1 and 2 are the ones that must agree: the roots
  // in force come from the chain already in the folder.
  EXPECT_THROW(publish::AppendRootStatement(
                   site.Path(), RootsOf({&KeyNumber(3)}, 1),
                   {KeyNumber(1).privateKeyPkcs8, KeyNumber(3).privateKeyPkcs8}, builtIn),
               publish::PublishError)
      << "one of the two roots in force is short of their threshold";
  // Getting serial 2 here also shows that the refused attempt before it used up no number.
  EXPECT_EQ(
      publish::AppendRootStatement(site.Path(), RootsOf({&KeyNumber(3)}, 1),
                                   {KeyNumber(1).privateKeyPkcs8, KeyNumber(2).privateKeyPkcs8,
                                    KeyNumber(3).privateKeyPkcs8},
                                   builtIn),
      2);
  const platform::Bytes chain = platform::ReadAllBytes(site / "roots.bin");
  const RootsInForce after = WalkRootChain(builtIn, chain);
  EXPECT_EQ(after.serial, 2);
  ASSERT_EQ(after.roots.keys.size(), 1u);
  EXPECT_EQ(after.roots.keys[0], KeyNumber(3).publicKeySpki);
  // A launcher built with other roots walks nowhere.
  EXPECT_EQ(WalkRootChain(RootsOf({&KeyNumber(5)}, 1), chain).serial, 0);

  // A list by the newest root is taken with the chain, one by the retired root is not; the
  // chain is stored with the list, and the stored list is proven through it.
  const std::vector<SigningKey> keys = {Allowed(KeyNumber(4), kKeyTestNow + kDay)};
  TempDir byNew;
  test::WriteList(byNew.Path(), 2, kKeyTestNow + kDay, keys, {&KeyNumber(3)});
  TempDir byOld;
  test::WriteList(byOld.Path(), 2, kKeyTestNow + kDay, keys, {&KeyNumber(0)});
  // Without the chain the offer carries empty bytes in its place, as if only the list and its
  // signatures had been served.
  const auto offer = [&](const TempDir& dir, bool withChain) {
    return OfferedKeyList{platform::ReadAllBytes(dir / "keys.bin"),
                          platform::ReadAllBytes(dir / "keys.sig"),
                          withChain ? chain : platform::Bytes{}};
  };
  // Starts empty, so the two refusals below have no stored list to fall back on and nothing is in
  // force.
  TempDir data;
  EXPECT_FALSE(ChooseKeyList(data.Path(), offer(byOld, true), builtIn, kKeyTestNow, {}).inForce);
  EXPECT_FALSE(ChooseKeyList(data.Path(), offer(byNew, false), builtIn, kKeyTestNow, {}).inForce)
      << "without the chain the new root is nobody";
  const KeyListChoice taken =
      ChooseKeyList(data.Path(), offer(byNew, true), builtIn, kKeyTestNow, {});
  ASSERT_TRUE(taken.offeredAccepted);
  // What follows reads this folder, so the list and its chain have to be stored before the roots
  // are looked up.
  StoreKeyList(data.Path(), *taken.inForce);
  EXPECT_EQ(StoredRoots(data.Path(), builtIn).serial, 2);
  // The list is signed by key 3 alone; only the stored chain ties that key to the built-in root 0.
  ASSERT_TRUE(LoadStoredKeyList(data.Path(), builtIn));
  // Once rotated, a chain served without the rotations (a rollback of the roots) changes
  // nothing: the stored roots judge, and the retired root's list is refused.
  EXPECT_FALSE(
      ChooseKeyList(data.Path(), offer(byOld, false), builtIn, kKeyTestNow, {}).offeredAccepted);
}

// A publisher needs to hold only the private key, as the public half is worked out from it and
// must equal the one made with the pair.
TEST(PublishKeys, ThePublicKeyComesOutOfThePrivateKey) {
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(publish::PublicKeyOfPrivateKey(KeyNumber(n).privateKeyPkcs8),
              KeyNumber(n).publicKeySpki);
  }
  const platform::Bytes test =
      publish::ReadPrivateKeyFile(test::SourcePath("tests/fixtures/keys/root/private.pem"));
  // The key read from its file is checked against the public key kept as text beside it; trimming
  // keeps a final line break from counting as a difference.
  EXPECT_EQ(platform::Base64Encode(publish::PublicKeyOfPrivateKey(test)),
            platform::Trim(ReadFileText(test::SourcePath("tests/fixtures/keys/root/public.txt"))));
  // Bytes that are no key at all must surface as the publishing tool's own error type.
  EXPECT_THROW(publish::PublicKeyOfPrivateKey(platform::AsBytes("no key")), publish::PublishError);
}

}  // namespace
}  // namespace morvane::integrity
