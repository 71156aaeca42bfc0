// The command-line contract of the built morvane-publish and morvane-cli: exit codes, what goes
// to stdout and stderr, and that a published client passes `morvane-cli check`.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "morvane/build_config.h"
#include "platform/base64.h"
#include "platform/ecdsa.h"
#include "tests/support/run_tool_posix.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"
#include "tests/tools/pe_image.h"
#include "tools/publish/publish.h"

namespace morvane::cli {
namespace {

namespace fs = std::filesystem;

using test::Outcome;

class Tools : public ::testing::Test {
 protected:
  Outcome Publish(const std::vector<std::string>& args) {
    return test::RunTool(MORVANE_PUBLISH_EXE, args, tmp.Path());
  }
  Outcome Cli(const std::vector<std::string>& args) {
    return test::RunTool(MORVANE_CLI_EXE, args, tmp.Path());
  }
  std::string P(const char* rel) const { return (tmp / rel).string(); }

  // A published client: client/, keys/, out/ with manifest.bin and manifest.sig.
  std::string MakePublishedClient() {
    test::WriteFileText(tmp / "client" / "Morvane.exe", "game");
    test::WriteFileText(tmp / "client" / "bin" / "a.dll", "a");
    EXPECT_EQ(Publish({"keygen", P("keys")}).code, 0);
    EXPECT_EQ(Publish({"client", P("client"), P("out"), P("keys/private.pem")}).code, 0);
    return test::ReadFileText(tmp / "keys" / "public.txt");
  }

  test::TempDir tmp;
};

TEST_F(Tools, PublishUsageErrorsExitTwoWithTheUsageOnStderr) {
  const std::vector<std::string> cases[] = {
      {},
      {"frobnicate"},
      {"keygen"},
      {"keygen", "a", "b"},
      {"sign", "k", "f"},
      {"client", "a", "b"},
      {"manifest", "a"},
  };
  for (const auto& args : cases) {
    const Outcome o = Publish(args);
    EXPECT_EQ(o.code, 2) << (args.empty() ? "" : args[0]);
    EXPECT_NE(o.err.find("usage: morvane-publish keygen DIR"), std::string::npos);
    EXPECT_EQ(o.out, "");
  }
}

TEST_F(Tools, PublishCommandsAndTheirFailures) {
  Outcome o = Publish({"keygen", P("keys")});
  ASSERT_EQ(o.code, 0) << o.err;
  const std::string publicKey = test::ReadFileText(tmp / "keys" / "public.txt");
  EXPECT_EQ(publicKey.size(), 124u);
  EXPECT_EQ(
      test::ReadFileText(tmp / "keys" / "private.pem").rfind("-----BEGIN PRIVATE KEY-----\n", 0),
      0u);

  o = Publish({"keygen", P("keys")});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("already exists"), std::string::npos);
  EXPECT_EQ(test::ReadFileText(tmp / "keys" / "public.txt"), publicKey);

  test::WriteFileText(tmp / "client" / "b.txt", "b");
  test::WriteFileText(tmp / "client" / "a.txt", "a");
  o = Publish({"manifest", P("client"), P("manifest.bin")});
  ASSERT_EQ(o.code, 0) << o.err;
  const auto serial = publish::PublishedSerial(tmp / "manifest.bin");  // the time by default
  ASSERT_TRUE(serial.has_value());
  EXPECT_EQ(test::ReadFileText(tmp / "manifest.bin"),
            publish::BuildManifest(tmp / "client", publish::ManifestStamp{*serial, {}}));

  o = Publish({"sign", P("keys/private.pem"), P("manifest.bin"), P("manifest.sig")});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(test::ReadFileText(tmp / "manifest.sig").find('\n'), std::string::npos);

  test::WriteFileText(tmp / "client" / "a|b", "bar");
  o = Publish({"manifest", P("client"), P("manifest2.bin")});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("a|b"), std::string::npos);
  EXPECT_FALSE(fs::exists(tmp / "manifest2.bin"));

