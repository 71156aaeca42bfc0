// The local integrity check over small client folders. Every manifest and signature is made
// with the publishing library, signed with a key made for this run (or the committed test key
// for the built-in key), so the check meets the same files an operator would publish.
#include "integrity/integrity_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "morvane/build_config.h"
#include "platform/ecdsa.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "tools/publish/publish.h"

namespace morvane::integrity {
namespace {

namespace fs = std::filesystem;

// Makes the key pair on the first call and returns the same one for the rest of the run. Signing
// and checking both go through it, so a fresh pair on each call would make the valid signatures
// fail.
const platform::EcdsaKeyPair& RunKey() {
  static const platform::EcdsaKeyPair key = platform::EcdsaP256GenerateKey();
  return key;
}

// Gives the SHA-256 of the content as lower-case hex, worked out in memory. That makes it an
// independent value to compare with HashFile, which reads from disk.
std::string HexOf(std::string_view content) {
  return platform::ToHex(platform::Sha256Of(platform::AsBytes(content)));
}

using Files = std::map<std::string, std::string>;  // relative path -> content; "x/" is a folder

// Builds the client folder on disk. A key ending in "/" becomes a folder and its content is
// ignored, so "a.txt/" puts a folder where a file is expected. Parent folders of plain files are
// left to WriteFileText.
void MakeFiles(const fs::path& root, const Files& files) {
  fs::create_directories(root);
  for (const auto& [path, content] : files) {
    if (!path.empty() && path.back() == '/') {
      fs::create_directories(root / platform::PathFromUtf8(path));
    } else {
      test::WriteFileText(root / platform::PathFromUtf8(path), content);
    }
  }
}

// The manifest an operator would publish for `listed` (each path with the digest and size of
// its content), in the given order.
std::string ManifestFor(const std::vector<std::pair<std::string, std::string>>& listed) {
  // Size and digest both come from the content passed in, so an entry fits the client only if
  // MakeFiles was given the same content. The parameter is a vector and not a Files map because a
  // map would sort the paths, and the check reports failures in manifest order.
  std::vector<publish::ManifestFile> files;
  for (const auto& [path, content] : listed) {
    files.push_back({path, static_cast<std::int64_t>(content.size()), HexOf(content)});
  }
  return publish::ManifestText(files);
}

std::string Upper(std::string s) {
  // The unsigned char parameter is needed because toupper is undefined for negative values, which
  // a plain char can hold.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// Changes the first match only and returns the text as it was when there is none. A case that
// relies on it must therefore name text that really occurs, or it tests the unchanged manifest.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  const auto at = s.find(from);
  if (at != std::string::npos) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// The length matters: five bytes give the "a.txt|5|" that a case below searches for and replaces.
// A new length here needs a new search text there.
const std::string kA = "alpha";
const std::string kB = "bravo bravo";
// The expected message is this text, the forbidden name and kLoose2. The name is in the check's
// own spelling and not the one on disk: a folder "MoDs" is reported as "mods".
const std::string kLoose1 = "Disallowed loose content in the client: '";
const std::string kLoose2 =
    "'.\nThe client can only run from the encrypted data.zip.\nDelete that file/folder and start "
    "again.";
const std::string kNotFinished =
    "The update did not finish, so the client is not verified yet.\n"
    "If it keeps failing, TEMPORARILY disable your antivirus (or add the launcher\n"
    "and its folder as an exception): some antivirus products cut large downloads.\n"
    "Do NOT delete any folder and do NOT copy files by hand.";

// How the stored signature or manifest departs from a correctly signed pair. Missing is handled by
// not writing the signature file, so it needs no branch in the switch below.
enum class Sig { Valid, Missing, WithBomAndCrLf, NotBase64, OverOtherBytes };

// One row of the table: the files on disk, the manifest, how the pair is damaged, and the result
// expected.
struct Case {
  const char* name;
  Files client;
  std::string manifest;  // signed as it stands, unless `sig` says otherwise
  Sig sig;
  IntegrityFailure failure;
  std::string message;
  // Stands last and has a default so that rows can leave it out; only the case with no manifest
  // copy sets it to false.
  bool writeManifest = true;
};

// Built when the program starts, from kA and kB, so it must stay below them: objects in one file
// are initialised from top to bottom. It lists a.txt before bin/b.dll, an order that some cases
// depend on.
const std::string kGoodManifest = ManifestFor({{"a.txt", kA}, {"bin/b.dll", kB}});
const Files kGoodClient = {{"a.txt", kA}, {"bin/b.dll", kB}};

// Works on a copy, so kGoodClient stays intact for the other rows. An existing path has its
// content replaced, which is how a row turns "alpha" in a.txt into "alphA".
Files With(Files files, const Files& more) {
  for (const auto& [k, v] : more) {
    files[k] = v;
  }
  return files;
}
// Removes the exact key from a copy. A path that is not there changes nothing, so a misspelt one
// would leave the client complete.
Files Without(Files files, const std::string& path) {
  files.erase(path);
  return files;
}

const IntegrityFailure kOk = IntegrityFailure::None;

// Walks the check step by step; rows with two faults fix which one is reported. With a.txt changed
// and bin/b.dll gone, the answer is the modified a.txt because it is listed first. With a.txt gone
// and extra.txt added, the missing file wins, since listed files are checked before unlisted ones.
TEST(CheckIntegrity, StepsAndMessages) {
  const Case cases[] = {
      {"a complete client", kGoodClient, kGoodManifest, Sig::Valid, kOk, "Integrity verified."},

      // Step 1: loose content, before anything else is looked at.
      {"a folder named mods in another letter case", With(kGoodClient, {{"MoDs/", ""}}),
       kGoodManifest, Sig::Valid, IntegrityFailure::LooseContent, kLoose1 + "mods" + kLoose2},
      {"a plain file named data", With(kGoodClient, {{"data", "x"}}), kGoodManifest, Sig::Valid,
       IntegrityFailure::LooseContent, kLoose1 + "data" + kLoose2},
      {"the names are tested in their order",
       With(kGoodClient, {{"layouts/", ""}, {"Init.lua", ""}}), kGoodManifest, Sig::Valid,
       IntegrityFailure::LooseContent, kLoose1 + "init.lua" + kLoose2},
      {"loose content wins over a missing signature", With(kGoodClient, {{"modules/", ""}}),
       kGoodManifest, Sig::Missing, IntegrityFailure::LooseContent, kLoose1 + "modules" + kLoose2},
      {"a forbidden name deeper down is judged as a file only",
       With(kGoodClient, {{"bin/mods/x.lua", "y"}}),
       ManifestFor({{"a.txt", kA}, {"bin/b.dll", kB}, {"bin/mods/x.lua", "y"}}), Sig::Valid, kOk,
       "Integrity verified."},

      // Step 2: the stored copies.
      {"the signature copy is missing", kGoodClient, kGoodManifest, Sig::Missing,
       IntegrityFailure::NotFinished, kNotFinished},
      {"the manifest copy is missing", kGoodClient, kGoodManifest, Sig::Valid,
       IntegrityFailure::NotFinished, kNotFinished, false},

      // Steps 4 and 5: the signature.
      {"a signature with a byte-order mark and a CR LF", kGoodClient, kGoodManifest,
       Sig::WithBomAndCrLf, kOk, "Integrity verified."},
      {"a signature that is not Base64", kGoodClient, kGoodManifest, Sig::NotBase64,
       IntegrityFailure::CorruptSignature, "Corrupt integrity signature."},
      {"a manifest changed after signing", kGoodClient, kGoodManifest, Sig::OverOtherBytes,
       IntegrityFailure::BadSignature,
       "The manifest signature is NOT valid. Files have been tampered with."},

      // Step 6: the format, checked only once the signature holds.
      {"a signed manifest without the magic line", kGoodClient, "MORVANE-MANIFEST-2\na.txt|5|x\n",
       Sig::Valid, IntegrityFailure::UnknownFormat, "Manifest with unknown format."},
      {"a signed manifest behind a byte-order mark", kGoodClient, "\xEF\xBB\xBF" + kGoodManifest,
       Sig::Valid, IntegrityFailure::UnknownFormat, "Manifest with unknown format."},
      {"a signed manifest with the magic line only", kGoodClient, "MORVANE-MANIFEST-1\n",
       Sig::Valid, IntegrityFailure::EmptyManifest, "Empty manifest."},

      // Step 7: listed files, in manifest order.
      {"a listed file is missing", Without(kGoodClient, "bin/b.dll"), kGoodManifest, Sig::Valid,
       IntegrityFailure::MissingFile, "A protected file is missing: bin/b.dll"},
      {"the path is reported as the manifest writes it", kGoodClient,
       ManifestFor({{"bin/b.dll", kB}, {"gone/Z.pak", ""}, {"a.txt", kA}}), Sig::Valid,
       IntegrityFailure::MissingFile, "A protected file is missing: gone/Z.pak"},
      {"a folder where a listed file should be",
       With(Without(kGoodClient, "a.txt"), {{"a.txt/", ""}}), kGoodManifest, Sig::Valid,
       IntegrityFailure::MissingFile, "A protected file is missing: a.txt"},
      {"a listed file with other content", With(kGoodClient, {{"a.txt", "alphA"}}), kGoodManifest,
       Sig::Valid, IntegrityFailure::ModifiedFile, "Modified/corrupt file: a.txt"},
      {"the first listed file that fails is reported",
       With(Without(kGoodClient, "bin/b.dll"), {{"a.txt", "!"}}), kGoodManifest, Sig::Valid,
       IntegrityFailure::ModifiedFile, "Modified/corrupt file: a.txt"},
      {"an empty listed hash never matches", kGoodClient, "MORVANE-MANIFEST-1\na.txt|5|\n",
       Sig::Valid, IntegrityFailure::ModifiedFile, "Modified/corrupt file: a.txt"},
      {"the listed size is not compared", kGoodClient,
       Replace(kGoodManifest, "a.txt|5|", "a.txt|999|"), Sig::Valid, kOk, "Integrity verified."},
      {"an upper-case digest matches", kGoodClient,
       Replace(kGoodManifest, HexOf(kA), Upper(HexOf(kA))), Sig::Valid, kOk, "Integrity verified."},
      {"a listed file below setup must exist", kGoodClient,
       ManifestFor({{"a.txt", kA}, {"bin/b.dll", kB}, {"setup/run.exe", "r"}}), Sig::Valid,
       IntegrityFailure::MissingFile, "A protected file is missing: setup/run.exe"},
      {"a missing file is reported before an unlisted one",
       With(Without(kGoodClient, "a.txt"), {{"extra.txt", ""}}), kGoodManifest, Sig::Valid,
       IntegrityFailure::MissingFile, "A protected file is missing: a.txt"},

      // Step 8: unlisted files.
      {"an unlisted text file at the top", With(kGoodClient, {{"notes.txt", "n"}}), kGoodManifest,
       Sig::Valid, IntegrityFailure::UnauthorizedFile,
       "Unauthorized file detected in the client: notes.txt"},
      {"an unlisted file deeper down, in its own letter case",
       With(kGoodClient, {{"bin/Sub/Hook.DLL", "h"}}), kGoodManifest, Sig::Valid,
       IntegrityFailure::UnauthorizedFile,
       "Unauthorized file detected in the client: bin/Sub/Hook.DLL"},
      {"logs, setup and records are tolerated",
       With(kGoodClient, {{"bin/deep/game.LOG", "l"},
                          {"SeTuP/installer.exe", "i"},
                          {"records/2024/replay.bin", "r"},
                          {"x.log", ""}}),
       kGoodManifest, Sig::Valid, kOk, "Integrity verified."},
      {"a leftover download of a listed file is tolerated",
       With(kGoodClient, {{"bin/b.dll.MRVTMP", "part"}}), kGoodManifest, Sig::Valid, kOk,
       "Integrity verified."},
      {"the same suffix on an unlisted path is not",
       With(kGoodClient, {{"bin/c.dll.mrvtmp", "part"}}), kGoodManifest, Sig::Valid,
       IntegrityFailure::UnauthorizedFile,
       "Unauthorized file detected in the client: bin/c.dll.mrvtmp"},
      {"a tolerated name below the top is not tolerated",
       With(kGoodClient, {{"bin/setup/x.exe", "x"}}), kGoodManifest, Sig::Valid,
       IntegrityFailure::UnauthorizedFile,
       "Unauthorized file detected in the client: bin/setup/x.exe"},
      {"empty folders are never reported", With(kGoodClient, {{"empty/", ""}, {"bin/also/", ""}}),
       kGoodManifest, Sig::Valid, kOk, "Integrity verified."},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so nothing left by one row can show up as an unlisted file in
    // the next.
    test::TempDir tmp;
    const fs::path client = tmp / "client";
    // The manifest and signature lie beside the client folder, not in it. Inside, they would be
    // unlisted files themselves and the complete client would fail.
    const fs::path manifestPath = tmp / "manifest.bin";
    const fs::path signaturePath = tmp / "manifest.sig";
    MakeFiles(client, c.client);

    // Signs the manifest as the row gives it, before the switch changes anything. This order is
    // what makes OverOtherBytes a mismatch: the signature covers the first text and the file holds
    // the second.
    std::string signature =
        publish::SignatureText(RunKey().privateKeyPkcs8, platform::AsBytes(c.manifest));
    std::string manifest = c.manifest;
    switch (c.sig) {
      case Sig::WithBomAndCrLf:
        // A byte-order mark and a line end are what a text editor may add. They must be dropped
        // before the Base64 is decoded, so this signature still counts as valid.
        signature = "\xEF\xBB\xBF" + signature + "\r\n";
        break;
      case Sig::NotBase64:
        // "!" is outside the Base64 alphabet. It goes in the middle so that trimming the ends of
        // the text cannot remove it.
        signature.insert(signature.size() / 2, "!");
        break;
      case Sig::OverOtherBytes:
        // Adds a single carriage return, at the end of the magic line, since Replace changes only
        // the first match. The signature covers bytes and not meaning, so even a changed line end
        // must be refused.
        manifest = Replace(manifest, "\n", "\r\n");
        break;
      default:
        break;
    }
    if (c.writeManifest) {
      test::WriteFileText(manifestPath, manifest);
    }
    if (c.sig != Sig::Missing) {
      test::WriteFileText(signaturePath, signature);
    }

    // Passes this run's public key explicitly. The call without a fourth argument, used further
    // down, checks against the built-in key, which did not sign these files.
    const IntegrityResult result =
        CheckIntegrity(client, manifestPath, signaturePath, RunKey().publicKeySpki);
    EXPECT_EQ(result.message, c.message);
    // The success flag and the failure kind must agree: success goes with None and with no other
    // kind in this table.
    EXPECT_EQ(result.success, c.failure == kOk);
    EXPECT_EQ(result.failure, c.failure);
    // Only a missing file is named apart from the message, as the manifest writes its path.
    const std::string missingPrefix = "A protected file is missing: ";
    // Cuts the path out of the expected message, so "A protected file is missing: a.txt" gives
    // "a.txt". The cut is made only for missing files: the prefix has 29 characters, and substr
    // would throw on a shorter message such as "Integrity verified."
    EXPECT_EQ(result.failingPath, c.failure == IntegrityFailure::MissingFile
                                      ? c.message.substr(missingPrefix.size())
                                      : "");
    // The player reads the same in English, and a Spanish sentence naming the same file.
    EXPECT_EQ(PlayerMessage(result, false), c.message);
    const std::string spanish = PlayerMessage(result, true);
    EXPECT_NE(spanish, c.message);
    // An empty subject is found at position 0, so this line tells something only for results that
    // name one.
    EXPECT_NE(spanish.find(result.subject), std::string::npos) << spanish;
  }
}

// Uses results built by hand, with no files involved. The first two have an empty English message,
// so the Spanish sentence has to come from the failure kind and the subject, not from translating
// the message.
TEST(CheckIntegrity, PlayerMessagesInSpanish) {
  IntegrityResult missing{false, "", IntegrityFailure::MissingFile};
  missing.subject = "bin/b.dll";
  EXPECT_EQ(PlayerMessage(missing, true), "Falta un archivo protegido: bin/b.dll");
  // A name that looks like a hole is put in as it is.
  IntegrityResult unlisted{false, "", IntegrityFailure::UnauthorizedFile};
  // A file name may contain braces. Once put into the sentence it must not be searched again for
  // places to fill, or this name would come out altered.
  unlisted.subject = "{1}.txt";
  EXPECT_EQ(PlayerMessage(unlisted, true), "Archivo no autorizado en el cliente: {1}.txt");
  // This result and the next both carry the kind None, so the kind alone cannot choose the
  // sentence: the successful one is translated, the failed one keeps its own text.
  EXPECT_EQ(PlayerMessage({true, "Integrity verified.", IntegrityFailure::None}, true),
            "Integridad verificada.");
  // A failure of no kind (the caller's own) keeps its message.
  EXPECT_EQ(PlayerMessage({false, "Could not read.", IntegrityFailure::None}, true),
            "Could not read.");
}

// Calls the check without a key argument, which makes it use the key compiled into the build. One
// signature comes from the committed test key and one from this run's key, over the same client
// and manifest.
TEST(CheckIntegrity, BuiltInKeyAcceptsWhatTheTestKeySigned) {
  const platform::Bytes testKey =
      publish::ReadPrivateKeyFile(test::SourcePath("tests/fixtures/keys/private.pem"));
  const std::string testPublic =
      test::ReadFileText(test::SourcePath("tests/fixtures/keys/public.txt"));
  test::TempDir tmp;
  MakeFiles(tmp / "client", kGoodClient);
  test::WriteFileText(tmp / "manifest.bin", kGoodManifest);
  test::WriteFileText(tmp / "manifest.sig",
                      publish::SignatureText(testKey, platform::AsBytes(kGoodManifest)));
  // A build may be configured with another public key, and then the test key's signature proves
  // nothing, so this half is skipped. The refusal below is tested in any build.
  if (std::string(MORVANE_PUBLIC_KEY) == testPublic) {
    EXPECT_TRUE(CheckIntegrity(tmp / "client", tmp / "manifest.bin", tmp / "manifest.sig").success);
  }
  // A key this run made is not the built-in one.
  test::WriteFileText(
      tmp / "manifest.sig",
      publish::SignatureText(RunKey().privateKeyPkcs8, platform::AsBytes(kGoodManifest)));
  // Only the signature file was replaced since the check above. The client and manifest still
  // match, so the refusal can come only from the key.
  EXPECT_EQ(CheckIntegrity(tmp / "client", tmp / "manifest.bin", tmp / "manifest.sig").failure,
            IntegrityFailure::BadSignature);
}

// Sets up a signed, complete client in a temporary folder for the tests below.
struct SignedClient {
  // Must be declared before client, because members are initialised in declaration order and
  // client's initialiser reads tmp.
  test::TempDir tmp;
  fs::path client = tmp / "client";
  SignedClient(const Files& files, const std::string& manifest) {
    MakeFiles(client, files);
    test::WriteFileText(tmp / "manifest.bin", manifest);
    test::WriteFileText(tmp / "manifest.sig", publish::SignatureText(RunKey().privateKeyPkcs8,
                                                                     platform::AsBytes(manifest)));
  }
  // Runs the check on the files as they are at the time of the call, so a test can open one of
  // them first. An exception passes through to the caller.
  IntegrityResult Check() const {
    return CheckIntegrity(client, tmp / "manifest.bin", tmp / "manifest.sig",
                          RunKey().publicKeySpki);
  }
};

TEST(CheckIntegrity, ListedFilesHeldOpenForReadingStillCheck) {
  SignedClient fixture(kGoodClient, kGoodManifest);
  // Must stay in scope while Check runs, or nothing would be holding the file. Sharing for reading
  // lets the check open a.txt a second time, as when another program is reading it.
  platform::File held =
      platform::File::OpenRead(fixture.client / "a.txt", platform::FileShare::Read);
  EXPECT_TRUE(fixture.Check().success);
}

// A listed file that exists but is locked is neither missing nor modified. The check throws
// instead of returning a result, so a caller has to handle IoError as well as the failure kinds.
TEST(CheckIntegrity, AListedFileThatCannotBeOpenedIsAnError) {
  if (!test::kWindows) {
    GTEST_SKIP() << "Linux has no sharing modes that keep a reader out";
  }
  SignedClient fixture(kGoodClient, kGoodManifest);
  // Allows no sharing at all, so on Windows the check's own attempt to open bin/b.dll is refused
  // while this object lives.
  platform::File held =
      platform::File::OpenRead(fixture.client / "bin" / "b.dll", platform::FileShare::None);
  EXPECT_THROW(fixture.Check(), platform::IoError);
}

TEST(CheckIntegrity, AFileListedOnlyInAnotherLetterCaseIsUnauthorizedWhereCaseCounts) {
  if (test::kWindows) {
    GTEST_SKIP() << "Windows file systems cannot hold both spellings";
  }
  // Beside the listed, verified "a.txt", a case-sensitive file system can hold an "A.TXT" that
  // nothing ever hashed; the manifest's case-insensitive match must not wave it through.
  SignedClient fixture(With(kGoodClient, {{"A.TXT", "payload"}}), kGoodManifest);
  const IntegrityResult result = fixture.Check();
  // All the listed files are present and intact here, so step 7 passes and the extra file is
  // caught in step 8. It is named in the spelling found on disk, not the manifest's "a.txt".
  EXPECT_EQ(result.message, "Unauthorized file detected in the client: A.TXT");
}

TEST(CheckIntegrity, AListedPathMatchesTheFileInAnyLetterCaseOnWindows) {
  if (!test::kWindows) {
    GTEST_SKIP() << "Linux file systems tell letter case apart";
  }
  // The disk holds "Bin/B.DLL" and the manifest lists "bin/b.dll". Both directions have to match:
  // the listed path must find the file, and the file found on disk must count as listed.
  SignedClient fixture({{"Bin/B.DLL", kB}, {"a.txt", kA}}, kGoodManifest);
  EXPECT_EQ(fixture.Check().message, "Integrity verified.");
}

// Compares HashFile with fixed digests for the empty file and for "abc", and with the in-memory
// digest for a large file, which covers reading in several pieces.
TEST(HashFile, DigestsOfWholeFiles) {
  test::TempDir tmp;
  // 3145745 bytes: the 17 beyond 3 MiB leave a short last read, where a mistake in the byte count
  // would change the digest.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) {
    // Fills the file with changing bytes instead of one repeated value. The shift makes the
    // sequence skip now and then: index 42 gives 42 and index 43 gives 44. The cast keeps the low
    // byte.
    big[i] = static_cast<char>((i * 131) >> 7);
  }
  const std::pair<std::string, std::string> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {big, HexOf(big)},  // more than one read buffer, not a whole number of them
  };
  for (const auto& [content, digest] : cases) {
    test::WriteFileText(tmp / "f.bin", content);
    // The comparison is exact, so HashFile has to return lower-case hex. An upper-case digest in a
    // manifest is accepted by the check, not by this function.
    EXPECT_EQ(HashFile(tmp / "f.bin"), digest) << content.size() << " bytes";
  }
  // A missing file throws here and does not give an empty digest. CheckIntegrity, by contrast,
  // reports a missing listed file as a result.
  EXPECT_THROW(HashFile(tmp / "missing.bin"), platform::IoError);
}

}  // namespace
}  // namespace morvane::integrity
