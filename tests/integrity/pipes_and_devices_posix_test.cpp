// Listed paths that are neither a file nor a folder: a named pipe or a device would make a
// reader wait or read for ever; the check treats them as the file that is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "integrity/integrity_check.h"
#include "platform/errors.h"
#include "platform/sha256.h"
#include "tests/support/fifo_guard_posix.h"
#include "tests/support/test_support.h"
#include "tools/publish/publish.h"

namespace morvane::integrity {
namespace {

namespace fs = std::filesystem;

std::string HexOf(std::string_view content) {
  return platform::ToHex(platform::Sha256Of(platform::AsBytes(content)));
}

TEST(CheckIntegrity, AListedPipeOrDeviceIsAMissingFileAndNeverRead) {
  const auto key = platform::EcdsaP256GenerateKey();
  const std::string manifest =
      publish::ManifestText({{"a.txt", 5, HexOf("alpha")}, {"bin/b.dll", 5, HexOf("bravo")}});
  struct Row {
    const char* name;
    std::function<void(const fs::path& file)> make;  // puts the odd thing at bin/b.dll
  };
  const Row rows[] = {
      {"a named pipe", [](const fs::path& file) { test::MakeFifo(file); }},
      {"a link to a device", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir tmp;
    const fs::path client = tmp / "client";
    test::WriteFileText(client / "a.txt", "alpha");
    fs::create_directories(client / "bin");
    row.make(client / "bin" / "b.dll");
    test::WriteFileText(tmp / "manifest.bin", manifest);
    test::WriteFileText(tmp / "manifest.sig",
                        publish::SignatureText(key.privateKeyPkcs8, platform::AsBytes(manifest)));

    IntegrityResult result;
    EXPECT_TRUE(test::EndsWithoutWaitingOnFifos(
        [&] {
          result =
              CheckIntegrity(client, tmp / "manifest.bin", tmp / "manifest.sig", key.publicKeySpki);
        },
        {client / "bin" / "b.dll"}))
        << "the check waited on the pipe";
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "A protected file is missing: bin/b.dll");
    EXPECT_EQ(result.failure, IntegrityFailure::MissingFile);
  }
}

// A pipe as the manifest copy reads as empty at once, which no signature covers.
TEST(CheckIntegrity, AManifestCopyThatIsAPipeFailsWithoutWaiting) {
  test::TempDir tmp;
  test::MakeFifo(tmp / "manifest.bin");
  test::WriteFileText(tmp / "manifest.sig", "c2ln");
  IntegrityResult result;
  EXPECT_TRUE(test::EndsWithoutWaitingOnFifos(
      [&] { result = CheckIntegrity(tmp / "client", tmp / "manifest.bin", tmp / "manifest.sig"); },
      {tmp / "manifest.bin"}));
  EXPECT_EQ(result.failure, IntegrityFailure::BadSignature);
}

TEST(HashFile, APipeIsRefusedWithoutWaiting) {
  test::TempDir tmp;
  test::MakeFifo(tmp / "pipe");
  EXPECT_TRUE(test::EndsWithoutWaitingOnFifos(
      [&] { EXPECT_THROW(HashFile(tmp / "pipe"), platform::IoError); }, {tmp / "pipe"}));
  EXPECT_THROW(HashFile("/dev/zero"), platform::IoError) << "a device never ends";
}

}  // namespace
}  // namespace morvane::integrity