  o = Publish({"sign", P("keys/public.txt"), P("manifest.bin"), P("x.sig")});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err, "");
  o = Publish({"sign", P("keys/private.pem"), P("missing.bin"), P("x.sig")});
  EXPECT_EQ(o.code, 1);
}

TEST_F(Tools, VerifySignatureContract) {
  const std::string key = MakePublishedClient();
  const std::string data = P("out/manifest.bin");
  const std::string sig = P("out/manifest.sig");
  test::WriteFileText(tmp / "other.bin", "MORVANE-MANIFEST-1\n");
  test::WriteFileText(tmp / "junk.sig", "not base64!");
  test::WriteFileText(tmp / "bom.sig",
                      "\xEF\xBB\xBF " + test::ReadFileText(tmp / "out" / "manifest.sig") + "\r\n");
  // The valid signature with four bytes after it: the platform verifier calls it invalid.
  platform::Bytes appended =
      platform::Base64Decode(test::ReadFileText(tmp / "out" / "manifest.sig")).value();
  appended.insert(appended.end(), {1, 2, 3, 4});
  test::WriteFileText(tmp / "appended.sig", platform::Base64Encode(appended));

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  } cases[] = {
      {{"--public-key", key, data, sig}, 0, "valid\n"},
      {{data, "--public-key", key, P("bom.sig")}, 0, "valid\n"},
      {{"--platform", "--public-key", key, data, sig}, 0, "valid\n"},
      {{"--fallback", "--public-key", key, data, sig}, 0, "valid\n"},
      {{"--platform", "--public-key", key, data, P("appended.sig")}, 1, "invalid\n"},
      {{"--public-key", key, data, P("appended.sig")}, 1, "invalid\n"},
      {{"--fallback", "--public-key", key, data, P("appended.sig")}, 0, "valid\n"},
      {{"--public-key", key, P("other.bin"), sig}, 1, "invalid\n"},
      {{"--fallback", "--public-key", key, P("other.bin"), sig}, 1, "invalid\n"},
      {{data, sig}, 1, "invalid\n"},  // the built-in key did not sign it
      {{"--public-key", key, data, P("junk.sig")}, 2, ""},
      {{"--public-key", key, data, P("missing.sig")}, 2, ""},
      {{"--public-key", "no base64!", data, sig}, 2, ""},
      {{"--platform", "--public-key", "AAAA", data, sig}, 2, ""},  // the provider refuses the key
      {{"--fallback", "--public-key", "AAAA", data, sig}, 1, "invalid\n"},
      {{"--platform", "--fallback", "--public-key", key, data, sig}, 2, ""},
      {{"--public-key"}, 2, ""},
      {{"--unknown", data, sig}, 2, ""},
      {{data}, 2, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"verify-signature"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome o = Cli(args);
    EXPECT_EQ(o.code, c.code) << o.err;
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err.empty(), c.code != 2) << o.err;
  }
}

TEST_F(Tools, VerifySignatureUsesTheBuiltInKeyByDefault) {
  const std::string testPublic =
      test::ReadFileText(test::SourcePath("tests/fixtures/keys/public.txt"));
  if (testPublic != MORVANE_PUBLIC_KEY) {
    GTEST_SKIP() << "this build carries another key";
  }
  test::WriteFileText(tmp / "data.bin", "release");
  ASSERT_EQ(Publish({"sign", test::SourcePath("tests/fixtures/keys/private.pem").string(),
                     P("data.bin"), P("data.sig")})
                .code,
            0);
  EXPECT_EQ(Cli({"verify-signature", P("data.bin"), P("data.sig")}).out, "valid\n");
}

