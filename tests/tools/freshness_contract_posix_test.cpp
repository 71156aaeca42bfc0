// The release stamp through the built tools: morvane-publish's --serial and --expires, their
// defaults and usage errors, and what morvane-cli check and update say about it on stderr while
// their stdout stays as it was.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "integrity/freshness.h"
#include "integrity/manifest.h"
#include "platform/bytes.h"
#include "tests/support/run_tool_posix.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"
#include "tests/tools/pe_fixture.h"
#include "tools/publish/publish.h"

namespace morvane::cli {
namespace {

namespace fs = std::filesystem;

using test::Outcome;

// Runs the built publishing and client tools as child processes in a temporary folder and judges
// them by exit code, stdout, stderr and the files they leave. SetUp makes a one-file client folder
// and a key pair; a test then publishes into folders under the same root, reads the stamp back
// from the manifest, and in some cases lets the client tool check or fetch the result. The steps
// of a test share their state through the disk, so their order matters: a default serial follows
// from the manifest that the previous step left in the output folder.
class FreshnessTools : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test starts without its keys.
  void SetUp() override {
    // The content is four bytes long, and the expected summaries rely on that with their "1 files,
    // 4 bytes".
    test::WriteFileText(tmp / "client" / "Morvane.exe", "game");
    ASSERT_EQ(Publish({"keygen", P("keys")}).code, 0);
    // The client tool gets this text through --public-key, because its built-in key does not
    // verify what these tests sign.
    key = test::ReadFileText(tmp / "keys" / "public.txt");
  }

  Outcome Publish(const std::vector<std::string>& args) {
    return test::RunTool(MORVANE_PUBLISH_EXE, args, tmp.Path());
  }
  Outcome Cli(const std::vector<std::string>& args) {
    return test::RunTool(MORVANE_CLI_EXE, args, tmp.Path());
  }
  // The tools echo the paths they are given, so the same strings also serve to build the expected
  // output.
  std::string P(const char* rel) const { return (tmp / rel).string(); }

  // Reads the stamp without checking a signature. A manifest that cannot be parsed is a non-fatal
  // failure and gives an empty stamp, so the caller's own comparisons still run.
  integrity::ManifestFreshness FreshnessOf(const char* rel) const {
    const auto f =
        integrity::ReadManifestFreshness(platform::AsBytes(test::ReadFileText(tmp / rel)));
    EXPECT_TRUE(f.has_value()) << rel;
    return f.value_or(integrity::ManifestFreshness{});
  }

