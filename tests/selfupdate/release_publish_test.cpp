// The operator's side of a launcher release: the folder morvane-publish writes, read back the
// way the launcher reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "integrity/signature.h"
#include "platform/base64.h"
#include "platform/text.h"
#include "selfupdate/self_update.h"
#include "tests/selfupdate/self_update_test_support.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"
#include "tools/publish/publish.h"

namespace morvane::selfupdate {
namespace {

namespace fs = std::filesystem;
using test_support::TestKey;

// Publishes a launcher release into a temporary folder and reads the result with the launcher's
// own parser, signature check and update run. The source executable lies under "build" with an
// unrelated name, so the published name cannot come from it. The tests create the source file
// first, call WriteLauncherRelease with the folder above "launcher", and then look inside
// "launcher".
class ReleaseFolder : public ::testing::Test {
 protected:
  // Declared first because the three paths below are built from it, and members are initialised in
  // order of declaration.
  test::TempDir dir;
  const fs::path exe = dir / "build" / "any-name.exe";
  const fs::path out = dir / "www";
  const fs::path folder = out / "launcher";
};

TEST_F(ReleaseFolder, HoldsTheExecutableItsManifestAndTheSignature) {
  const std::string body = test::MakeBody(300000, 5);
  fs::create_directories(exe.parent_path());
  test::WriteFileText(exe, body);

  publish::WriteLauncherRelease(exe, "2.1.3", TestKey().privateKeyPkcs8, out);

  // Comparing inside EXPECT_TRUE keeps 300000 bytes of body out of a failure message.
  EXPECT_TRUE(test::ReadFileText(folder / "MorvaneLauncher.exe") == body);
  const std::string manifest = test::ReadFileText(folder / "launcher.bin");
  // No expiry was passed, so the text ends after the third line.
  EXPECT_EQ(manifest, "MORVANE-LAUNCHER-1\nversion|2.1.3\nMorvaneLauncher.exe|300000|" +
                          test_support::Sha256Hex(body) + "\n");
  const auto parsed = TryParseManifest(manifest);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->version, startup::Version(2, 1, 3));

  const std::string signature = test::ReadFileText(folder / "launcher.sig");
  // The signature file is a single run of Base64 with no line end.
  EXPECT_EQ(signature.find_first_of("\r\n"), std::string::npos);
  const auto der = platform::Base64Decode(signature);
  ASSERT_TRUE(der);
  // Checked over the manifest exactly as read back from disk; a changed line end would already
  // break it.
  EXPECT_TRUE(
      integrity::VerifySignature(platform::AsBytes(manifest), *der, TestKey().publicKeySpki));
}

TEST_F(ReleaseFolder, IsWhatTheLauncherInstalls) {
  fs::create_directories(exe.parent_path());
  test::WriteFileText(exe, "published launcher");
  publish::WriteLauncherRelease(exe, "2.1.2.1", TestKey().privateKeyPkcs8, out);

  test::TestServer server;
  for (const char* name : {"launcher.bin", "launcher.sig", "MorvaneLauncher.exe"}) {
    server.Serve(std::string("/base/launcher/") + name, test::ReadFileText(folder / name));
  }
  // Used as an object and not as a base class, since it brings its own executable path, separate
  // from the one published here.
  test_support::SelfUpdateFixture launcher;
  EXPECT_TRUE(launcher.Update({server.Url("/base/")}));
  EXPECT_EQ(test::ReadFileText(launcher.exe), "published launcher");
}

// One thing is wrong at a time: bad versions with a usable file, then a usable version with an
// empty, an oversized and a missing file.
TEST_F(ReleaseFolder, RefusesWhatTheLauncherWouldReject) {
  fs::create_directories(exe.parent_path());
  test::WriteFileText(exe, "x");
  for (const char* version : {"2", "2.1.3.0.0", "v2.1.3", "2.1.3 ", "", "2..1"}) {
    EXPECT_THROW(publish::WriteLauncherRelease(exe, version, TestKey().privateKeyPkcs8, out),
                 publish::PublishError)
        << '"' << version << '"';
  }
  test::WriteFileText(exe, "");
  EXPECT_THROW(publish::WriteLauncherRelease(exe, "2.1.3", TestKey().privateKeyPkcs8, out),
               publish::PublishError);
  // One byte over 128 MiB, as a sparse file: refused before anything is copied.
  fs::resize_file(exe, kMaxExecutableSize + 1);
  EXPECT_THROW(publish::WriteLauncherRelease(exe, "2.1.3", TestKey().privateKeyPkcs8, out),
               publish::PublishError);
  EXPECT_THROW(
      publish::WriteLauncherRelease(dir / "missing.exe", "2.1.3", TestKey().privateKeyPkcs8, out),
      publish::PublishError);
  // After all these refusals neither a manifest nor an executable may have been left in the
  // release folder.
  EXPECT_FALSE(fs::exists(folder / "launcher.bin"));
  EXPECT_FALSE(fs::exists(folder / "MorvaneLauncher.exe"));
}

}  // namespace
}  // namespace morvane::selfupdate
