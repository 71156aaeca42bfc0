// The publishing library: key files, the manifest it writes from a client folder and what it
// refuses there, signatures, and the published client folder that the launcher's check accepts.
#include "tools/publish/publish.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integrity/integrity_check.h"
#include "integrity/manifest.h"
#include "integrity/signature.h"
#include "platform/base64.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

namespace morvane::publish {
namespace {

namespace fs = std::filesystem;

std::string HexOf(std::string_view s) {
  return platform::ToHex(platform::Sha256Of(platform::AsBytes(s)));
}

void Write(const fs::path& root, const std::vector<std::pair<std::string, std::string>>& files) {
  fs::create_directories(root);
  for (const auto& [path, content] : files) {
    test::WriteFileText(root / platform::PathFromUtf8(path), content);
  }
}

const platform::EcdsaKeyPair& RunKey() {
  static const platform::EcdsaKeyPair key = platform::EcdsaP256GenerateKey();
  return key;
}

TEST(PublishKeys, PemLayoutAndRoundTrip) {
  const platform::Bytes der =
      ReadPrivateKeyFile(test::SourcePath("tests/fixtures/keys/private.pem"));
  ASSERT_EQ(der.size(), 138u);
  const std::string pem = PrivateKeyToPem(der);
  EXPECT_EQ(pem, test::ReadFileText(test::SourcePath("tests/fixtures/keys/private.pem")));

  const std::string bigger = PrivateKeyToPem(platform::Bytes(200, 0xAB));  // 268 Base64 characters
  EXPECT_EQ(bigger.substr(0, 28), "-----BEGIN PRIVATE KEY-----\n");
  EXPECT_EQ(bigger.substr(28 + 64, 1), "\n");
  EXPECT_EQ(bigger.substr(bigger.size() - 26), "-----END PRIVATE KEY-----\n");

  // What an editor on Windows may make of the file still reads.
  std::string crlf = "\xEF\xBB\xBF";
  for (char c : pem) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  EXPECT_EQ(PrivateKeyFromPem(crlf), der);

  const char* bad[] = {
      "",
      "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
      "-----BEGIN PRIVATE KEY-----\nA!AA\n-----END PRIVATE KEY-----\n",
      "-----BEGIN PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nAAAA\n-----END PRIVATE KEY-----\n",
      "-----END PRIVATE KEY-----\n-----BEGIN PRIVATE KEY-----\n",
  };
  for (const char* text : bad) {
    EXPECT_THROW(PrivateKeyFromPem(text), PublishError) << text;
  }
}

TEST(PublishKeys, KeygenWritesAPairAndNeverOverwritesIt) {
  test::TempDir tmp;
  const fs::path dir = tmp / "new" / "keys";
  const platform::EcdsaKeyPair pair = GenerateKeyFiles(dir);

  const std::string publicText = test::ReadFileText(dir / "public.txt");
  EXPECT_EQ(publicText.size(), 124u);  // no line break
  EXPECT_EQ(platform::Base64Decode(publicText), pair.publicKeySpki);
  const platform::Bytes key = ReadPrivateKeyFile(dir / "private.pem");
  EXPECT_EQ(key, pair.privateKeyPkcs8);
  const platform::Bytes data = platform::ToBytes("manifest");
  EXPECT_TRUE(
      integrity::VerifySignature(data, platform::EcdsaP256SignDer(key, data), pair.publicKeySpki));
  if (!test::kWindows) {
    const auto perms = fs::status(dir / "private.pem").permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  }

  EXPECT_THROW(GenerateKeyFiles(dir), PublishError);
  EXPECT_EQ(ReadPrivateKeyFile(dir / "private.pem"), pair.privateKeyPkcs8);
  EXPECT_EQ(test::ReadFileText(dir / "public.txt"), publicText);
}

TEST(PublishManifest, PathRules) {
  const char* accepted[] = {"a.txt",
                            "bin/x y.dll",
                            "\xC3\xB1"
                            "and\xC3\xBA/\xC3\xBC.txt",
                            "setup/run.exe",
                            "a b/c d",
                            "console/x",
                            "COM10",
                            ".hidden"};
  for (const char* path : accepted) {
    EXPECT_EQ(ManifestPathProblem(path), std::nullopt) << path;
  }
  const char* refused[] = {"",
                           "/abs",
                           "a//b",
                           "a/",
                           "a\\b",
                           "c:x",
                           "a\tb",
                           "a\nb",
                           "./a",
                           "a/../b",
                           "a|b",
                           " a",
                           "\xC2\xA0x",
                           "a./b",
                           "a /b",
                           "CON",
                           "bin/nul.txt",
                           "con.d/x",
                           "a<b",
                           "a*",
                           "what?",
                           "x.MrvTmp",
                           "\xFFx",
                           "\xC3",
                           "CONOUT$",
                           "conin$.txt",
                           "COM0",
                           "lpt\xC2\xB9",
                           "COM\xC2\xB3.pak"};
  for (const char* path : refused) {
    EXPECT_NE(ManifestPathProblem(path), std::nullopt) << path;
  }
}

// Counted as Windows counts: UTF-16 code units, so an accented letter is one and a character
// beyond the first plane two.
TEST(PublishManifest, PathsTooLongForAUsualClientFolderAreNamed) {
  const std::size_t most = kLongestUsualManifestPath;
  const std::string folder = std::string(100, 'f') + "/";
  const std::string fits = folder + std::string(most - folder.size(), 'a');
  const std::string oneMore = fits + "b";
  const std::string accented = folder + std::string(most - folder.size() - 1, 'a') + "\xC3\xA9";
  const std::string emoji =
      folder + std::string(most - folder.size() - 1, 'a') + "\xF0\x9F\x98\x80";
  EXPECT_EQ(most, 187u);
  EXPECT_EQ(PathsTooLongForUsualClientFolders({"short.txt", fits, oneMore, accented, emoji}),
            (std::vector<std::string>{oneMore, emoji}));
}

TEST(PublishManifest, ListsEveryFileSortedByteWise) {
  test::TempDir tmp;
  Write(tmp.Path(), {{"a/z", "1"},
                     {"a.txt", "22"},
                     {"A_", ""},
                     {"\xC3\xA9", "4"},
                     {"Z", "5"},
                     {"setup/s.exe", "6"},
                     {"x.log", "7"}});
  fs::create_directories(tmp / "empty");
  const std::vector<std::string> expected = {"A_",          "Z",     "a.txt",   "a/z",
                                             "setup/s.exe", "x.log", "\xC3\xA9"};
  EXPECT_EQ(ListClientFiles(tmp.Path()), expected);

  const std::string manifest = BuildManifest(tmp.Path());
  EXPECT_EQ(manifest.substr(0, 19), "MORVANE-MANIFEST-1\n");
  EXPECT_NE(manifest.find("\na.txt|2|" + HexOf("22") + "\n"), std::string::npos);
  EXPECT_NE(manifest.find("\nA_|0|" + HexOf("") + "\n"), std::string::npos);
  EXPECT_EQ(manifest.back(), '\n');
  EXPECT_EQ(manifest.find('\r'), std::string::npos);

  // The launcher's parser reads back exactly what was listed, in the same order.
  const auto parsed = integrity::ParseManifest(platform::AsBytes(manifest));
  ASSERT_TRUE(parsed.has_value());
  std::vector<std::string> paths;
  for (const auto& item : *parsed) {
    paths.emplace_back(item.path);
  }
  EXPECT_EQ(paths, expected);
  EXPECT_EQ(parsed->Find("a/z")->Size, 1);
}

TEST(PublishManifest, RefusesClientsTheLauncherCouldNotVerify) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    bool caseSensitiveOnly;  // the situation cannot exist on a Windows file system
  } cases[] = {
      {"loose content at the top", {{"Data/x.lua", ""}}, false},
      {"a leftover download name", {{"bin/a.dll.mrvtmp", ""}}, false},
      {"a name Windows drops the dot of", {{"bin/readme.", ""}}, true},
      {"a field separator", {{"a|b", ""}}, true},
      {"a back slash", {{"a\\b", ""}}, true},
      {"two paths equal ignoring case", {{"bin/x.dll", ""}, {"BIN/X.DLL", ""}}, true},
      {"a file named like a folder", {{"bin", ""}, {"BIN/x", ""}}, true},
  };
  for (const Case& c : cases) {
    if (c.caseSensitiveOnly && test::kWindows) {
      continue;
    }
    test::TempDir tmp;
    Write(tmp.Path(), c.files);
    Write(tmp.Path(), {{"ok.txt", "fine"}});
    EXPECT_THROW(ListClientFiles(tmp.Path()), PublishError) << c.name;
  }

