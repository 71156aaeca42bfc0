// A listed path that is a named pipe or a link to a device: the run never reads it (a pipe
// would keep the plan waiting for a writer, a device would never end) and puts the listed file
// in its place.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/fifo_guard_posix.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"
#include "tests/support/time_limit.h"
#include "tests/updater/updater_test_support.h"
#include "updater/update_run.h"

namespace morvane::updater {
namespace {

namespace fs = std::filesystem;
using test_support::ManifestOf;
using test_support::ReleaseFile;
using test_support::SignatureOf;
using test_support::TestKey;

TEST(UpdateRunSpecialFiles, APipeOrDeviceOnAListedPathIsReplacedWithoutBeingRead) {
  const std::vector<ReleaseFile> release = {{"Morvane.exe", test::MakeBody(5000, 1)},
                                            {"bin/b.dll", test::MakeBody(3000, 2)}};
  test::TestServer server;
  const std::string manifest = ManifestOf(release);
  server.Serve("/srv/manifest.bin", manifest);
  server.Serve("/srv/manifest.sig", SignatureOf(manifest));
  for (const ReleaseFile& f : release) server.Serve("/srv/" + f.path, f.content);

  struct Row {
    const char* name;
    std::function<void(const fs::path& file)> make;
    bool onTheWay;  // placed at the folder "bin" instead of the file below it
  };
  const Row rows[] = {
      {"a named pipe", [](const fs::path& file) { test::MakeFifo(file); }, false},
      {"a link to a device", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
       false},
      {"a named pipe where a folder must be", [](const fs::path& file) { test::MakeFifo(file); },
       true},
  };
  // A run that fails here may leave the pipe in place; anything that reads it waits for ever.
  const test::TimeLimit limit(std::chrono::seconds(90), "a listed pipe or device");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir data;
    const fs::path client = data / "client";
    test_support::WriteFiles(client, {release[0]});
    const fs::path odd = row.onTheWay ? client / "bin" : client / "bin" / "b.dll";
    fs::create_directories(odd.parent_path());
    row.make(odd);

    RunOptions options;
    options.sleep = [](std::chrono::milliseconds) {};
    options.publicKey = TestKey().publicKeySpki;
    Result result;
    EXPECT_TRUE(test::EndsWithoutWaitingOnFifos(
        [&] { result = updater::Run(server.Url("/srv/"), data.Path(), client, {}, options); },
        {odd}))
        << "the run waited on the pipe";
    EXPECT_EQ(result.Message, "Updated.");
    const fs::path listed = client / "bin" / "b.dll";
    // Read only what is now a regular file: a pipe left behind would never answer.
    if (!fs::is_regular_file(fs::symlink_status(listed))) {
      ADD_FAILURE() << "no regular file at bin/b.dll";
      continue;
    }
    EXPECT_EQ(test::ReadFileText(listed), release[1].content);
  }
}

}  // namespace
}  // namespace morvane::updater
