/*
 * Runs the desktop shortcut step inside a temporary folder, with the asset lookup and the shortcut
 * maker replaced by the fixture's own functions. The fake maker records each request and writes a
 * small file in place of the link, so a test sees both what was asked for and what the next start
 * finds on disk. Tests call the step one or more times and follow two files between calls: the
 * link on the desktop, and the marker in the data folder that holds back later attempts.
 */
#include "desktop/shortcut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace morvane::desktop {
namespace {

namespace fs = std::filesystem;

class ShortcutStep : public ::testing::Test {
 protected:
  void SetUp() override {
    places.dataDir = tmp / "data";
    places.executable = tmp / "data" / "launcher" / "MorvaneLauncher.exe";
    places.desktopDir = tmp / "Desktop";
    // Creates the data folder on the way, which the marker and the icon copy need.
    fs::create_directories(places.executable.parent_path());
    fs::create_directories(places.desktopDir);
    test::WriteFileText(places.executable, "launcher");
    asset = tmp / "assets" / "shortcut.ico";
    fs::create_directories(asset.parent_path());
    test::WriteFileText(asset, "icon bytes");
    // An empty path is the answer for "no such asset".
    places.resolveAsset = [this](std::string_view name) {
      return name == kIconAsset ? asset : fs::path();
    };
    // The file has to exist afterwards, because the step leaves an existing link alone on its next
    // run.
    places.createShortcut = [this](const ShortcutSpec& spec) {
      made.push_back(spec);
      test::WriteFileText(spec.file, "link");
      return true;
    };
  }
  fs::path Marker() const { return places.dataDir / "shortcut.done"; }
  fs::path Link() const { return places.desktopDir / "Morvane Online.lnk"; }

  test::TempDir tmp;
  ShortcutPlaces places;
  fs::path asset;
  std::vector<ShortcutSpec> made;
};

TEST_F(ShortcutStep, FirstStartMakesItOnceWithTheCopiedIcon) {
  EnsureDesktopShortcut(places);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].file, Link());
  EXPECT_EQ(made[0].target, places.executable);
  EXPECT_EQ(made[0].workingDir, places.executable.parent_path());
  EXPECT_EQ(made[0].description, "Play Morvane Online");
  EXPECT_EQ(made[0].icon, places.dataDir / "shortcut.ico");
  EXPECT_EQ(made[0].iconIndex, 0);
  EXPECT_EQ(test::ReadFileText(places.dataDir / "shortcut.ico"), "icon bytes");
  EXPECT_EQ(test::ReadFileText(Marker()), "1");

  // The player deletes it: it is not brought back.
  fs::remove(Link());
  // The link is gone, so only the marker can hold the step back here.
  EnsureDesktopShortcut(places);
  EXPECT_EQ(made.size(), 1u);
  EXPECT_FALSE(fs::exists(Link()));

  // Without the marker the next start tries again.
  fs::remove(Marker());
  EnsureDesktopShortcut(places);
  EXPECT_EQ(made.size(), 2u);
}

// A copy from an earlier attempt (the marker was deleted, or never written) is there: the
// asset of now replaces it, and the shortcut takes the copy, not the executable's icon.
TEST_F(ShortcutStep, AnIconCopiedBeforeIsReplaced) {
  // Longer on purpose: overwriting without truncating would leave a tail of the old text and fail
  // the comparison below.
  test::WriteFileText(places.dataDir / "shortcut.ico", "the old icon, longer than the new one");
  EnsureDesktopShortcut(places);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].icon, places.dataDir / "shortcut.ico");
  EXPECT_EQ(test::ReadFileText(places.dataDir / "shortcut.ico"), "icon bytes");
}

// The marker counts the step as done even though it made nothing, so deleting this link later does
// not bring one back.
TEST_F(ShortcutStep, ExistingShortcutIsLeftAloneAndTheMarkerWritten) {
  test::WriteFileText(Link(), "someone else's link");
  EnsureDesktopShortcut(places);
  EXPECT_TRUE(made.empty());
  EXPECT_EQ(test::ReadFileText(Link()), "someone else's link");
  EXPECT_EQ(test::ReadFileText(Marker()), "1");
}

TEST_F(ShortcutStep, IconFallsBackToTheExecutable) {
  struct Case {
    std::string name;
    AssetResolver resolve;
  };
  // Three ways to end up without an icon file: an empty path, an empty resolver, and a path to
  // "gone.ico", which is never created.
  const Case cases[] = {
      {"no icon asset", [](std::string_view) { return fs::path(); }},
      {"no resolver", nullptr},
      {"asset that cannot be copied",
       [this](std::string_view) { return tmp / "assets" / "gone.ico"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Either file left from the round before would keep the step from making a shortcut, and made
    // would stay empty.
    fs::remove(Marker(), ec);
    fs::remove(Link(), ec);
    made.clear();
    places.resolveAsset = c.resolve;
    EnsureDesktopShortcut(places);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].icon, places.executable);
  }
}

TEST_F(ShortcutStep, UnknownExecutableOrDesktopMakesNothingButStillMarks) {
  for (const bool noExe : {true, false}) {
    std::error_code ec;
    fs::remove(Marker(), ec);
    // Clearing a path in a copy leaves the fixture's places whole for the second round. The copied
    // functions still record into the same made.
    ShortcutPlaces p = places;
    (noExe ? p.executable : p.desktopDir).clear();
    EnsureDesktopShortcut(p);
    EXPECT_TRUE(made.empty());
    EXPECT_TRUE(fs::exists(Marker()));
  }
}

// A failed attempt is marked like a successful one, so it is not repeated at each start.
TEST_F(ShortcutStep, FailingShortcutStillMarks) {
  places.createShortcut = [](const ShortcutSpec&) { return false; };
  EnsureDesktopShortcut(places);
  EXPECT_EQ(test::ReadFileText(Marker()), "1");
}

TEST_F(ShortcutStep, MarkerThatCannotBeWrittenMeansAnotherTryNextTime) {
  // This folder is never created, so the icon copy fails along with the marker, and the shortcut
  // takes the executable's icon.
  places.dataDir = tmp / "no such folder";
  EnsureDesktopShortcut(places);
  EnsureDesktopShortcut(places);
  EXPECT_EQ(made.size(), 1u);  // the second found the link made by the first
  EXPECT_FALSE(fs::exists(places.dataDir / "shortcut.done"));
  EXPECT_EQ(made[0].icon, places.executable);
}

}  // namespace
}  // namespace morvane::desktop