// A socket in the file system exists, yet opening it for reading fails, even for root.
void MakeSocketFile(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

TEST_F(Tools, CheckContract) {
  const std::string key = MakePublishedClient();
  const std::string client = P("client");
  const std::string manifest = P("out/manifest.bin");
  const std::string sig = P("out/manifest.sig");

  Outcome o = Cli({"check", "--public-key", key, client, manifest, sig});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "Integrity verified.\n");

  o = Cli({"check", client, manifest, sig});  // the built-in key did not sign it
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "The manifest signature is NOT valid. Files have been tampered with.\n");

  test::WriteFileText(tmp / "client" / "bin" / "a.dll", "A");
  o = Cli({"check", "--public-key", key, client, manifest, sig});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "Modified/corrupt file: bin/a.dll\n");

  MakeSocketFile(tmp / "socket.bin");
  o = Cli({"check", "--public-key", key, client, P("socket.bin"), sig});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("IoError"), std::string::npos) << o.err;

  const std::vector<std::string> usage[] = {
      {"check", client, manifest},
      {"check", "--public-key", "!!", client, manifest, sig},
      {"check", "--platform", client, manifest, sig},
  };
  for (const auto& args : usage) {
    o = Cli(args);
    EXPECT_EQ(o.code, 2);
    EXPECT_NE(o.err, "");
  }
  o = Cli({});
  EXPECT_EQ(o.code, 2);
  EXPECT_NE(o.err.find("usage: morvane-cli verify-signature"), std::string::npos);
}

// A release whose executable cannot be started (here: bytes that are no program) is still
// swapped in; the command says so rather than "not replaced".
TEST_F(Tools, SelfUpdateSaysWhenItReplacedAFileItCouldNotStart) {
  const platform::EcdsaKeyPair key = platform::EcdsaP256GenerateKey();
  test::WriteFileText(tmp / "new.exe", std::string(1000, '\x7f'));
  publish::WriteLauncherRelease(tmp / "new.exe", "9.9.9.9", key.privateKeyPkcs8, tmp / "www");
  test::TestServer server;
  for (const char* name : {"launcher.bin", "launcher.sig", "MorvaneLauncher.exe"}) {
    server.Serve(std::string("/u/launcher/") + name,
                 test::ReadFileText(tmp / "www" / "launcher" / name));
  }
  test::WriteFileText(tmp / "installed" / "MorvaneLauncher.exe", "old launcher");
  const std::string exe = P("installed/MorvaneLauncher.exe");
  const std::string publicKey = platform::Base64Encode(key.publicKeySpki);

  Outcome o = Cli({"self-update", "--public-key", publicKey, exe, server.Url("/u/")});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "replaced, not started\n");
  EXPECT_EQ(test::ReadFileText(tmp / "installed" / "MorvaneLauncher.exe"),
            std::string(1000, '\x7f'));
  EXPECT_EQ(test::ReadFileText(tmp / "installed" / "MorvaneLauncher.exe.old"), "old launcher");

  // Nothing newer: not replaced, as before.
  o = Cli({"self-update", "--public-key", publicKey, exe, server.Url("/none/")});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "not replaced\n");
}

// An executable with debug sections gets a warning on stderr that names them, before anything
// else is checked; a stripped one gets none. (These images carry no version resource, so the
// release itself is then refused: the checks of the executable have tests of their own.)
TEST_F(Tools, PublishReleaseWarnsOfDebugSections) {
  ASSERT_EQ(Publish({"keygen", P("keys")}).code, 0);
  struct Case {
    const char* file;
    std::vector<publish::pe_image::Section> sections;
    bool warns;
  };
  const Case cases[] = {
      {"stripped.exe", {{".text", 1}, {".rsrc", 1}}, false},
      {"debug.exe", {{".text", 1}, {".debug_info", 38000000}, {".debug_line", 9}}, true},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> image = publish::pe_image::MakeImage(c.sections);
    test::WriteFileText(tmp / c.file, std::string(image.begin(), image.end()));
    const Outcome o =
        Publish({"release", P(c.file), "2.1.3", P("keys/private.pem"), P(c.file) + ".out"});
    if (c.warns) {
      EXPECT_NE(o.err.find("warning"), std::string::npos) << o.err;
      EXPECT_NE(o.err.find("38000009 bytes of debug sections (.debug_info, .debug_line)"),
                std::string::npos)
          << o.err;
    } else {
      EXPECT_EQ(o.err.find("warning"), std::string::npos) << o.err;
    }
  }
}

}  // namespace
}  // namespace morvane::cli
