// The update run under a list of signing keys: which releases it installs and which it refuses
// with nothing written, and which lists it takes in place of the stored one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "integrity/integrity_check.h"
#include "integrity/key_list.h"
#include "integrity/signature.h"
#include "platform/file.h"
#include "platform/text.h"
#include "tests/support/key_list_fixture.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"
#include "tests/updater/updater_test_support.h"
#include "tools/publish/publish.h"
#include "updater/update_run.h"

namespace morvane::updater {
namespace {

using test::Allowed;
using test::kDay;
using test::KeyNumber;
using test::kKeyTestNow;
using test::ReadFileText;
using test::SignedBy;
using test::TempDir;
using test::WriteFileText;
using test_support::LogLines;

constexpr const char* kBadSignature = "Remote manifest without a valid signature. Update ignored.";

const platform::EcdsaKeyPair& Root() { return KeyNumber(0); }
const platform::EcdsaKeyPair& Legacy() { return KeyNumber(7); }
// Signing keys: 3 listed everywhere, 4 listed but expired, 5 never listed, 6 retired by list 2.
const platform::EcdsaKeyPair* Key(int n) { return &KeyNumber(n); }

struct ListSpec {
  std::int64_t serial;
  integrity::UtcSeconds expires;
  std::vector<int> keys;
  int signer = 0;  // the root, unless another key forges it
};

std::vector<integrity::SigningKey> KeysOf(const ListSpec& spec) {
  std::vector<integrity::SigningKey> keys;
  for (const int n : spec.keys) {
    keys.push_back(Allowed(KeyNumber(n), n == 4 ? kKeyTestNow - kDay : kKeyTestNow + 30 * kDay));
  }
  return keys;
}

void WriteListTo(const std::filesystem::path& dir, const ListSpec& spec) {
  test::WriteList(dir, spec.serial, spec.expires, KeysOf(spec), {&KeyNumber(spec.signer)});
}

// Serves every file below `site` at "/srv/" + its relative path.
void ServeFolder(test::TestServer& server, const std::filesystem::path& site) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(site)) {
    if (entry.is_regular_file()) {
      const std::string relative =
          platform::PathToUtf8(std::filesystem::relative(entry.path(), site).generic_u8string());
      server.Serve("/srv/" + relative, ReadFileText(entry.path()));
    }
  }
}

struct RunCase {
  const char* name;
  std::optional<ListSpec> stored;
  std::optional<ListSpec> served;
  bool legacySigns;
  std::vector<int> signers;
  bool installs;
  std::optional<std::string> logLine;  // a line the run must have written
  std::int64_t storedSerialAfter;      // 0: no list stored
};

class KeyListRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(KeyListRunTest, InstallsOnlyWhatAKeyInForceSigned) {
  const RunCase& c = GetParam();
  TempDir source;
  TempDir site;
  TempDir data;
  const std::filesystem::path client = data / "client";
  WriteFileText(source / "Morvane.exe", "the game");
  publish::WriteClientFolder(source.Path(), site.Path(),
                             SignedBy(c.legacySigns ? &Legacy() : nullptr,
                                      [&] {
                                        std::vector<const platform::EcdsaKeyPair*> keys;
                                        for (const int n : c.signers) keys.push_back(Key(n));
                                        return keys;
                                      }()),
                             publish::ManifestStamp{1, std::nullopt});
  if (c.served) {
    WriteListTo(site.Path(), *c.served);
  }
  if (c.stored) {
    WriteListTo(data.Path(), *c.stored);
  }
  test::TestServer server;
  ServeFolder(server, site.Path());

  RunOptions options;
  options.publicKey = Legacy().publicKeySpki;
  options.roots = test::RootsOf({&Root()}, 1);
  options.utcNow = [] { return kKeyTestNow; };
  options.sleep = [](std::chrono::milliseconds) {};
  std::optional<SignerSeen> seen;
  options.onSigner = [&](const SignerSeen& s) { seen = s; };
  const Result result = updater::Run(server.Url("/srv/"), data.Path(), client, {}, options);

