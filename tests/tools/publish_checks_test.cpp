// What the publishing library refuses before it signs: an executable that is no launcher or
// names another version or key, a private key that the launchers' key does not verify or that
// is the TEST-ONLY one, links in a client folder; and the re-signing and pruning of a
// published folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integrity/freshness.h"
#include "integrity/integrity_check.h"
#include "integrity/signature.h"
#include "platform/base64.h"
#include "platform/file.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "tests/tools/pe_fixture.h"
#include "tools/publish/publish.h"

namespace morvane::publish {
namespace {

namespace fs = std::filesystem;

// Calls the publishing library directly and expects a PublishError for whatever must not be
// signed. One key pair is generated on first use and shared by all tests, so that the key named in
// a built image and the key that signs belong together. The tests of executables start from an
// image that passes and spoil one thing at a time; those of client folders publish into a
// temporary folder and look at what is left on disk.
const platform::EcdsaKeyPair& RunKey() {
  static const platform::EcdsaKeyPair key = platform::EcdsaP256GenerateKey();
  return key;
}

// The same text form in which the image's "PublicKey" string and the --public-key option carry a
// key.
std::string RunKeyText() { return platform::Base64Encode(RunKey().publicKeySpki); }

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  test::WriteFileText(path, std::string(bytes.begin(), bytes.end()));
}

PeFixture Launcher() {
  PeFixture f;
  f.publicKey = RunKeyText();
  return f;
}

TEST(PublishExecutable, ReadsTheFixedVersionAndTheBuiltInKey) {
  test::TempDir tmp;
  WriteBytes(tmp / "a.exe", MakePe(Launcher()));
  const LauncherExecutable facts = ReadLauncherExecutable(tmp / "a.exe");
  EXPECT_EQ(facts.version, "2.1.3.0");
  EXPECT_EQ(facts.publicKey, RunKeyText());

  PeFixture noKey;
  // The largest value a version part can hold. It must come out as 65535, not as a negative
  // number.
  noKey.versionMs = (65535U << 16) | 7U;
  noKey.versionLs = 0;
  WriteBytes(tmp / "b.exe", MakePe(noKey));
  EXPECT_EQ(ReadLauncherExecutable(tmp / "b.exe").version, "65535.7.0.0");
  // Reading an image without a key is no error; the missing key is refused later, by
  // CheckLauncherExecutable.
  EXPECT_FALSE(ReadLauncherExecutable(tmp / "b.exe").publicKey.has_value());
}

// Each case also names part of the message, so an image refused for a different reason than the
// intended one fails the test.
TEST(PublishExecutable, RefusesWhatIsNoLauncherImage) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* said;
  };
  PeFixture x86 = Launcher();
  x86.machine = 0x014C;
  PeFixture pe32 = Launcher();
  pe32.optionalMagic = 0x10B;
  PeFixture bare = Launcher();
  bare.versionResource = false;
  PeFixture cut = Launcher();
  // The section starts at 0x200 in the file, so the cut falls where the third resource directory
  // would begin, at 0x200 + 0x30.
  cut.truncateTo = 0x230;  // inside the resource tree
  std::vector<std::uint8_t> random(1000);
  // A fixed pattern and not real randomness, so a failure can be repeated. The first byte is 3,
  // not the 'M' an executable starts with.
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::vector<std::uint8_t> lyingOffset = MakePe(Launcher());
  // Together the two bytes turn the offset 0x40 into 0xFFF0, or 65520, far more than the image
  // holds.
  lyingOffset[0x3C] = 0xF0;  // the PE header "lies" past the end of the file
  lyingOffset[0x3D] = 0xFF;
  const Case cases[] = {
      {"random bytes", random, "not a Windows executable"},
      {"text", std::vector<std::uint8_t>{'M', 'Z', 'h', 'i'}, "not a Windows executable"},
      {"a 32-bit machine", MakePe(x86), "not a 64-bit (x86-64)"},
      {"a PE32 optional header", MakePe(pe32), "not a 64-bit (x86-64)"},
      {"no version resource", MakePe(bare), "no version resource"},
      {"cut in the resources", MakePe(cut), "run past the end"},
      {"a header offset past the end", lyingOffset, "not a Windows executable"},
  };
  test::TempDir tmp;
  for (const Case& c : cases) {
    WriteBytes(tmp / "x.exe", c.bytes);
    try {
      ReadLauncherExecutable(tmp / "x.exe");
      // A non-fatal failure, so the remaining cases still run.
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const PublishError& e) {
      EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

// Whatever a byte of the image is changed to, the reader answers or refuses; it never reads
// outside the image or loops.
TEST(PublishExecutable, EveryByteChangedIsReadOrRefused) {
  const std::vector<std::uint8_t> image = MakePe(Launcher());
  int refused = 0;
  for (std::size_t i = 0; i < image.size(); ++i) {
    for (const std::uint8_t value :
         {std::uint8_t{0x00}, std::uint8_t{0xFF}, static_cast<std::uint8_t>(image[i] ^ 0x80)}) {
      // Copied from the intact image each time, so exactly one position is touched per attempt.
      platform::Bytes changed(image.begin(), image.end());
      changed[i] = value;
      // Only PublishError is caught. Any other exception, such as one from a failed allocation,
      // ends the test as a failure.
      try {
        ReadLauncherImage(std::move(changed), "x.exe");
      } catch (const PublishError&) {
        ++refused;
      }
    }
  }
  // Guards the loop itself: if no change were ever refused, it would prove nothing.
  EXPECT_GT(refused, 0);
  // Tries the lengths 0, 7, 14 and so on. A shortened image must always be refused, since its
  // headers still describe the whole one.
  for (std::size_t size = 0; size < image.size(); size += 7) {
    EXPECT_THROW(ReadLauncherImage(platform::Bytes(image.begin(), image.begin() + size), "x.exe"),
                 PublishError)
        << size;
  }
}

// A version given by the caller must equal the one in the image, part for part; without one the
// image's own is returned.
TEST(PublishExecutable, TheVersionAndTheKeyMustBeTheExecutablesOwn) {
  test::TempDir tmp;
  WriteBytes(tmp / "a.exe", MakePe(Launcher()));
  const platform::ByteView key = RunKey().publicKeySpki;
  EXPECT_EQ(CheckLauncherExecutable(tmp / "a.exe", "2.1.3.0", key), "2.1.3.0");
  EXPECT_EQ(CheckLauncherExecutable(tmp / "a.exe", std::nullopt, key), "2.1.3.0");
  // 2.1.3 is older than 2.1.3.0 to the launcher: once installed it would fetch itself again.
  for (const char* version : {"2.1.4.0", "2.1.2.0", "2.1.3"}) {
    EXPECT_THROW(CheckLauncherExecutable(tmp / "a.exe", std::string(version), key), PublishError)
        << version;
  }
  // The version is fine here, so the refusal comes from the key alone.
  const platform::EcdsaKeyPair other = platform::EcdsaP256GenerateKey();
  EXPECT_THROW(CheckLauncherExecutable(tmp / "a.exe", std::nullopt, other.publicKeySpki),
               PublishError);
  PeFixture noKey;
  WriteBytes(tmp / "b.exe", MakePe(noKey));
  // An image that names no key cannot be matched to the expected one, and that counts as a
  // refusal.
  EXPECT_THROW(CheckLauncherExecutable(tmp / "b.exe", std::nullopt, key), PublishError);
}

// The last argument of CheckSigningKey lifts the ban on the test key and nothing else.
TEST(PublishKeys, TheSigningKeyMustBelongToTheExpectedOneAndNotBeTheTestKey) {
  const platform::EcdsaKeyPair other = platform::EcdsaP256GenerateKey();
  EXPECT_NO_THROW(CheckSigningKey(RunKey().privateKeyPkcs8, RunKey().publicKeySpki, false));
  EXPECT_THROW(CheckSigningKey(RunKey().privateKeyPkcs8, other.publicKeySpki, false), PublishError);

  const platform::Bytes testPrivate =
      ReadPrivateKeyFile(test::SourcePath("tests/fixtures/keys/private.pem"));
  EXPECT_THROW(CheckSigningKey(testPrivate, TestPublicKey(), false), PublishError);
  EXPECT_NO_THROW(CheckSigningKey(testPrivate, TestPublicKey(), true));
  // Allowing the test key does not waive the match: its public half still has to be the expected
  // key.
  EXPECT_THROW(CheckSigningKey(testPrivate, RunKey().publicKeySpki, true), PublishError);

  // The signing step verifies its own result under the expected key and throws instead of
  // returning a signature that launchers would reject.
  EXPECT_THROW(CheckedSignatureText(RunKey().privateKeyPkcs8, other.publicKeySpki,
                                    platform::AsBytes(std::string_view("x"))),
               PublishError);
}

TEST(PublishKeys, TheExpectedKeyComesFromTheOptionOrBesideThePrivateKey) {
  test::TempDir tmp;
  GenerateKeyFiles(tmp / "keys");
  const platform::Bytes beside = platform::ReadAllBytes(tmp / "keys" / "public.txt");
  // With no option given, the key is read from public.txt in the folder of the private key.
  EXPECT_EQ(platform::Base64Encode(ExpectedPublicKey(std::nullopt, tmp / "keys" / "private.pem")),
            platform::AsText(beside));
  // The option wins over the file, which still exists here and holds a different key. Surrounding
  // blanks and line breaks are ignored.
  EXPECT_EQ(ExpectedPublicKey(" " + RunKeyText() + "\n", tmp / "keys" / "private.pem"),
            RunKey().publicKeySpki);
  // With the file gone and no option, there is nothing to compare the signing key with, so the
  // call must fail and not go on unchecked.
  fs::remove(tmp / "keys" / "public.txt");
  EXPECT_THROW(ExpectedPublicKey(std::nullopt, tmp / "keys" / "private.pem"), PublishError);
  // The first is no Base64 at all; "AAAA" is valid Base64 and still no key, so decoding alone does
  // not suffice.
  const char* bad[] = {"not base64!", "AAAA", "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE"};
  for (const char* text : bad) {
    EXPECT_THROW(ExpectedPublicKey(std::string(text), tmp / "keys" / "private.pem"), PublishError)
        << text;
  }
}

// The rule is the larger of the previous serial plus one and the clock, or just the clock when
// there is no previous serial.
TEST(PublishSerial, NeverGoesDown) {
  constexpr integrity::UtcSeconds kNow = 1'700'000'000;
  EXPECT_EQ(NextSerialAfter(std::nullopt, kNow), kNow);
  EXPECT_EQ(NextSerialAfter(7, kNow), kNow) << "a folder behind the clock catches up with it";
  // The previous serial is 1700000050, ahead of the clock, so the result is 1700000051 and not the
  // lower current time.
  EXPECT_EQ(NextSerialAfter(kNow + 50, kNow), kNow + 51) << "a stray publish from the clock";
  // Adding one to the largest 64-bit value would overflow, so the function throws.
  EXPECT_THROW(NextSerialAfter(INT64_MAX, kNow), PublishError);
}

// All bad names must appear in a single error, so that a publisher can correct them in one go.
TEST(PublishClient, EveryBadNameIsReportedInOneRun) {
  if (test::kWindows) GTEST_SKIP() << "these names cannot exist on a Windows file system";
  test::TempDir tmp;
  // The bar separates the fields of a manifest line, Windows drops a trailing dot from a name, and
  // a backslash is a path separator there.
  for (const char* name : {"ok.txt", "a|b", "bin/readme.", "c\\d"}) {
    test::WriteFileText(tmp / "client" / name, "x");
  }
  try {
    ListClientFiles(tmp / "client");
    FAIL() << "accepted";
  } catch (const PublishError& e) {
    const std::string said = e.what();
    for (const char* name : {"'a|b'", "'bin/readme.'", "'c\\d'"}) {
      EXPECT_NE(said.find(name), std::string::npos) << name << " in " << said;
    }
    // The one good name must not be listed among the bad ones.
    EXPECT_EQ(said.find("ok.txt"), std::string::npos) << said;
  }
}

TEST(PublishClient, RefusesLinksToFilesLikeLinksToFolders) {
  test::TempDir tmp;
  test::WriteFileText(tmp / "client" / "ok.txt", "x");
  test::WriteFileText(tmp / "secret", "not for players");
  std::error_code ec;
  // The link points out of the client folder, so following it would publish a file that was never
  // put there.
  fs::create_symlink(tmp / "secret", tmp / "client" / "passwd", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  try {
    WriteClientFolder(tmp / "client", tmp / "out", RunKey().privateKeyPkcs8);
    FAIL() << "a link was published";
  } catch (const PublishError& e) {
    EXPECT_NE(std::string(e.what()).find("'passwd': links to files are not followed"),
              std::string::npos)
        << e.what();
  }
  // Neither the link's target nor a manifest may have been written, so the refusal leaves no
  // release behind.
  EXPECT_FALSE(fs::exists(tmp / "out" / "passwd"));
  EXPECT_FALSE(fs::exists(tmp / "out" / "manifest.bin"));
}

TEST(PublishClient, FilesNoLongerListedAreNamedAndPrunedOnRequest) {
  test::TempDir tmp;
  const fs::path client = tmp / "client";
  const fs::path out = tmp / "out";
  test::WriteFileText(client / "Morvane.exe", "game");
  test::WriteFileText(client / "packs" / "old" / "a.pak", "a");
  test::WriteFileText(client / "packs" / "b.pak", "b");
  WriteClientFolder(client, out, RunKey().privateKeyPkcs8);
  // These two files are put into the output folder by hand and are in no client list. Pruning must
  // not take them for leftovers.
  test::WriteFileText(out / "news.json", "{}");
  test::WriteFileText(out / "launcher" / "launcher.bin", "kept");

  fs::remove_all(client / "packs" / "old");
  // The second publish no longer lists a.pak but leaves the copy from the first one in place,
  // which makes it the stale file.
  const auto files = WriteClientFolder(client, out, RunKey().privateKeyPkcs8);
  ASSERT_EQ(files.size(), 2u);
  const std::vector<std::string> unlisted = UnlistedFiles(out, files);
  // The comparison is exact, so it also shows that the manifest, its signature, the news file and
  // the launcher folder are not reported.
  EXPECT_EQ(unlisted, std::vector<std::string>{"packs/old/a.pak"});
  RemoveUnlistedFiles(out, unlisted);
  EXPECT_FALSE(fs::exists(out / "packs" / "old")) << "the folder only that file filled";
  // Clearing empty folders stops at "packs", which still holds a listed file.
  EXPECT_TRUE(fs::exists(out / "packs" / "b.pak"));
  EXPECT_TRUE(fs::exists(out / "news.json"));
  EXPECT_TRUE(fs::exists(out / "launcher" / "launcher.bin"));
  EXPECT_TRUE(UnlistedFiles(out, files).empty());

  // A listed file spelt in another letter case on disk is the listed file, never a stale one.
  EXPECT_TRUE(
      UnlistedFiles(out, {ManifestFile{"MORVANE.EXE", 4, ""}, ManifestFile{"Packs/B.pak", 1, ""}})
          .empty());
}

// Compares the manifest and the file times before and after, then shows that a list is signed
// again only if the given key signed it as it stands.
TEST(PublishResign, SignsTheSameListAgainAndTouchesNoClientFile) {
  test::TempDir tmp;
  const fs::path client = tmp / "client";
  const fs::path out = tmp / "out";
  test::WriteFileText(client / "Morvane.exe", "game");
  test::WriteFileText(client / "bin" / "a.dll", "a");
  // The expiry is in seconds since 1970, so 86400 is the start of 2 January 1970. The library
  // takes such a past time as given.
  WriteClientFolder(client, out, RunKey().privateKeyPkcs8, ManifestStamp{41, 86400});
  const std::string before = test::ReadFileText(out / "manifest.bin");
  const auto stampOf = [](const fs::path& p) { return fs::last_write_time(p); };
  const auto exeTime = stampOf(out / "Morvane.exe");
  const auto dllTime = stampOf(out / "bin" / "a.dll");
  fs::remove_all(client);  // the client folder is not needed

  // 2 * 86400 is 172800 seconds, which appears below as 1970-01-03T00:00:00Z.
  const auto files = ResignClientFolder(out, RunKey().privateKeyPkcs8, RunKey().publicKeySpki,
                                        ManifestStamp{42, 2 * 86400});
  EXPECT_EQ(files.size(), 2u);
  const std::string after = test::ReadFileText(out / "manifest.bin");
  // From the first file line on, the old text must return byte for byte; only the stamp lines
  // above it are new.
  EXPECT_EQ(after, "MORVANE-MANIFEST-1\n@serial 42\n@expires 1970-01-03T00:00:00Z\n" +
                       before.substr(before.find("Morvane.exe|")));
  EXPECT_EQ(stampOf(out / "Morvane.exe"), exeTime);
  EXPECT_EQ(stampOf(out / "bin" / "a.dll"), dllTime);
  const auto signature =
      integrity::DecodeSignatureText(platform::ReadAllBytes(out / "manifest.sig"));
  ASSERT_TRUE(signature.has_value());
  // Verifies over the bytes now on disk, which proves that the signature file was renewed together
  // with the manifest.
  EXPECT_TRUE(
      integrity::VerifySignature(platform::AsBytes(after), *signature, RunKey().publicKeySpki));

  // Only what the key signed is signed again.
  const platform::EcdsaKeyPair other = platform::EcdsaP256GenerateKey();
  // This key pair is consistent in itself; it is refused because the signature in the folder was
  // not made with it.
  EXPECT_THROW(
      ResignClientFolder(out, other.privateKeyPkcs8, other.publicKeySpki, ManifestStamp{43, {}}),
      PublishError);
  // The old signature no longer covers the list once a line is added. Signing it again would vouch
  // for an entry that was never published.
  test::WriteFileText(out / "manifest.bin", after + "evil.dll|1|" + std::string(64, 'a') + "\n");
  EXPECT_THROW(ResignClientFolder(out, RunKey().privateKeyPkcs8, RunKey().publicKeySpki,
                                  ManifestStamp{43, {}}),
               PublishError);
  // The refused calls asked for serial 43, so its absence shows that the manifest was not
  // rewritten before the check failed.
  EXPECT_EQ(test::ReadFileText(out / "manifest.bin").find("@serial 43"), std::string::npos);
}

}  // namespace
}  // namespace morvane::publish
