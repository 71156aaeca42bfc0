// morvane-cli server-check against update locations served by the test server: a good release,
// and each slip an operator can make with one, told apart by its own line and a failing exit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_tool_posix.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"

namespace morvane::cli {
namespace {

namespace fs = std::filesystem;

using test::Behavior;
using test::Outcome;

// The case table below spoils the fixture's release through these members, so they are public.
class ServerCheck : public ::testing::Test {
 public:
  // Only the client and the keys are made here; a test that needs a release publishes it itself.
  // The sizes 4, 70000 and 0 add up to the 70004 bytes a good release reports, and empty.txt
  // covers a file without content.
  void SetUp() override {
    test::WriteFileText(tmp / "client" / "Morvane.exe", "game");
    test::WriteFileText(tmp / "client" / "packs" / "a.pak", test::MakeBody(70000));
    test::WriteFileText(tmp / "client" / "empty.txt", "");
    ASSERT_EQ(Publish({"keygen", P("keys")}).code, 0);
    key = test::ReadFileText(tmp / "keys" / "public.txt");
  }

  Outcome Publish(const std::vector<std::string>& args) {
    return test::RunTool(MORVANE_PUBLISH_EXE, args, tmp.Path());
  }
  // Taken by value so that the common part can go in front. UsageErrors uses it too, so the key is
  // valid there and only the arguments under test are wrong.
  Outcome Check(std::vector<std::string> args) {
    args.insert(args.begin(), {"server-check", "--public-key", key});
    return test::RunTool(MORVANE_CLI_EXE, args, tmp.Path());
  }
  std::string P(const char* rel) const { return (tmp / rel).string(); }

  // Publishes the client into out/ and serves it at `prefix`.
  void PublishAt(const std::string& prefix, std::vector<std::string> options = {}) {
    std::vector<std::string> args = {"client"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {P("client"), P("out"), P("keys/private.pem")});
    // Each call overwrites the release in out/, so a test that needs something of the former one
    // must read it first.
    const Outcome o = Publish(args);
    ASSERT_EQ(o.code, 0) << o.err;
    ServeAt(prefix);
  }
  // Serves what out/ holds now at `prefix`.
  void ServeAt(const std::string& prefix) {
    // The bytes are read at the time of the call, so a prefix keeps its release when out/ is
    // published again. The stale mirror case depends on this.
    for (const char* name :
         {"manifest.bin", "manifest.sig", "Morvane.exe", "packs/a.pak", "empty.txt"}) {
      server.Serve(prefix + name, test::ReadFileText(tmp / "out" / name));
    }
  }

  test::TempDir tmp;
  test::TestServer server;
  std::string key;
};

TEST_F(ServerCheck, AGoodReleaseAtTwoLocations) {
  PublishAt("/a/", {"--serial", "9", "--expires", "30"});
  ServeAt("/b/");
  // The serial equals the floor of 9, which must pass, and 30 days are well over 7. The second URL
  // has no final slash although its files are served under /b/: both forms must work.
  const Outcome o =
      Check({"--min-days", "7", "--min-serial", "9", server.Url("/a/"), server.Url("/b")});
  EXPECT_EQ(o.code, 0) << o.out << o.err;
  EXPECT_EQ(o.out.find("problem"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find(server.Url("/a/") + ": serial 9, expires "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find(", 3 files, 70004 bytes\n"), std::string::npos) << o.out;
  // Only the headers were asked for: no file body was sent.
  EXPECT_EQ(server.Requests("/a/packs/a.pak").at(0).Header("Range"), "bytes=0-");
}

TEST_F(ServerCheck, EachSlipHasItsOwnLineAndFails) {
  struct Case {
    const char* name;
    void (*spoil)(ServerCheck&);
    std::vector<std::string> options;
    std::string said;
  };
  const Case cases[] = {
      {"a stale mirror",
       [](ServerCheck& t) { t.PublishAt("/a/"); },  // /b/ keeps the release before
       {},
       "problem: all locations: the serial differs between locations: "},
      {"a file missing",
       [](ServerCheck& t) { t.server.Serve("/a/packs/a.pak", "", {Behavior::Status(404)}); },
       {},
       "problem: <a>: missing: packs/a.pak (HTTP status 404)"},
      {"a file of another size",
       [](ServerCheck& t) { t.server.Serve("/a/Morvane.exe", "game v2"); },
       {},
       "problem: <a>: Morvane.exe: 7 bytes served, the manifest lists 4"},
      {"about to expire",
       [](ServerCheck& t) {
         // Three days left is under the ten that --min-days asks for. The new release goes to /a/
         // only, so the serials differ as well; the text searched for is that of the expiry.
         t.PublishAt("/a/", {"--expires", "3"});
       },
       {"--min-days", "10"},
       "days; re-sign it"},
      {"a serial below the floor",
       [](ServerCheck&) {},
       {"--min-serial", "99999999999"},
       "is below --min-serial 99999999999"},
      {"a signature of another release",
       [](ServerCheck& t) {
         // Read before PublishAt writes a new manifest.sig to out/. The old signature then goes
         // over the new one at /a/, beside a manifest it was not made for.
         const std::string sig = test::ReadFileText(t.tmp / "out" / "manifest.sig");
         t.PublishAt("/a/");
         t.server.Serve("/a/manifest.sig", sig);
       },
       {},
       "problem: <a>: the signature of manifest.bin does not verify"},
      {"nothing published",
       [](ServerCheck& t) { t.server.Serve("/a/manifest.bin", "", {Behavior::Status(404)}); },
       {},
       "HTTP status 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh release at both places undoes what the former case spoiled and puts the same serial
    // at /a/ and /b/, so that the failure comes from this case's own slip.
    PublishAt("/a/");
    ServeAt("/b/");
    c.spoil(*this);
    std::vector<std::string> args = c.options;
    args.push_back(server.Url("/a/"));
    args.push_back(server.Url("/b/"));
    const Outcome o = Check(args);
    EXPECT_EQ(o.code, 1) << o.out << o.err;
    std::string said = c.said;
    const std::size_t at = said.find("<a>");
    if (at != std::string::npos) said.replace(at, 3, server.Url("/a/"));
    EXPECT_NE(o.out.find(said), std::string::npos) << o.out;
  }
}

TEST_F(ServerCheck, UsageErrors) {
  // No location, a day count that is no number, an option without its value and an unknown option.
  // Exit 2 sets a wrong command line apart from a failed check, which exits with 1.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"--min-days", "x", "http://127.0.0.1:1/"},
                                             {"--min-serial"},
                                             {"--bogus", "http://127.0.0.1:1/"}}) {
    const Outcome o = Check(args);
    EXPECT_EQ(o.code, 2) << o.out << o.err;
  }
}

}  // namespace
}  // namespace morvane::cli