  // The framework builds a new fixture object for each test, so no serial or key carries over from
  // one test to the next.
  test::TempDir tmp;
  std::string key;
};

// Walks one output folder through a chain of publishes; each expected serial depends on the
// manifest written just before it.
TEST_F(FreshnessTools, ClientAndManifestSerialsAndExpiry) {
  // Taken before the tool runs, so that the serial can be bracketed between this and a second
  // clock reading without knowing the exact second.
  const integrity::UtcSeconds before = integrity::SystemUtcNow();
  Outcome o = Publish({"client", P("client"), P("out"), P("keys/private.pem")});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const auto first = FreshnessOf("out/manifest.bin");
  ASSERT_TRUE(first.serial.has_value());
  EXPECT_GE(*first.serial, before) << "the first serial is the time in seconds";
  EXPECT_LE(*first.serial, integrity::SystemUtcNow());
  EXPECT_FALSE(first.expires.has_value()) << "no expiry unless asked for";
  EXPECT_EQ(o.out, P("out") + ": serial " + std::to_string(*first.serial) +
                       ", never expires, 1 files, 4 bytes\n");

  // Re-signing the same files: the next serial, and an expiry 30 days away.
  o = Publish({"client", "--expires", "30", P("client"), P("out"), P("keys/private.pem")});
  ASSERT_EQ(o.code, 0) << o.err;
  const auto second = FreshnessOf("out/manifest.bin");
  ASSERT_TRUE(second.serial.has_value());
  // Two publishes can fall in the same second, where the clock alone would repeat the serial:
  // after 1700000000 the next is then 1700000001.
  EXPECT_GE(*second.serial, *first.serial + 1) << "one more, or the clock when it is ahead";
  ASSERT_TRUE(second.expires.has_value());
  // 30 days are 2592000 seconds. The lower bound counts from the start of the test and the upper
  // one from now, so a slow run does not break it.
  EXPECT_GE(*second.expires, before + 30 * 86400);
  EXPECT_LE(*second.expires, integrity::SystemUtcNow() + 30 * 86400);

  // A lower serial is refused: launchers that have the higher one would refuse it. Forced, it
  // is published with a warning.
  o = Publish({"client", P("client"), P("out"), P("keys/private.pem"), "--serial", "42"});
  // Exit code 1 is a refusal of a well-formed command; usage errors give 2.
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("serial 42 is below " + std::to_string(*second.serial)), std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("--force"), std::string::npos) << o.err;
  // The refused run must leave the earlier manifest in place, not just report an error.
  EXPECT_EQ(FreshnessOf("out/manifest.bin").serial, second.serial);
  o = Publish(
      {"client", "--force", P("client"), P("out"), P("keys/private.pem"), "--serial", "42"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(FreshnessOf("out/manifest.bin").serial, 42);
  EXPECT_NE(o.err.find("warning: serial 42 is below " + std::to_string(*second.serial)),
            std::string::npos)
      << o.err;
  // 43 passes without a warning because the comparison is with the 42 now in the folder, not with
  // the highest serial it ever had.
  o = Publish({"client", "--serial", "43", P("client"), P("out"), P("keys/private.pem")});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");

  // `manifest` follows the file it replaces, and catches up with the clock.
  o = Publish({"manifest", "--serial", "5", "--expires", "1", P("client"), P("m.bin")});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(FreshnessOf("m.bin").serial, 5);
  EXPECT_TRUE(FreshnessOf("m.bin").expires.has_value());
  // With neither option given, the serial becomes the larger of 5 + 1 and the clock, which is the
  // clock. The old expiry is not inherited, so this manifest has none.
  ASSERT_EQ(Publish({"manifest", P("client"), P("m.bin")}).code, 0);
  EXPECT_GE(FreshnessOf("m.bin").serial, before);
  EXPECT_FALSE(FreshnessOf("m.bin").expires.has_value());

  // A published manifest whose stamp cannot be read is not guessed past.
  test::WriteFileText(tmp / "m.bin", "MORVANE-MANIFEST-1\n@serial many\nMorvane.exe|4|x\n");
  o = Publish({"manifest", P("client"), P("m.bin")});
  // The stamp line holds a word where a number belongs, so there is no serial to count on from.
  // The tool stops and points to the option instead of starting from the clock.
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("--serial"), std::string::npos) << o.err;
  // An explicit serial needs nothing from the old file, so it gets past the same unreadable stamp.
  EXPECT_EQ(Publish({"manifest", "--serial", "9", P("client"), P("m.bin")}).code, 0);
}

// Publishes the same executable twice, first with an expiry and then without, to show that the
// second manifest replaces the first with nothing left of its expiry.
TEST_F(FreshnessTools, ReleaseExpiry) {
  publish::PeFixture exe;
  // The image must name the public half of the key that signs it, or the release would be refused.
  exe.publicKey = key;
  const std::vector<std::uint8_t> image = publish::MakePe(exe);
  test::WriteFileText(tmp / "MorvaneLauncher.exe", std::string(image.begin(), image.end()));
  Outcome o = Publish({"release", P("MorvaneLauncher.exe"), "2.1.3.0", P("keys/private.pem"),
                       P("www"), "--expires", "14"});
  ASSERT_EQ(o.code, 0) << o.err;
  const std::string manifest = test::ReadFileText(tmp / "www" / "launcher" / "launcher.bin");
  const std::size_t at = manifest.find("\nexpires|");
  ASSERT_NE(at, std::string::npos) << manifest;
  // The searched text is 9 characters long, line break and bar included, and a time such as
  // 1970-01-03T00:00:00Z takes 20.
  const auto expires = integrity::ParseUtcTime(manifest.substr(at + 9, 20));
  ASSERT_TRUE(expires.has_value()) << manifest;
  // 14 days are 1209600 seconds; the minute of tolerance covers the time between the tool's clock
  // reading and this one.
  EXPECT_NEAR(static_cast<double>(*expires - integrity::SystemUtcNow()), 14.0 * 86400, 60.0);

  o = Publish({"release", P("MorvaneLauncher.exe"), P("keys/private.pem"), P("www")});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, P("www") + "/launcher: launcher 2.1.3.0, never expires, 1 file, " +
                       std::to_string(image.size()) + " bytes\n");
  EXPECT_EQ(test::ReadFileText(tmp / "www" / "launcher" / "launcher.bin").find("expires"),
            std::string::npos);
}

