/*
 * Runs RelocateIfNeeded against real files in a temporary folder, while the version reader and the
 * process starter are lambdas planted in the RelocationContext. A test builds a Relocation,
 * changes part of it (a path, the installed file, a failure switch), makes the call and then
 * compares the returned bool, the bytes at the install target and the recorded starts. A result of
 * true goes with exactly one start of the installed copy, false with none.
 */
#include "startup/relocate.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

namespace morvane::startup {
namespace {

// One recorded request to the starter, held as copies because the arguments arrive as references.
struct Start {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::filesystem::path workingDir;
};

// A running launcher under a browser's download name, a local application-data folder, a
// version reader answering from a table, and a process starter that records what it is asked.
struct Relocation {
  // Both lambdas capture this and look at the fields when called, so a test may still change
  // installedVersion or the two switches after construction. The object must stay where it was
  // built, or they would point at the old one.
  Relocation() {
    exe = dir / "Downloads" / "MorvaneLauncher (1).exe";
    test::WriteFileText(exe, kRunningBytes);
    context.executablePath = exe;
    context.localAppDataDir = dir / "AppData Local";
    context.currentVersion = Version(2, 1, 2, 0);
    context.readFileVersion = [this](const std::filesystem::path& file) {
      // Counted ahead of the throw, so a read that fails counts as well.
      ++versionReads;
      if (readerThrows) {
        throw platform::IoError("cannot open " + file.string());
      }
      // The answer does not depend on the file asked about, so a test can claim any version for
      // the same bytes.
      return installedVersion;
    };
    context.startProcess = [this](const std::filesystem::path& program,
                                  const std::vector<std::string>& args,
                                  const std::filesystem::path& workingDir) {
      // Throws before recording, so a failed start leaves starts empty.
      if (starterThrows) {
        throw platform::IoError("cannot start");
      }
      starts.push_back({program, args, workingDir});
    };
  }

  std::filesystem::path InstallDir() const {
    return dir / "AppData Local" / "MorvaneOnline" / "launcher";
  }
  std::filesystem::path Target() const { return InstallDir() / "MorvaneLauncher.exe"; }
  void Install(std::string_view bytes, std::optional<std::string> version) {
    test::WriteFileText(Target(), bytes);
    installedVersion = std::move(version);
  }
  std::string TargetBytes() const { return test::ReadFileText(Target()); }
  // A wrong count ends this helper, not the calling test, and keeps starts[0] from being read out
  // of an empty vector. Loops have to clear starts before each round.
  void ExpectStartedTarget(const std::vector<std::string>& args) const {
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].program, Target());
    EXPECT_EQ(starts[0].workingDir, InstallDir());
    EXPECT_EQ(starts[0].args, args);
  }

  // Differs from the "installed copy" text of the tests, so the bytes at the target tell whether a
  // copy took place.
  static constexpr std::string_view kRunningBytes = "running launcher 2.1.2.0";
  test::TempDir dir;
  std::filesystem::path exe;
  RelocationContext context;
  std::optional<std::string> installedVersion;
  bool readerThrows = false;
  bool starterThrows = false;
  int versionReads = 0;
  std::vector<Start> starts;
};

// The name is matched without regard to case or folder. The files named here are not created, so
// the path alone decides.
TEST(Relocate, ACanonicallyNamedLauncherRunsWhereItIs) {
  Relocation r;
  for (const char* name : {"MorvaneLauncher.exe", "morvanelauncher.EXE", "MORVANELAUNCHER.EXE"}) {
    SCOPED_TRACE(name);
    r.context.executablePath = r.dir / "Anywhere" / name;
    EXPECT_FALSE(RelocateIfNeeded({"--self-updated"}, r.context));
  }
  EXPECT_TRUE(r.starts.empty());
  EXPECT_FALSE(std::filesystem::exists(r.dir / "AppData Local"));
}

TEST(Relocate, InstallsAndStartsWhenNoCopyIsInstalled) {
  Relocation r;
  EXPECT_TRUE(RelocateIfNeeded({}, r.context));
  EXPECT_EQ(r.TargetBytes(), Relocation::kRunningBytes);
  r.ExpectStartedTarget({});
  EXPECT_EQ(r.versionReads, 0);
  // Nothing is left beside the installed copy.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(r.InstallDir()),
                          std::filesystem::directory_iterator()),
            1);
}

