// The ceremony through the built tools: root and signing keys made with keygen, the list
// written and signed with keys, a release signed both ways, and what morvane-cli check says
// about the signer on stderr while its stdout stays as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_tool_posix.h"
#include "tests/support/test_support.h"

namespace morvane::cli {
namespace {

using test::Outcome;

// Runs both built tools in one temporary folder, so that what the publishing tool writes is what
// the check reads.
class SigningKeyTools : public ::testing::Test {
 protected:
  Outcome Publish(const std::vector<std::string>& args) {
    return test::RunTool(MORVANE_PUBLISH_EXE, args, tmp.Path());
  }
  Outcome Cli(const std::vector<std::string>& args) {
    return test::RunTool(MORVANE_CLI_EXE, args, tmp.Path());
  }
  std::string P(const char* rel) const { return (tmp / rel).string(); }
  // Keys from the source tree, as opposed to those a test makes in its own folder: the root that
  // the tools already accept has to come from here.
  std::string Source(const char* rel) const { return test::SourcePath(rel).string(); }

  test::TempDir tmp;
};

TEST_F(SigningKeyTools, TheCeremonyFromKeysToACheckedRelease) {
  test::WriteFileText(tmp / "client" / "Morvane.exe", "game");
  ASSERT_EQ(Publish({"keygen", P("sign")}).code, 0);
  // The build's root is the TEST-ONLY root, so the tools' own check takes this list.
  Outcome o = Publish({"keys", "--expires", "30", P("site"), "--key", P("sign") + ":20", "--root",
                       Source("tests/fixtures/keys/root/private.pem")});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("1 signing key(s)"), std::string::npos) << o.out;
  o = Publish({"client", "--test-key", "--signing-key", P("sign/private.pem"), P("client"),
               P("site"), Source("tests/fixtures/keys/private.pem")});
  ASSERT_EQ(o.code, 0) << o.err;
  // manifest.sig is made with the fixture key given last, manifest.keysig with the key behind
  // --signing-key.
  EXPECT_TRUE(std::filesystem::exists(tmp / "site" / "manifest.sig")) << "both signatures";
  EXPECT_TRUE(std::filesystem::exists(tmp / "site" / "manifest.keysig"));

  // Only manifest.sig is named here. The signer and the key list that stderr reports must be found
  // by the tool beside the manifest.
  o = Cli({"check", P("client"), P("site/manifest.bin"), P("site/manifest.sig")});
  EXPECT_EQ(o.code, 0) << o.err;
  // stdout is compared whole, stderr only by parts, since the signing key is new in each run.
  EXPECT_EQ(o.out, "Integrity verified.\n");
  EXPECT_NE(o.err.find("signed by: key "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("; key list "), std::string::npos) << o.err;

  // Signed again without the signing key, manifest.keysig would sign another manifest.
  o = Publish(
      {"client", "--test-key", P("client"), P("site"), Source("tests/fixtures/keys/private.pem")});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("give --signing-key"), std::string::npos) << o.err;
}

TEST_F(SigningKeyTools, ListsAndRotationsThatLaunchersWouldRefuseAreNotWritten) {
  ASSERT_EQ(Publish({"keygen", P("sign")}).code, 0);
  ASSERT_EQ(Publish({"keygen", P("newroot")}).code, 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // 2 for a missing option or a threshold of 2 with one new root, 1 for a key without its days
    // or a rotation that lacks a signature.
    int code;
  };
  const std::vector<Case> cases = {
      {"KeysWithoutRoot", {"keys", P("site"), "--key", P("sign") + ":20"}, 2},
      {"KeysWithoutKey", {"keys", P("site"), "--root", P("sign/private.pem")}, 2},
      {"KeyWithoutDays",
       {"keys", P("site"), "--key", P("sign"), "--root", P("sign/private.pem")},
       1},
      {"RotationByTheNewRootAlone",
       {"roots", P("site"), "--new-root", P("newroot"), "--sign", P("newroot/private.pem")},
       1},
      {"RotationByTheOldRootAlone",
       {"roots", P("site"), "--new-root", P("newroot"), "--sign",
        Source("tests/fixtures/keys/root/private.pem")},
       1},
      {"RotationThresholdAboveTheRoots",
       {"roots", P("site"), "--threshold", "2", "--new-root", P("newroot"), "--sign",
        P("newroot/private.pem")},
       2},
  };
  for (const Case& c : cases) {
    const Outcome o = Publish(c.args);
    EXPECT_EQ(o.code, c.code) << c.name << ": " << o.err;
    // This can hold only while no earlier run made site/, so the one rotation that is accepted
    // comes after the loop.
    EXPECT_FALSE(std::filesystem::exists(tmp / "site")) << c.name << ": nothing written";
  }
  // A rotation needs the old root and the new one together: each alone was refused above, and here
  // both sign.
  const Outcome o =
      Publish({"roots", P("site"), "--new-root", P("newroot"), "--sign",
               Source("tests/fixtures/keys/root/private.pem"), "--sign", P("newroot/private.pem")});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("root statement 1"), std::string::npos) << o.out;
}

}  // namespace
}  // namespace morvane::cli