// Covers values out of range, values that are no whole number, repeated options, and options given
// to a command that does not take them.
TEST_F(FreshnessTools, BadStampOptionsAreUsageErrors) {
  const std::string c = P("client");
  const std::string out = P("out");
  const std::string k = P("keys/private.pem");
  // 9223372036854775808 is one more than a signed 64-bit integer can hold, so it must be rejected
  // and not wrap to a negative serial. Zero is refused for both options.
  const std::vector<std::string> cases[] = {
      {"client", "--serial", c, out, k},  // the value taken is a path, one positional short
      {"client", c, out, k, "--serial"},
      {"client", "--serial", "0", c, out, k},
      {"client", "--serial", "-3", c, out, k},
      {"client", "--serial", "seven", c, out, k},
      {"client", "--serial", "9223372036854775808", c, out, k},
      {"client", "--serial", "1", "--serial", "2", c, out, k},
      {"client", "--expires", "0", c, out, k},
      {"client", "--expires", "36501", c, out, k},
      {"client", "--expires", "1.5", c, out, k},
      {"manifest", "--expires", "x", c, P("m.bin")},
      {"release", "--serial", "5", P("exe"), "2.1.3", k, out},
      {"sign", "--serial", "5", k, P("f")},
      {"keygen", "--expires", "1", P("k2")},
  };
  // The failure message prints the first three arguments, so a new case needs at least that many.
  for (const auto& args : cases) {
    const Outcome o = Publish(args);
    EXPECT_EQ(o.code, 2) << args[0] << " " << args[1] << " " << args[2];
    EXPECT_NE(o.err.find("usage: morvane-publish keygen DIR"), std::string::npos);
    EXPECT_EQ(o.out, "");
  }
  // Looked at once after all the cases: had a single one got as far as writing, its output would
  // still be here.
  EXPECT_FALSE(fs::exists(tmp / "out" / "manifest.bin"));
  EXPECT_FALSE(fs::exists(tmp / "k2"));
}

// Stdout stays the same two words whatever the stamp says; the stamp goes to stderr, and only once
// the signature has been verified.
TEST_F(FreshnessTools, CheckSaysWhatTheProvenManifestCarriesOnStderr) {
  ASSERT_EQ(Publish({"client", "--serial", "7", "--expires", "3", P("client"), P("out"),
                     P("keys/private.pem")})
                .code,
            0);
  // The expiry depends on the clock at publishing time, so the expected text is built from the
  // manifest itself.
  const std::string expires = integrity::FormatUtcTime(*FreshnessOf("out/manifest.bin").expires);
  Outcome o = Cli(
      {"check", "--public-key", key, P("client"), P("out/manifest.bin"), P("out/manifest.sig")});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "Integrity verified.\n");
  EXPECT_EQ(o.err, "manifest: serial 7, expires " + expires + "\n");

  // An unproven manifest tells nothing; one without the lines says so.
  o = Cli({"check", P("client"), P("out/manifest.bin"), P("out/manifest.sig")});
  EXPECT_EQ(o.code, 1) << "the built-in key did not sign it";
  EXPECT_EQ(o.err, "");
  // The library call is given no stamp, which yields a manifest without serial and expiry lines,
  // as the command-line tool would not write it.
  publish::WriteClientFolder(tmp / "client", tmp / "old",
                             publish::ReadPrivateKeyFile(tmp / "keys" / "private.pem"));
  o = Cli(
      {"check", "--public-key", key, P("client"), P("old/manifest.bin"), P("old/manifest.sig")});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "Integrity verified.\n");
  EXPECT_EQ(o.err, "manifest: serial none, expires never\n");
}

