// The release stamp the publishing library writes into a client manifest: its lines, the serial
// that follows a published manifest, and the expiry a number of days away.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "integrity/freshness.h"
#include "integrity/integrity_check.h"
#include "integrity/manifest.h"
#include "platform/ecdsa.h"
#include "tests/support/test_support.h"
#include "tools/publish/publish.h"

namespace morvane::publish {
namespace {

namespace fs = std::filesystem;

constexpr integrity::UtcSeconds kNow = 1893456000;  // 2030-01-01T00:00:00Z
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(PublishFreshness, StampLinesFollowTheMagicLine) {
  const std::vector<ManifestFile> files = {{"a.bin", 1, std::string(64, 'a')}};
  const std::string entry = "a.bin|1|" + std::string(64, 'a') + "\n";
  EXPECT_EQ(ManifestText(files), "MORVANE-MANIFEST-1\n" + entry) << "no stamp: the old format";
  EXPECT_EQ(ManifestText(files, ManifestStamp{7, {}}), "MORVANE-MANIFEST-1\n@serial 7\n" + entry);
  const std::string both = ManifestText(files, ManifestStamp{kMax, kNow + 30 * 86400});
  EXPECT_EQ(both,
            "MORVANE-MANIFEST-1\n@serial 9223372036854775807\n"
            "@expires 2030-01-31T00:00:00Z\n" +
                entry);

  const auto parsed = integrity::ParseManifest(platform::AsBytes(both));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->Freshness().serial, kMax);
  EXPECT_EQ(parsed->Freshness().expires, kNow + 30 * 86400);
  EXPECT_FALSE(parsed->Freshness().malformed);
  EXPECT_EQ(parsed->size(), 1u);

  EXPECT_THROW(ManifestText(files, ManifestStamp{0, {}}), PublishError);
  EXPECT_THROW(ManifestText(files, ManifestStamp{-5, {}}), PublishError);
}

TEST(PublishFreshness, NextSerialFollowsThePublishedManifest) {
  test::TempDir tmp;
  const fs::path file = tmp / "manifest.bin";
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: no file
    std::optional<std::int64_t> next;    // nothing: refused
  } cases[] = {
      {"no manifest yet", std::nullopt, kNow},
      {"an old manifest without serial", "MORVANE-MANIFEST-1\na|1|h\n", kNow},
      {"not a manifest at all", "something else\n", kNow},
      {"serial 7, behind the clock", "MORVANE-MANIFEST-1\n@serial 7\na|1|h\n", kNow},
      {"the clock's serial", "MORVANE-MANIFEST-1\n@serial 1893456000\na|1|h\n", kNow + 1},
      {"a serial far past the clock", "MORVANE-MANIFEST-1\n@serial 9000000000000\n", 9000000000001},
      {"a malformed serial", "MORVANE-MANIFEST-1\n@serial x\na|1|h\n", std::nullopt},
      {"a malformed expiry", "MORVANE-MANIFEST-1\n@serial 7\n@expires soon\n", std::nullopt},
      {"the largest serial", "MORVANE-MANIFEST-1\n@serial 9223372036854775807\n", std::nullopt},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove(file, ec);
    if (c.content) test::WriteFileText(file, *c.content);
    if (c.next) {
      EXPECT_EQ(NextSerial(file, kNow), *c.next) << c.name;
    } else {
      EXPECT_THROW(NextSerial(file, kNow), PublishError) << c.name;
    }
  }
}

TEST(PublishFreshness, ExpiryIsWholeDaysAway) {
  EXPECT_EQ(ExpiryAfterDays(kNow, 1), kNow + 86400);
  EXPECT_EQ(integrity::FormatUtcTime(ExpiryAfterDays(kNow, 36500)), "2129-12-08T00:00:00Z");
  EXPECT_THROW(ExpiryAfterDays(kNow, 0), PublishError);
  EXPECT_THROW(ExpiryAfterDays(kNow, -1), PublishError);
  EXPECT_THROW(ExpiryAfterDays(kNow, 36501), PublishError);
}

TEST(PublishFreshness, AStampedClientFolderPassesTheCheckEvenWhenExpired) {
  test::TempDir tmp;
  const fs::path client = tmp / "client";
  test::WriteFileText(client / "Morvane.exe", "game");
  const platform::EcdsaKeyPair key = platform::EcdsaP256GenerateKey();
  // An expiry long past: the local check judges files, never freshness.
  WriteClientFolder(client, tmp / "out", key.privateKeyPkcs8, ManifestStamp{3, 86400});
  const std::string manifest = test::ReadFileText(tmp / "out" / "manifest.bin");
  EXPECT_EQ(manifest.rfind("MORVANE-MANIFEST-1\n@serial 3\n@expires 1970-01-02T00:00:00Z\n", 0),
            0u);
  const auto result = integrity::CheckIntegrity(client, tmp / "out" / "manifest.bin",
                                                tmp / "out" / "manifest.sig", key.publicKeySpki);
  EXPECT_TRUE(result.success) << result.message;
  EXPECT_EQ(NextSerial(tmp / "out" / "manifest.bin", 2), 4);
}

}  // namespace
}  // namespace morvane::publish
