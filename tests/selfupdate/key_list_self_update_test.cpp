// The self-update under a list of signing keys: the release manifest must carry a signature
// of a key in force, and a launcher that knows a list takes no release signed by the legacy
// key alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "integrity/key_list.h"
#include "platform/text.h"
#include "selfupdate/self_update.h"
#include "tests/selfupdate/self_update_test_support.h"
#include "tests/support/key_list_fixture.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"
#include "tools/publish/publish.h"

namespace morvane::selfupdate {
namespace {

using test::Allowed;
using test::kDay;
using test::KeyNumber;
using test::kKeyTestNow;
using test::ReadFileText;
using test::TempDir;
using test::WriteFileText;
using test_support::SelfUpdateFixture;
using test_support::TestKey;

// Matched against whole log entries, so a change of wording makes the refused cases fail instead
// of passing unnoticed.
constexpr const char* kBadSignatureLine = "launcher: firma INVALIDA, ignorado";

// The numbers select test keys through KeyNumber: 0 is the root that signs lists, and 4 is listed
// as already expired. A row that expects a replacement under a list needs at least one signer,
// because the test reads signers[0].
struct SelfCase {
  const char* name;
  std::vector<int> storedKeys;  // empty: no list stored
  std::vector<int> servedKeys;  // empty: no list served
  bool legacySigns;
  std::vector<int> signers;
  bool useLists;  // false: the options of a caller that knows no lists
  bool replaced;
};

class KeyListSelfUpdateTest : public ::testing::TestWithParam<SelfCase> {};

// Key 4 runs out one day before the test clock and the others 30 days after it, while the list
// itself stays valid. A refusal of key 4 therefore comes from the key's own date, not from a stale
// list.
void WriteListTo(const std::filesystem::path& dir, std::int64_t serial,
                 const std::vector<int>& ns) {
  std::vector<integrity::SigningKey> keys;
  for (const int n : ns) {
    keys.push_back(Allowed(KeyNumber(n), n == 4 ? kKeyTestNow - kDay : kKeyTestNow + 30 * kDay));
  }
  test::WriteList(dir, serial, kKeyTestNow + 30 * kDay, keys, {&KeyNumber(0)});
}

TEST_P(KeyListSelfUpdateTest, ReplacesOnlyForAKeyInForce) {
  const SelfCase& c = GetParam();
  SelfUpdateFixture f;
  TempDir site;
  TempDir data;
  TempDir build;
  WriteFileText(build / "MorvaneLauncher.exe", "the new launcher");
  std::vector<const platform::EcdsaKeyPair*> signers;
  for (const int n : c.signers) signers.push_back(&KeyNumber(n));
  publish::WriteLauncherRelease(build / "MorvaneLauncher.exe", "2.1.3.0",
                                test::SignedBy(c.legacySigns ? &TestKey() : nullptr, signers),
                                site.Path());
  // The served list has the higher serial, 2 against 1, so it supersedes the stored one. In
  // RetiredKey the stored list still names 6 but the served one names only 3, and a release signed
  // by 6 must be refused.
  if (!c.servedKeys.empty()) WriteListTo(site.Path(), 2, c.servedKeys);
  if (!c.storedKeys.empty()) WriteListTo(data.Path(), 1, c.storedKeys);
  test::TestServer server;
  // File contents are read into the server here, so the release and the served list must already
  // be in the site folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(site.Path())) {
    if (entry.is_regular_file()) {
      server.Serve(
          "/a/" + platform::PathToUtf8(
                      std::filesystem::relative(entry.path(), site.Path()).generic_u8string()),
          ReadFileText(entry.path()));
    }
  }
  // Leaving the folder unset is what makes a caller that knows no lists: the served list then
  // plays no part and the legacy signature decides.
  if (c.useLists) f.options.keyListDir = data.Path();
  f.options.roots = test::RootsOf({&KeyNumber(0)}, 1);
  // A fixed clock keeps the validity dates in the lists meaningful whenever the test runs.
  f.options.utcNow = [] { return kKeyTestNow; };
  std::optional<updater::SignerSeen> seen;
  f.options.onSigner = [&](const updater::SignerSeen& s) { seen = s; };

  EXPECT_EQ(f.Update({server.Url("/a/")}), c.replaced) << c.name;
  // Tying the log line to the outcome in both directions means that a failed download cannot pass
  // for a refused signature.
  const bool refused = std::find(f.log.begin(), f.log.end(), kBadSignatureLine) != f.log.end();
  EXPECT_EQ(refused, !c.replaced) << c.name << ": " << ::testing::PrintToString(f.log);
  EXPECT_EQ(ReadFileText(f.exe), c.replaced ? "the new launcher" : "the launcher that runs now")
      << c.name;
  if (!c.replaced) {
    EXPECT_FALSE(std::filesystem::exists(f.Beside(".new"))) << c.name << ": nothing written";
  } else if (c.useLists && (!c.storedKeys.empty() || !c.servedKeys.empty())) {
    // With a list known, the reported signer must be the listed key, identified by its public key.
    // The assertion comes first because both optionals are dereferenced below.
    ASSERT_TRUE(seen && seen->signer) << c.name;
    EXPECT_EQ(seen->signer->id, integrity::KeyId(KeyNumber(c.signers[0]).publicKeySpki));
  } else if (c.useLists) {
    // No list is stored or served, so although key 3 signed as well, the legacy key is the one
    // that counts and is reported.
    ASSERT_TRUE(seen) << c.name;
    EXPECT_TRUE(seen->legacy) << c.name;
  }
  // Only the update run stores a list, with the manifest copies it proves.
  EXPECT_EQ(std::filesystem::exists(data / "keys.bin"), !c.storedKeys.empty()) << c.name;
}

// The name of a row becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyListSelfUpdateTest,
    ::testing::Values(SelfCase{"AllowedKey", {}, {3}, false, {3}, true, true},
                      SelfCase{"AllowedKeyUnderTheStoredList", {3}, {}, false, {3}, true, true},
                      SelfCase{"RetiredKey", {3, 6}, {3}, false, {6}, true, false},
                      SelfCase{"ExpiredKey", {}, {3, 4}, false, {4}, true, false},
                      SelfCase{"KeyNotListed", {}, {3}, false, {5}, true, false},
                      SelfCase{"LegacyKeyAloneOnceAListIsKnown", {3}, {}, true, {}, true, false},
                      SelfCase{"SignedBothWaysTodaysRules", {}, {3}, true, {3}, false, true},
                      SelfCase{"SignedBothWaysNoListYet", {}, {}, true, {3}, true, true}),
    [](const ::testing::TestParamInfo<SelfCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace morvane::selfupdate