  const std::vector<std::string> log = LogLines(data.Path());
  if (c.logLine) {
    EXPECT_NE(std::find(log.begin(), log.end(), *c.logLine), log.end())
        << c.name << ": " << ::testing::PrintToString(log);
  }
  const std::optional<integrity::KeyList> storedAfter =
      integrity::LoadStoredKeyList(data.Path(), options.roots);
  EXPECT_EQ(storedAfter ? storedAfter->serial : 0, c.storedSerialAfter) << c.name;
  if (!c.installs) {
    EXPECT_FALSE(result.Ok) << c.name;
    EXPECT_EQ(result.Message, kBadSignature) << c.name;
    EXPECT_FALSE(std::filesystem::exists(client / "Morvane.exe")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(data / "manifest.bin")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(data / "manifest.keysig")) << c.name;
    return;
  }
  EXPECT_TRUE(result.Ok) << c.name << ": " << result.Message;
  EXPECT_EQ(ReadFileText(client / "Morvane.exe"), "the game") << c.name;
  ASSERT_TRUE(seen) << c.name;
  if (storedAfter) {
    ASSERT_TRUE(seen->signer) << c.name;
    EXPECT_EQ(seen->signer->id, integrity::KeyId(KeyNumber(c.signers.at(0)).publicKeySpki));
    EXPECT_FALSE(std::filesystem::exists(data / "manifest.sig")) << c.name;
  } else {
    EXPECT_TRUE(seen->legacy) << c.name;
    EXPECT_FALSE(std::filesystem::exists(data / "manifest.keysig")) << c.name;
  }
  // The local check before play proves the stored copies under the list stored with them.
  const integrity::IntegrityResult check =
      integrity::CheckIntegrity(client, data / "manifest.bin", data / "manifest.sig",
                                Legacy().publicKeySpki, nullptr, options.roots);
  EXPECT_TRUE(check.success) << c.name << ": " << check.message;
}

const ListSpec kList1{1, kKeyTestNow + 30 * kDay, {3, 4, 6}};
const ListSpec kList2{2, kKeyTestNow + 30 * kDay, {3, 4}};

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyListRunTest,
    ::testing::Values(
        RunCase{"AllowedKey",
                std::nullopt,
                kList1,
                false,
                {3},
                true,
                "lista de claves 1 aceptada, valida hasta " +
                    integrity::FormatUtcTime(kKeyTestNow + 30 * kDay),
                1},
        RunCase{"AllowedKeyBesideTheLegacyKey", std::nullopt, kList1, true, {3}, true, {}, 1},
        RunCase{"AllowedKeyUnderTheStoredList", kList1, std::nullopt, false, {6}, true, {}, 1},
        RunCase{"RetiredKey", kList1, kList2, false, {6}, false, {}, 1},
        RunCase{"ExpiredKey", std::nullopt, kList1, false, {4}, false, {}, 0},
        RunCase{"KeyNotListed", std::nullopt, kList1, false, {5}, false, {}, 0},
        RunCase{"LegacyKeyAloneOnceAListIsKnown", kList1, std::nullopt, true, {}, false, {}, 1},
        RunCase{"LegacyKeyAloneBesideAList", std::nullopt, kList1, true, {}, false, {}, 0},
        // Today's rules: no list known or served, the legacy signature decides.
        RunCase{"SignedBothWaysNoList", std::nullopt, std::nullopt, true, {3}, true, {}, 0},
        RunCase{"RolledBackList",
                ListSpec{5, kKeyTestNow + 30 * kDay, {3}},
                ListSpec{4, kKeyTestNow + 30 * kDay, {5}},
                false,
                {5},
                false,
                "lista de claves 4 anterior a la guardada 5, sigue la guardada",
                5},
        RunCase{"ExpiredList",
                kList1,
                ListSpec{2, kKeyTestNow, {5}},
                false,
                {5},
                false,
                "lista de claves caducada el " + integrity::FormatUtcTime(kKeyTestNow) +
                    ", sigue la guardada",
                1},
        RunCase{"ListNotSignedByTheRoot",
                kList1,
                ListSpec{2, kKeyTestNow + kDay, {5}, 5},
                false,
                {5},
                false,
                "lista de claves sin las 1 firmas raiz necesarias, sigue la guardada",
                1}),
    [](const ::testing::TestParamInfo<RunCase>& param) { return std::string(param.param.name); });