// Only the first round finds no installed copy. Later rounds find the one made before, with no
// version string, and copy over it; the forwarded arguments must be the same either way.
TEST(Relocate, ForwardsOnlyTheSelfUpdatedArgument) {
  Relocation r;
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> forwarded;
  } cases[] = {
      {{}, {}},
      {{"--self-updated"}, {"--self-updated"}},
      {{"--preview-defender-help", "x", "--self-updated"}, {"--self-updated"}},
      {{"--preview-defender-help"}, {}},
      {{"--Self-Updated", "--self-updated=1", " --self-updated"}, {}},  // exact match only
  };
  for (const auto& c : cases) {
    r.starts.clear();
    EXPECT_TRUE(RelocateIfNeeded(c.args, r.context));
    r.ExpectStartedTarget(c.forwarded);
  }
}

TEST(Relocate, ReplacesTheInstalledCopyUnlessItIsStrictlyNewer) {
  Relocation r;
  struct Case {
    std::optional<std::string> installed;
    bool copied;
  } cases[] = {
      {"2.1.3.0", false},  // newer: kept and started
      {"2.1.3", false},    // 2.1.3 > 2.1.2.0
      {"3.0", false},
      {"2.1.2.1", false},
      {"2.1.2.0", true},  // equal: copied again
      {"2.1.2", true},    // 2.1.2 < 2.1.2.0
      {"2.1", true},
      {"1.9.9.9", true},     // older
      {std::nullopt, true},  // no version string
      {"", true},            // not a version
      {"2.1.3.0 (beta)", true},
      {"v2.1.3.0", true},
      {"2.1.3.0.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.installed.value_or("<none>"));
    r.starts.clear();
    // Written anew each round, since a round that copies leaves the running launcher's bytes here.
    r.Install("installed copy", c.installed);
    EXPECT_TRUE(RelocateIfNeeded({}, r.context));
    EXPECT_EQ(r.TargetBytes(), c.copied ? Relocation::kRunningBytes : "installed copy");
    r.ExpectStartedTarget({});
  }
}

// The equal version asks for a copy, and its source is gone. The installed file must come through
// whole, so a failed copy may not empty the target first.
TEST(Relocate, HandsOverToTheInstalledCopyWhenTheCopyFails) {
  Relocation r;
  r.Install("installed copy", "2.1.2.0");
  std::filesystem::remove(r.exe);  // the running file cannot be read
  EXPECT_TRUE(RelocateIfNeeded({"--self-updated"}, r.context));
  EXPECT_EQ(r.TargetBytes(), "installed copy");
  r.ExpectStartedTarget({"--self-updated"});
}

// An exception that left RelocateIfNeeded would fail the row too: each of these failures has to
// end in a plain false.
TEST(Relocate, StaysWhenItCannotHandOver) {
  struct Case {
    const char* what;
    std::function<void(Relocation&)> arrange;
  } cases[] = {
      {"no executable path", [](Relocation& t) { t.context.executablePath.clear(); }},
      {"no application-data folder", [](Relocation& t) { t.context.localAppDataDir.clear(); }},
      {"copy fails with nothing installed", [](Relocation& t) { std::filesystem::remove(t.exe); }},
      {"install folder cannot be created",
       [](Relocation& t) { test::WriteFileText(t.dir / "AppData Local" / "MorvaneOnline", "x"); }},
      {"installed version unreadable",
       [](Relocation& t) {
         // The file has to exist, because without an installed copy the reader is not asked and
         // readerThrows would change nothing.
         t.Install("installed copy", "2.1.2.0");
         t.readerThrows = true;
       }},
      {"start fails", [](Relocation& t) { t.starterThrows = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Relocation t;
    c.arrange(t);
    EXPECT_FALSE(RelocateIfNeeded({}, t.context));
    EXPECT_TRUE(t.starts.empty());
  }
}

TEST(Relocate, InstallFolderIsBelowTheDataFolder) {
  Relocation r;
  EXPECT_EQ(InstallFolder(r.dir.Path()), r.dir / "MorvaneOnline" / "launcher");
}

}  // namespace
}  // namespace morvane::startup
