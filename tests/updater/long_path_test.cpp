// A release with a file whose full path in the client folder is longer than Windows' plain-name
// limit (MAX_PATH): the update downloads it, the check that follows passes, a changed copy is
// repaired and an unlisted file beside it is removed, as for any short path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "integrity/integrity_check.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"
#include "tests/updater/updater_test_support.h"
#include "updater/update_run.h"

namespace morvane::updater {
namespace {

using test_support::ReleaseFile;

std::string DeepFolder() {
  std::string folder;
  for (char c = 'a'; c < 'f'; ++c) {
    folder += std::string(60, c) + "/";
  }
  return folder;
}

std::string ReadText(const std::filesystem::path& path) {
  const platform::Bytes bytes = platform::ReadAllBytes(path);
  return {bytes.begin(), bytes.end()};
}

void WriteText(const std::filesystem::path& path, std::string_view text) {
  platform::CreateFolders(path.parent_path());
  platform::File file = platform::File::CreateWrite(path, platform::CreateMode::Truncate);
  file.Write(platform::AsBytes(text));
  file.Close();
}

TEST(LongPaths, UpdateThenCheckReachFilesPastThePlainNameLimit) {
  const test::TempDir data;
  const auto client = data / "client";
  const std::string deep = DeepFolder() + "data.pak";
  const std::vector<ReleaseFile> files = {{"Morvane.exe", "game"}, {deep, "deep content"}};
  test::TestServer server;
  const std::string manifest = test_support::ManifestOf(files);
  server.Serve("/srv/manifest.bin", manifest);
  server.Serve("/srv/manifest.sig", test_support::SignatureOf(manifest));
  for (const ReleaseFile& f : files) {
    server.Serve("/srv/" + f.path, f.content);
  }
  const auto deepPath = integrity::ClientFilePath(client, deep);
  ASSERT_GT(platform::PathToUtf8(deepPath).size(), 300U);

  RunOptions options;
  options.publicKey = test_support::TestKey().publicKeySpki;
  test_support::RecordingSleeper sleeper;
  options.sleep = sleeper.AsSleeper();
  const auto update = [&] {
    return updater::Run(
        server.Url("/srv/"), data.Path(), client, [](const std::string&, double) {}, options);
  };
  const auto check = [&] {
    return integrity::CheckIntegrity(client, data / "manifest.bin", data / "manifest.sig",
                                     test_support::TestKey().publicKeySpki);
  };

  const Result installed = update();
  ASSERT_TRUE(installed.Ok) << installed.Message;
  EXPECT_EQ(ReadText(deepPath), "deep content");
  const integrity::IntegrityResult checked = check();
  EXPECT_TRUE(checked.success) << checked.message;

  // A changed copy fails the check and is repaired; an unlisted file beside it goes.
  WriteText(deepPath, "changed content");
  const auto unlisted = deepPath.parent_path() / "unlisted.bin";
  WriteText(unlisted, "x");
  EXPECT_FALSE(check().success);
  const Result repaired = update();
  ASSERT_TRUE(repaired.Ok) << repaired.Message;
  EXPECT_TRUE(repaired.Updated);
  EXPECT_EQ(ReadText(deepPath), "deep content");
  std::error_code ec;
  EXPECT_EQ(platform::KindOf(unlisted, platform::LinkAtEnd::Refuse, ec),
            platform::EntryKind::Missing);
  EXPECT_TRUE(check().success);

  const Result again = update();
  EXPECT_TRUE(again.Ok) << again.Message;
  EXPECT_FALSE(again.Updated) << again.Message;
}

}  // namespace
}  // namespace morvane::updater
