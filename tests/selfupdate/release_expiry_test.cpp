// The release manifest's optional fourth line "expires|YYYY-MM-DDTHH:MM:SSZ": how it is read,
// and that an expired release is passed over like a malformed one, so a frozen mirror cannot
// keep the launcher at an old version.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "integrity/freshness.h"
#include "selfupdate/self_update.h"
#include "tests/selfupdate/self_update_test_support.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"
#include "tools/publish/publish.h"

namespace morvane::selfupdate {
namespace {

using test::TestServer;
using test_support::Release;

// Feeds manifest texts with different endings to the parser, then runs real updates against test
// servers with the clock fixed at kNow. The table test holds the parser and the publisher's text
// to the same literal lines, so the two cannot drift apart unnoticed. The later tests sign
// releases that expire before, at or after the fixed clock and judge the outcome by the
// executable's bytes, the request counts and the log.
constexpr integrity::UtcSeconds kNow = 1893456000;  // 2030-01-01T00:00:00Z
constexpr integrity::UtcSeconds kDay = 86400;

const std::string kHash(64, 'a');
// Ends with a line feed, so whatever a case appends begins on the fourth line.
const std::string kThreeLines =
    "MORVANE-LAUNCHER-1\nversion|2.1.3\nMorvaneLauncher.exe|1024|" + kHash + "\n";

TEST(ReleaseExpiry, TheFourthLine) {
  struct Case {
    const char* name;
    std::string after;  // the text after the third line
    bool valid;
    // Compared only for manifests that parse; on a refused row the value plays no part.
    std::optional<integrity::UtcSeconds> expires;
  } cases[] = {
      {"none", "", true, std::nullopt},
      {"an expiry", "expires|2030-01-01T00:00:00Z\n", true, kNow},
      {"CR LF, blank lines before, more lines after",
       "\r\n\r\nexpires|2030-01-01T00:00:00Z\r\nanything\n", true, kNow},
      {"another fourth line is ignored as before", "note|expires|x\n", true, std::nullopt},
      // An expiry anywhere but the fourth line, or not in exactly its form, is refused rather
      // than read as "no expiry".
      {"an expiry on the fifth line", "note\nexpires|2030-01-01T00:00:00Z\n", false, std::nullopt},
      {"garbage on the fifth line", "note\nexpires|garbage\n", false, std::nullopt},
      {"a second expiry", "expires|2030-01-01T00:00:00Z\nexpires|2031-01-01T00:00:00Z\n", false,
       std::nullopt},
      {"a longer word", "expiresAt|2030-01-01T00:00:00Z\n", false, std::nullopt},
      {"a bar for the separator missing", "expires 2030-01-01T00:00:00Z\n", false, std::nullopt},
      {"upper case on the fifth line", "note\nEXPIRES\n", false, std::nullopt},
      {"no time", "expires|\n", false, std::nullopt},
      {"no bar", "expires\n", false, std::nullopt},
      {"a third field", "expires|2030-01-01T00:00:00Z|\n", false, std::nullopt},
      {"not a UTC time", "expires|2030-01-01T00:00:00+01:00\n", false, std::nullopt},
      {"no such day", "expires|2030-02-29T00:00:00Z\n", false, std::nullopt},
      {"white space around the time", "expires| 2030-01-01T00:00:00Z\n", false, std::nullopt},
      {"field name in another case", "Expires|2030-01-01T00:00:00Z\n", false, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto manifest = TryParseManifest(kThreeLines + c.after);
    // ASSERT leaves the test at the first row with the wrong validity, so the rows after it are
    // not tried.
    ASSERT_EQ(manifest.has_value(), c.valid) << c.name;
    if (manifest) {
      EXPECT_EQ(manifest->expires, c.expires) << c.name;
      EXPECT_EQ(manifest->version, startup::Version(2, 1, 3)) << c.name;
    }
  }
  // Ties the publisher to the parser: 1893456000 seconds must be written as exactly the text that
  // the table above reads back as kNow.
  EXPECT_EQ(publish::LauncherManifestText("2.1.3", 1024, kHash, kNow),
            kThreeLines + "expires|2030-01-01T00:00:00Z\n");
  // Without an expiry the publisher adds no fourth line at all, not an empty one.
  EXPECT_EQ(publish::LauncherManifestText("2.1.3", 1024, kHash), kThreeLines);
}

class ReleaseExpiryRun : public ::testing::Test, public test_support::SelfUpdateFixture {
 protected:
  ReleaseExpiryRun() {
    // Pins the clock, so the outcome does not depend on the day the tests run.
    options.utcNow = [] { return kNow; };
  }

  // Size and hash are taken from the body before it is moved into the release; moving it first
  // would describe an emptied string.
  static Release Expiring(std::string_view version, std::string body,
                          std::optional<integrity::UtcSeconds> expires) {
    Release release;
    release.manifest = publish::LauncherManifestText(
        version, static_cast<std::int64_t>(body.size()), test_support::Sha256Hex(body), expires);
    release.executable = std::move(body);
    return release;
  }
};

TEST_F(ReleaseExpiryRun, AnExpiredReleaseIsPassedOverForTheNextBaseUrl) {
  TestServer frozen;
  TestServer current;
  // kNow - kDay is 1893369600, the 2029-12-31T00:00:00Z that the log line below has to name.
  Serve(frozen, "/", Expiring("2.1.3", "the frozen release", kNow - kDay));
  Serve(current, "/", Expiring("2.1.4", "the current release", kNow + kDay));

  EXPECT_TRUE(Update({frozen.Url("/"), current.Url("/")}));
  EXPECT_EQ(test::ReadFileText(exe), "the current release");
  // The expiry is judged from the manifest, before the executable is asked for.
  EXPECT_EQ(frozen.RequestCount("/launcher/MorvaneLauncher.exe"), 0);
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "launcher: manifiesto caducado el 2029-12-31T00:00:00Z, ignorado"),
            log.end());
}

// Pins the boundary: an expiry equal to the current second counts as expired, one second later
// does not. The refused result is {false, false}, so a loop over base URLs would go on to the next
// one.
TEST_F(ReleaseExpiryRun, TheSecondItExpiresItIsRefused) {
  TestServer server;
  Serve(server, "/", Expiring("2.1.3", "new", kNow));
  EXPECT_EQ(TryFrom(server.Url("/launcher/"), exe, {}, options), (TryFromResult{false, false}));
  EXPECT_EQ(test::ReadFileText(exe), kOldBytes);

  Serve(server, "/", Expiring("2.1.3", "new", kNow + 1));
  EXPECT_EQ(TryFrom(server.Url("/launcher/"), exe, {}, options), (TryFromResult{true, true}));
  EXPECT_EQ(test::ReadFileText(exe), "new");
}

}  // namespace
}  // namespace morvane::selfupdate