// Updates one data folder twice from the same server address. The first run installs serial 7, and
// that is what the second run compares with.
TEST_F(FreshnessTools, UpdateSaysWhatItSawOnStderr) {
  ASSERT_EQ(
      Publish({"client", "--serial", "7", P("client"), P("www/srv"), P("keys/private.pem")}).code,
      0);
  test::TestServer server;
  // The first update starts from an empty data folder, so it needs the game file as well as the
  // manifest and its signature.
  for (const char* name : {"manifest.bin", "manifest.sig", "Morvane.exe"}) {
    server.Serve(std::string("/srv/") + name, test::ReadFileText(tmp / "www" / "srv" / name));
  }
  Outcome o = Cli({"update", "--public-key", key, server.Url("/srv"), P("data")});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "Updated.\n");
  // Nothing is installed before this run, hence "serial none" on the installed side.
  EXPECT_NE(o.err.find("remote manifest: serial 7, expires never; installed: serial none\n"),
            std::string::npos)
      << o.err;

  // Serial 6 after 7 (forced past the tool's own refusal): refused by the launcher, and said so.
  ASSERT_EQ(Publish({"client", "--force", "--serial", "6", P("client"), P("www/srv"),
                     P("keys/private.pem")})
                .code,
            0);
  // Only the manifest and its signature changed. Both must be replaced together, since the old
  // signature does not cover the new manifest.
  for (const char* name : {"manifest.bin", "manifest.sig"}) {
    server.Serve(std::string("/srv/") + name, test::ReadFileText(tmp / "www" / "srv" / name));
  }
  // The data folder has to be the same as before, because the refusal rests on the serial 7
  // recorded there.
  o = Cli({"update", "--public-key", key, server.Url("/srv"), P("data")});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "Remote manifest is older than the installed one. Update ignored.\n");
  EXPECT_NE(o.err.find("remote manifest: serial 6, expires never; installed: serial 7\n"),
            std::string::npos)
      << o.err;
}

// A publish from a stray folder took its serial from the clock; --against keeps the main
// folder's next one above what is served, and refuses an explicit one that is not.
TEST_F(FreshnessTools, AgainstTheServedSerial) {
  // Far above the present time in seconds, so the clock cannot be the larger value and the
  // expected next serial is exact.
  const std::string stray = "900000000000";
  ASSERT_EQ(
      Publish({"client", "--serial", stray, P("client"), P("stray"), P("keys/private.pem")}).code,
      0);
  test::TestServer server;
  // The manifest alone is served, without its signature; the tool needs no more than that to learn
  // the serial.
  server.Serve("/srv/manifest.bin", test::ReadFileText(tmp / "stray" / "manifest.bin"));

  Outcome o = Publish(
      {"client", "--against", server.Url("/srv/"), P("client"), P("out"), P("keys/private.pem")});
  ASSERT_EQ(o.code, 0) << o.err;
  // The output folder had no manifest yet, so without --against this would have been the clock's
  // value. It is the served serial plus one.
  EXPECT_EQ(FreshnessOf("out/manifest.bin").serial, 900000000001);
  // One serial equals the served one and one lies below it: the new serial must be strictly
  // higher.
  for (const char* serial : {"900000000000", "5"}) {
    o = Publish({"client", "--against", server.Url("/srv/"), "--serial", serial, P("client"),
                 P("fresh"), P("keys/private.pem")});
    EXPECT_EQ(o.code, 1) << serial;
    EXPECT_NE(o.err.find("is not above 900000000000, which " + server.Url("/srv/") + " serves"),
              std::string::npos)
        << o.err;
    EXPECT_FALSE(fs::exists(tmp / "fresh" / "manifest.bin"));
  }
  // Nothing published there yet is no reason to refuse; a server that fails is.
  o = Publish({"client", "--against", server.Url("/none/"), P("client"), P("fresh"),
               P("keys/private.pem")});
  // Nothing was registered under this path, so there is no served serial to stay above and the
  // publish goes through.
  EXPECT_EQ(o.code, 0) << o.err;
  server.Serve("/bad/manifest.bin", "", {test::Behavior::Status(503)});
  o = Publish({"manifest", "--against", server.Url("/bad/"), P("client"), P("m.bin")});
  // A 503 leaves open which serial is published there, so the tool stops instead of treating it
  // like an empty place.
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("HTTP status 503"), std::string::npos) << o.err;
}

