// A client file whose name differs from its manifest path only in letter case, in every script:
// where the file system opens it under the listed spelling (Windows) it is the listed file,
// neither downloaded again nor refused; where it is a second file beside the listed one (Linux,
// or a volume whose case table differs from ours) the update removes it as unlisted. Either way
// a successful update is followed by a passing check, and a second update changes nothing.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "integrity/integrity_check.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"
#include "tests/updater/updater_test_support.h"
#include "updater/update_run.h"

namespace morvane::updater {
namespace {

using test_support::ReleaseFile;

std::string PercentEncoded(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80 && (std::isalnum(b) != 0 || c == '/' || c == '.' || c == '-' || c == '_')) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

TEST(LetterCase, AFileNamedInAnotherCaseIsTheListedFileInEveryScript) {
  struct Case {
    const char* script;
    const char* listed;
    const char* onDisk;
  } cases[] = {
      {"Cyrillic (Ukrainian ghe)", "\xD2\x90.txt", "\xD2\x91.txt"},               // Ґ ґ
      {"Latin Extended Additional", "\xE1\xBA\xA0/x.bin", "\xE1\xBA\xA1/X.BIN"},  // Ạ ạ
      {"fullwidth", "\xEF\xBC\xA1.dat", "\xEF\xBD\x81.dat"},                      // Ａ ａ
      {"Armenian", "\xD4\xB1\xD5\xA2.txt", "\xD5\xA1\xD4\xB2.txt"},               // Աբ աԲ
      {"Georgian", "\xE1\xB2\x90.txt", "\xE1\x83\x90.txt"},                       // Ა ა
      {"Cherokee", "\xE1\x8E\xA0.txt", "\xEA\xAD\xB0.txt"},                       // Ꭰ ꭰ
      {"Greek final sigma", "\xCE\xA3\xCE\xA3.txt", "\xCF\x83\xCF\x82.txt"},      // ΣΣ σς
      {"final sigma alone", "\xCE\xA3x5.txt", "\xCF\x82x5.txt"},                  // Σ ς
      {"ASCII", "Maps/World.PAK", "maps/world.pak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const test::TempDir data;
    const auto client = data / "client";
    const std::vector<ReleaseFile> files = {{"Morvane.exe", "game"}, {c.listed, "content"}};
    test::TestServer server;
    const std::string manifest = test_support::ManifestOf(files);
    server.Serve("/srv/manifest.bin", manifest);
    server.Serve("/srv/manifest.sig", test_support::SignatureOf(manifest));
    for (const ReleaseFile& f : files) {
      server.Serve("/srv/" + PercentEncoded(f.path), f.content);
    }
    test_support::WriteFiles(client, {{"Morvane.exe", "game"}, {c.onDisk, "content"}});
    const auto onDisk = integrity::ClientFilePath(client, c.onDisk);
    std::error_code ec;
    // On a file system that ignores letter case, the listed name opens the file on disk.
    const bool sameFile = std::filesystem::exists(integrity::ClientFilePath(client, c.listed), ec);

    test_support::RecordingSleeper sleeper;
    RunOptions options;
    options.publicKey = test_support::TestKey().publicKeySpki;
    options.sleep = sleeper.AsSleeper();
    const auto update = [&] {
      return updater::Run(
          server.Url("/srv/"), data.Path(), client, [](const std::string&, double) {}, options);
    };
    const auto check = [&] {
      return integrity::CheckIntegrity(client, data / "manifest.bin", data / "manifest.sig",
                                       test_support::TestKey().publicKeySpki);
    };
    const Result result = update();
    ASSERT_TRUE(result.Ok) << result.Message;
    const integrity::IntegrityResult checked = check();
    EXPECT_TRUE(checked.success) << checked.message;
    EXPECT_EQ(test::ReadFileText(integrity::ClientFilePath(client, c.listed)), "content");
    if (sameFile) {
      EXPECT_FALSE(result.Updated) << result.Message;
      EXPECT_EQ(server.RequestCount("/srv/" + PercentEncoded(c.listed)), 0);
      EXPECT_TRUE(std::filesystem::exists(onDisk, ec)) << "deleted as unlisted";
    } else {
      EXPECT_TRUE(result.Updated) << result.Message;
      EXPECT_FALSE(std::filesystem::exists(onDisk, ec)) << "a second file kept as listed";
    }
    // The repair that follows finds nothing to do, and the check still passes.
    const Result again = update();
    EXPECT_TRUE(again.Ok) << again.Message;
    EXPECT_FALSE(again.Updated) << again.Message;
    EXPECT_TRUE(check().success);
  }
}

}  // namespace
}  // namespace morvane::updater