  test::TempDir empty;
  fs::create_directories(empty / "only" / "folders");
  EXPECT_THROW(ListClientFiles(empty.Path()), PublishError);
  EXPECT_THROW(ListClientFiles(empty / "missing"), PublishError);
}

TEST(PublishManifest, WriteManifestRefusesAnOutputInsideTheClient) {
  test::TempDir tmp;
  Write(tmp / "client", {{"a.txt", "a"}});
  EXPECT_THROW(WriteManifest(tmp / "client", tmp / "client" / "manifest.bin"), PublishError);
  EXPECT_THROW(WriteManifest(tmp / "client", tmp / "client" / "sub" / ".." / "m.bin"),
               PublishError);
  WriteManifest(tmp / "client", tmp / "out" / "manifest.bin");
  EXPECT_EQ(test::ReadFileText(tmp / "out" / "manifest.bin"), BuildManifest(tmp / "client"));
}

TEST(PublishSign, SignatureTextSignsTheExactBytes) {
  test::TempDir tmp;
  const std::string content = "MORVANE-MANIFEST-1\r\na|1|x\r\n";
  test::WriteFileText(tmp / "m.bin", content);
  SignFile(RunKey().privateKeyPkcs8, tmp / "m.bin", tmp / "m.sig");
  const std::string text = test::ReadFileText(tmp / "m.sig");
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  const auto der = platform::Base64Decode(text);
  ASSERT_TRUE(der.has_value());
  EXPECT_TRUE(integrity::VerifySignature(platform::AsBytes(content), *der, RunKey().publicKeySpki));
  EXPECT_FALSE(integrity::VerifySignature(platform::AsBytes("MORVANE-MANIFEST-1\na|1|x\n"), *der,
                                          RunKey().publicKeySpki));
}