// The key checks of the commands that sign a release: the private key must belong to the
// expected public key, and the TEST-ONLY key needs --test-key.
TEST_F(FreshnessTools, TheSigningKeyIsCheckedBeforeAnythingIsWritten) {
  const std::string testKey = test::SourcePath("tests/fixtures/keys/private.pem").string();
  ASSERT_EQ(Publish({"keygen", P("other")}).code, 0);
  const std::string otherPublic = test::ReadFileText(tmp / "other" / "public.txt");
  // Each case is one command line with its exit code and a text that stderr must contain. An empty
  // text is found in any string, so the accepted cases check the code alone.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* said;
  };
  // The order matters: the two resign cases work on the folders o2 and o4, which earlier cases
  // have published. The other private key has its own public key beside it, so that pair is
  // consistent and the refusal comes from the signature already in the folder.
  const Case cases[] = {
      {"the test key", {"client", P("client"), P("o1"), testKey}, 1, "TEST-ONLY"},
      {"the test key, allowed", {"client", "--test-key", P("client"), P("o2"), testKey}, 0, ""},
      {"another key than launchers have",
       {"client", "--public-key", otherPublic, P("client"), P("o3"), P("keys/private.pem")},
       1,
       "does not belong to the expected public key SHA256:"},
      {"the key beside it", {"client", P("client"), P("o4"), P("keys/private.pem")}, 0, ""},
      {"a public key that is none",
       {"client", "--public-key", "AAAA", P("client"), P("o5"), P("keys/private.pem")},
       1,
       "is not a Base64 P-256 public key"},
      {"resign with the test key", {"resign", P("o2"), testKey}, 1, "TEST-ONLY"},
      {"resign with another key",
       {"resign", P("o4"), P("other/private.pem")},
       1,
       "does not verify under the expected public key"},
  };
  for (const Case& c : cases) {
    const Outcome o = Publish(c.args);
    EXPECT_EQ(o.code, c.code) << c.name << ": " << o.err;
    EXPECT_NE(o.err.find(c.said), std::string::npos) << c.name << ": " << o.err;
  }
  // Not even the output folder may exist, which shows that the key was checked before the first
  // write.
  for (const char* dir : {"o1", "o3", "o5"}) {
    EXPECT_FALSE(fs::exists(tmp / dir)) << dir;
  }
}

// Resigning works on the published folder: the manifest gets a new stamp and signature while the
// game file is left alone.
TEST_F(FreshnessTools, ResignKeepsTheFilesAndStepsTheSerial) {
  ASSERT_EQ(Publish({"client", "--serial", "70", "--expires", "1", P("client"), P("out"),
                     P("keys/private.pem")})
                .code,
            0);
  // Kept to show later that the file was not written again, even with equal content.
  const auto fileTime = fs::last_write_time(tmp / "out" / "Morvane.exe");
  Outcome o = Publish({"resign", P("out"), P("keys/private.pem")});
  EXPECT_EQ(o.code, 1) << "an expiring manifest needs a new expiry";
  EXPECT_NE(o.err.find("--expires"), std::string::npos) << o.err;
  o = Publish({"resign", "--expires", "30", P("out"), P("keys/private.pem")});
  ASSERT_EQ(o.code, 0) << o.err;
  const auto f = FreshnessOf("out/manifest.bin");
  // The refused attempt used up no serial, so 70 is followed by 71. Unlike the client and manifest
  // commands above, resigning does not jump to the clock here.
  EXPECT_EQ(f.serial, 71);
  ASSERT_TRUE(f.expires.has_value());
  EXPECT_EQ(o.out, P("out") + ": serial 71, expires " + integrity::FormatUtcTime(*f.expires) +
                       ", 1 files, 4 bytes\n");
  EXPECT_EQ(fs::last_write_time(tmp / "out" / "Morvane.exe"), fileTime);
  // Checks the new signature against the new manifest, with the original client folder as the
  // files to verify.
  EXPECT_EQ(
      Cli({"check", "--public-key", key, P("client"), P("out/manifest.bin"), P("out/manifest.sig")})
          .code,
      0);
}

// Publishes a file, removes it from the client folder and publishes again, so that a stale copy
// remains in the output folder.
TEST_F(FreshnessTools, FilesNoLongerListedAreNamedThenPruned) {
  test::WriteFileText(tmp / "client" / "old" / "gone.pak", "old");
  ASSERT_EQ(Publish({"client", P("client"), P("out"), P("keys/private.pem")}).code, 0);
  fs::remove_all(tmp / "client" / "old");
  Outcome o = Publish({"client", P("client"), P("out"), P("keys/private.pem")});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("\nnot listed (remove with --prune): old/gone.pak\n"), std::string::npos)
      << o.out;
  // Without the option the tool only names the file; deleting needs an explicit request.
  EXPECT_TRUE(fs::exists(tmp / "out" / "old" / "gone.pak"));
  o = Publish({"client", "--prune", P("client"), P("out"), P("keys/private.pem")});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("\nremoved: old/gone.pak\n"), std::string::npos) << o.out;
  // The folder goes as well, since the pruned file was the only thing in it.
  EXPECT_FALSE(fs::exists(tmp / "out" / "old"));
}

}  // namespace
}  // namespace morvane::cli