// What a launcher of today reads from a release signed both ways is what it read before: the
// legacy signature over the same manifest, which the named signatures beside it do not touch.
TEST(KeyListRun, AReleaseSignedBothWaysKeepsTheLegacySignature) {
  TempDir source;
  TempDir site;
  WriteFileText(source / "Morvane.exe", "the game");
  publish::WriteClientFolder(source.Path(), site.Path(), SignedBy(&Legacy(), {Key(3)}),
                             publish::ManifestStamp{1, std::nullopt});
  const auto signature =
      integrity::DecodeSignatureText(platform::ReadAllBytes(site / "manifest.sig"));
  ASSERT_TRUE(signature);
  EXPECT_TRUE(integrity::VerifySignature(platform::ReadAllBytes(site / "manifest.bin"), *signature,
                                         Legacy().publicKeySpki));
  EXPECT_TRUE(std::filesystem::exists(site / "manifest.keysig"));

  // Signed again without the legacy key: the old signature goes rather than stand beside a
  // manifest it does not sign.
  publish::WriteClientFolder(source.Path(), site.Path(), SignedBy(nullptr, {Key(3)}),
                             publish::ManifestStamp{2, std::nullopt});
  EXPECT_FALSE(std::filesystem::exists(site / "manifest.sig"));
}

}  // namespace
}  // namespace morvane::updater

namespace morvane::updater {
namespace {

// A rotation of the roots served beside the list: taken when the old and the new roots signed
// it, and then the list by the new root proves the release; one by the new root alone is not.
TEST(KeyListRun, ARootRotationNeedsTheOldAndTheNewRoots) {
  for (const bool oldRootSigns : {true, false}) {
    TempDir source;
    TempDir site;
    TempDir data;
    const std::filesystem::path client = data / "client";
    WriteFileText(source / "Morvane.exe", "the game");
    publish::WriteClientFolder(source.Path(), site.Path(), SignedBy(nullptr, {Key(5)}),
                               publish::ManifestStamp{1, std::nullopt});
    const integrity::RootKeys builtIn = test::RootsOf({&Root()}, 1);
    std::vector<platform::Bytes> signers = {KeyNumber(1).privateKeyPkcs8};
    if (oldRootSigns) signers.push_back(Root().privateKeyPkcs8);
    // Written as the publishing tool writes a statement, whether or not launchers would take it.
    const std::string statement = integrity::RootStatementText(1, test::RootsOf({Key(1)}, 1));
    std::string block = statement;
    for (const platform::Bytes& key : signers) {
      block += "sig|" + integrity::KeyId(publish::PublicKeyOfPrivateKey(key)) + "|" +
               publish::SignatureText(key, platform::AsBytes(statement)) + "\n";
    }
    WriteFileText(site / "roots.bin", block);
    WriteListTo(data.Path(), ListSpec{1, kKeyTestNow + 30 * kDay, {3}});
    WriteListTo(site.Path(), ListSpec{2, kKeyTestNow + 30 * kDay, {5}, 1});
    test::TestServer server;
    ServeFolder(server, site.Path());

    RunOptions options;
    options.publicKey = Legacy().publicKeySpki;
    options.roots = builtIn;
    options.utcNow = [] { return kKeyTestNow; };
    options.sleep = [](std::chrono::milliseconds) {};
    const Result result = updater::Run(server.Url("/srv/"), data.Path(), client, {}, options);
    EXPECT_EQ(result.Ok, oldRootSigns) << result.Message;
    EXPECT_EQ(std::filesystem::exists(client / "Morvane.exe"), oldRootSigns);
    EXPECT_EQ(integrity::StoredRoots(data.Path(), builtIn).serial, oldRootSigns ? 1 : 0);
    const auto stored = integrity::LoadStoredKeyList(data.Path(), builtIn);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->serial, oldRootSigns ? 2 : 1);
  }
}

}  // namespace
}  // namespace morvane::updater