TEST(PublishClient, LaysOutAFolderTheCheckAccepts) {
  test::TempDir tmp;
  const fs::path client = tmp / "client";
  const fs::path out = tmp / "www" / "updates";
  Write(client, {{"Morvane.exe", "game"}, {"data.zip", "packed"}, {"bin/lib.dll", "lib"}});
  test::WriteFileText(out / "launcher" / "launcher.bin", "kept");  // the release folder

  WriteClientFolder(client, out, RunKey().privateKeyPkcs8);
  EXPECT_EQ(test::ReadFileText(out / "bin" / "lib.dll"), "lib");
  EXPECT_EQ(test::ReadFileText(out / "manifest.bin"), BuildManifest(client));
  EXPECT_EQ(test::ReadFileText(out / "launcher" / "launcher.bin"), "kept");
  const auto result = integrity::CheckIntegrity(client, out / "manifest.bin", out / "manifest.sig",
                                                RunKey().publicKeySpki);
  EXPECT_TRUE(result.success) << result.message;

  // Publishing again over the same folder replaces the files and the manifest.
  test::WriteFileText(client / "bin" / "lib.dll", "lib v2");
  WriteClientFolder(client, out, RunKey().privateKeyPkcs8);
  EXPECT_EQ(test::ReadFileText(out / "bin" / "lib.dll"), "lib v2");
  EXPECT_TRUE(integrity::CheckIntegrity(client, out / "manifest.bin", out / "manifest.sig",
                                        RunKey().publicKeySpki)
                  .success);
}

TEST(PublishClient, RefusesCollisionsWithTheServersOwnFiles) {
  const char* clashes[] = {"manifest.sig", "Manifest.BIN", "news.json", "launcher/x.exe",
                           "LAUNCHER"};
  for (const char* path : clashes) {
    test::TempDir tmp;
    Write(tmp / "client", {{"a.txt", "a"}, {path, "x"}});
    EXPECT_THROW(WriteClientFolder(tmp / "client", tmp / "out", RunKey().privateKeyPkcs8),
                 PublishError)
        << path;
    EXPECT_FALSE(fs::exists(tmp / "out" / "manifest.bin")) << path;
  }
  test::TempDir tmp;
  Write(tmp / "client", {{"a.txt", "a"}});
  EXPECT_THROW(WriteClientFolder(tmp / "client", tmp / "client" / "www", RunKey().privateKeyPkcs8),
               PublishError);
  EXPECT_THROW(WriteClientFolder(tmp / "client", tmp.Path(), RunKey().privateKeyPkcs8),
               PublishError);
}

}  // namespace
}  // namespace morvane::publish
