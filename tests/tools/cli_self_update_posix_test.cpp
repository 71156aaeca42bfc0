// The command-line self-update on Linux against the in-process test server: the program swapped
// in can be started, and what the command prints says what happened to EXE.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "morvane/build_config.h"
#include "platform/base64.h"
#include "platform/ecdsa.h"
#include "platform/sha256.h"
#include "tests/support/run_tool_posix.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"
#include "tools/publish/publish.h"

namespace morvane::cli {
namespace {

namespace fs = std::filesystem;

const platform::EcdsaKeyPair& Key() {
  static const platform::EcdsaKeyPair key = platform::EcdsaP256GenerateKey();
  return key;
}

void ServeRelease(test::TestServer& server, const std::string& version, const std::string& exe) {
  const std::string manifest =
      publish::LauncherManifestText(version, static_cast<std::int64_t>(exe.size()),
                                    platform::ToHex(platform::Sha256Of(platform::AsBytes(exe))));
  server.Serve("/launcher/launcher.bin", manifest);
  server.Serve("/launcher/launcher.sig",
               publish::SignatureText(Key().privateKeyPkcs8, platform::AsBytes(manifest)));
  server.Serve("/launcher/MorvaneLauncher.exe", exe);
}

TEST(CliSelfUpdate, SaysWhetherEXEWasReplacedAndStarted) {
  struct Row {
    const char* name;
    fs::perms oldMode;
    std::string version;
    std::string newProgram;  // "{marker}" stands for the file the new program writes
    std::string printed;
    int code;
    bool runs;
  };
  const fs::perms runnable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  const std::string script = "#!/bin/sh\necho \"$@\" > '{marker}'\n";
  const std::vector<Row> rows = {
      {"a newer release", runnable, "9.0.0", script, "replaced\n", 0, true},
      // The old file had lost its run bit: the new one can be started all the same.
      {"an old file without its run bit", readOnly, "9.0.0", script, "replaced\n", 0, true},
      // In place, but no program this system can start: still a replacement.
      {"a new file that cannot be started", runnable, "9.0.0", "MZ not a program here",
       "replaced, not started\n", 0, false},
      {"no newer release", runnable, "1.0", script, "not replaced\n", 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const test::TempDir dir;
    const fs::path exe = dir / "app";
    const fs::path marker = dir / "ran";
    test::WriteFileText(exe, "#!/bin/sh\nexit 0\n");
    fs::permissions(exe, row.oldMode, fs::perm_options::replace);
    std::string program = row.newProgram;
    if (const auto at = program.find("{marker}"); at != std::string::npos) {
      program.replace(at, 8, marker.string());
    }
    test::TestServer server;
    ServeRelease(server, row.version, program);

    const test::Outcome outcome =
        test::RunTool(MORVANE_CLI_EXE,
                      {"self-update", "--public-key", platform::Base64Encode(Key().publicKeySpki),
                       "--log-dir", dir.Path().string(), exe.string(), server.Url("/")},
                      dir.Path());
    EXPECT_EQ(outcome.out, row.printed) << outcome.err;
    EXPECT_EQ(outcome.code, row.code);
    const bool replaced = row.printed != "not replaced\n";
    EXPECT_EQ(fs::exists(dir / "app.old"), replaced);
    if (replaced) {
      EXPECT_TRUE(test::ReadFileText(exe) == program);
      EXPECT_NE(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::none);
    }
    // The started program runs on its own; give it up to 10 s to leave its whole mark (a
    // missing file has no size of 0: it is waited for too).
    const auto marked = [&marker] {
      std::error_code ec;
      const auto size = fs::file_size(marker, ec);
      return !ec && size > 0;
    };
    for (int i = 0; i < 500 && row.runs && !marked(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(fs::exists(marker), row.runs) << "the started program's mark, after up to 10 s";
    if (row.runs) {
      EXPECT_EQ(test::ReadFileText(marker), "--self-updated\n");
    }
  }
}

}  // namespace
}  // namespace morvane::cli
