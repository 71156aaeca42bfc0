// The window shell's arithmetic: the opening size, the corner region, the sizing bands, the
// aspect-ratio rule for each dragged edge, design points and the picture search.
#include "window/shell_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/support/test_support.h"

namespace morvane::window {
namespace {

namespace fs = std::filesystem;

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
  EXPECT_EQ(RoundHalfEven(0.5), 0);
  EXPECT_EQ(RoundHalfEven(1.5), 2);
  EXPECT_EQ(RoundHalfEven(2.5), 2);
  EXPECT_EQ(RoundHalfEven(2.5000001), 3);
  EXPECT_EQ(RoundHalfEven(-0.5), 0);
}

struct SizeCase {
  const char* name;
  const char* stored;  // launcher_size.txt
  int screenWidth;
  int screenHeight;
  startup::WindowSize expected;
};

class OpeningSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(OpeningSize, StoredWidthFittedToTheScreen) {
  const SizeCase& c = GetParam();
  EXPECT_EQ(FitToScreen(startup::LauncherSizeFromText(c.stored), c.screenWidth, c.screenHeight),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpeningSize,
    ::testing::Values(SizeCase{"TooSmallClamped", "300", 0, 0, {573, 336}},
                      SizeCase{"TooLargeClamped", "5000", 0, 0, {1912, 1120}},
                      SizeCase{"SmallScreen", "", 1024, 600, {870, 510}},
                      // 85 % of 1080 is the tighter limit: 918 / 1120 of 1912.
                      SizeCase{"LargeStoredOnFullHd", "1912", 1920, 1080, {1567, 918}},
                      SizeCase{"FitsUnchanged", "1200", 1920, 1080, {1200, 703}},
                      // Too large in one direction is enough: 85 % of 1280 is 1088.
                      SizeCase{"TooWideOnly", "1200", 1280, 1024, {1088, 637}},
                      // 85 % of 800 is 680: 1161 wide keeps the ratio at that height.
                      SizeCase{"TooTallOnly", "1200", 1920, 800, {1161, 680}},
                      SizeCase{"NeverBelowMinimum", "956", 640, 480, {573, 336}},
                      SizeCase{"UnknownScreen", "1912", 0, 1080, {1912, 1120}}),
    [](const ::testing::TestParamInfo<SizeCase>& row) { return std::string(row.param.name); });

TEST(RegionRadius, ScalesWithWidthAndHasAFloor) {
  EXPECT_EQ(RegionRadius(956), 18);
  EXPECT_EQ(RegionRadius(573), 10);
  EXPECT_EQ(RegionRadius(1912), 36);
  EXPECT_EQ(RegionRadius(200), 6);
}

struct EdgeCase {
  SizingEdge edge;
  Rect expected;
};

// Proposed 1000 x 600 at (100, 100): a side or corner keeps the width and takes the height
// 586; the top or bottom edge keeps the height and takes the width 1024. The edges opposite the
// dragged one stay in place.
TEST(KeepAspect, EachEdgeAnchorsTheOppositeSides) {
  const Rect proposed{100, 100, 1100, 700};
  const EdgeCase cases[] = {
      {SizingEdge::Left, {100, 100, 1100, 686}},
      {SizingEdge::Right, {100, 100, 1100, 686}},
      {SizingEdge::Top, {100, 100, 1124, 700}},
      {SizingEdge::TopLeft, {100, 114, 1100, 700}},
      {SizingEdge::TopRight, {100, 114, 1100, 700}},
      {SizingEdge::Bottom, {100, 100, 1124, 700}},
      {SizingEdge::BottomLeft, {100, 100, 1100, 686}},
      {SizingEdge::BottomRight, {100, 100, 1100, 686}},
  };
  for (const EdgeCase& c : cases) {
    const Rect r = KeepAspect(c.edge, proposed);
    EXPECT_EQ(r, c.expected) << "edge " << static_cast<int>(c.edge) << ": " << r.left << ","
                             << r.top << "," << r.right << "," << r.bottom;
  }
}

TEST(KeepAspect, LeftEdgeMovesTheLeftSideWhenTheWidthIsRecomputed) {
  // Dragging the left edge of a window narrower than its height wants: the width stays, the
  // right side stays, the height follows.
  EXPECT_EQ(KeepAspect(SizingEdge::Left, {300, 50, 1256, 900}), (Rect{300, 50, 1256, 610}));
  // The top edge: the bottom stays, the width follows from the height, the left side stays.
  EXPECT_EQ(KeepAspect(SizingEdge::Top, {300, 340, 2000, 900}), (Rect{300, 340, 1256, 900}));
}

TEST(KeepAspect, ExactHalfWidthRoundsToEven) {
  // 210 x 1.7071428... is 358.5.
  EXPECT_EQ(KeepAspect(SizingEdge::Bottom, {0, 0, 10, 210}), (Rect{0, 0, 358, 210}));
}

// The system suggests the window's rectangle at the new scale; its corner is kept, its width
// only within the limits, and the height always follows the width.
TEST(DpiChangedRect, TakesTheSuggestionWithTheProportionAndTheLimits) {
  const std::pair<Rect, Rect> cases[] = {
      // 100 % to 150 % and back.
      {{100, 50, 1534, 890}, {100, 50, 1534, 890}},
      {{100, 50, 1056, 610}, {100, 50, 1056, 610}},
      // A suggestion one pixel off the proportion (the system rounds each side on its own).
      {{0, 0, 1195, 701}, {0, 0, 1195, 700}},
      // 125 % to 100 % from a window near the minimum: not below 573 x 336.
      {{-20, 10, 460, 279}, {-20, 10, 553, 346}},
      // 100 % to 200 % from a large window: not above 1912 x 1120.
      {{300, 200, 2500, 1500}, {300, 200, 2212, 1320}},
  };
  for (const auto& [suggested, expected] : cases) {
    const Rect r = DpiChangedRect(suggested);
    EXPECT_EQ(r, expected) << suggested.left << "," << suggested.top << "," << suggested.right
                           << "," << suggested.bottom << " gave " << r.left << "," << r.top << ","
                           << r.right << "," << r.bottom;
  }
}

struct BandCase {
  int x;
  int y;
  Band expected;
};

TEST(SizingBand, NinePixelsLeftAndTopEightRightAndBottom) {
  const BandCase cases[] = {
      {0, 0, Band::TopLeft},      {8, 8, Band::TopLeft},         {9, 9, Band::None},
      {8, 300, Band::Left},       {9, 300, Band::None},          {948, 300, Band::Right},
      {947, 300, Band::None},     {300, 8, Band::Top},           {300, 9, Band::None},
      {300, 552, Band::Bottom},   {300, 551, Band::None},        {955, 0, Band::TopRight},
      {0, 559, Band::BottomLeft}, {955, 559, Band::BottomRight}, {8, 552, Band::BottomLeft},
      {-3, 300, Band::Left},
  };
  for (const BandCase& c : cases) {
    EXPECT_EQ(SizingBand(c.x, c.y, 956, 560), c.expected) << c.x << "," << c.y;
  }
}

TEST(DesignPoint, ScaledByIntegerDivisionPerAxis) {
  const DesignPoint p = ToDesignPoint(1911, 1119, 1912, 1120);
  EXPECT_EQ(p.x, 955);
  EXPECT_EQ(p.y, 559);
  const DesignPoint q = ToDesignPoint(100, 100, 573, 336);
  EXPECT_EQ(q.x, 166);
  EXPECT_EQ(q.y, 166);
  const DesignPoint unsized = ToDesignPoint(40, 50, 0, -1);
  EXPECT_EQ(unsized.x, 40);
  EXPECT_EQ(unsized.y, 50);
}

// A region's client box holds exactly the pixels the hit test maps into the region, at sizes
// that divide the design space evenly, unevenly and not at all, and at the window's edges.
TEST(ClientBox, HoldsExactlyThePixelsThatMapIntoTheRegion) {
  const std::pair<int, int> sizes[] = {{956, 560}, {573, 336}, {1912, 1120}, {1000, 586}, {3, 2}};
  const Rect regions[] = {{88, 272, 328, 314},
                          {0, 0, 0, 0},
                          {955, 559, 955, 559},
                          {0, 0, 955, 559},
                          {500, 10, 501, 11}};
  for (const auto& [width, height] : sizes) {
    for (const Rect& design : regions) {
      const Rect box = ClientBox(design, width, height);
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " region " +
                   std::to_string(design.left) + "," + std::to_string(design.top));
      for (int x = 0; x < width; ++x) {
        const std::int32_t d = ToDesignPoint(x, 0, width, height).x;
        EXPECT_EQ(box.left <= x && x <= box.right, design.left <= d && d <= design.right) << x;
      }
      for (int y = 0; y < height; ++y) {
        const std::int32_t d = ToDesignPoint(0, y, width, height).y;
        EXPECT_EQ(box.top <= y && y <= box.bottom, design.top <= d && d <= design.bottom) << y;
      }
    }
  }
}

TEST(ClientBox, EmptyWhenNoPixelMapsIntoTheRegion) {
  // At 3 x 2 pixels the design columns 1 to 300 have no pixel of their own.
  const Rect box = ClientBox({1, 1, 300, 100}, 3, 2);
  EXPECT_LT(box.right, box.left);
  EXPECT_LT(box.bottom, box.top);
  const Rect unsized = ClientBox({0, 0, 10, 10}, 0, 0);
  EXPECT_LT(unsized.right, unsized.left);
}

TEST(AssetCacheFolder, VersionWithTheNumbersItHas) {
  EXPECT_EQ(AssetCacheFolder(startup::Version(2, 1)), "2.1");
  EXPECT_EQ(AssetCacheFolder(startup::Version(2, 1, 3)), "2.1.3");
  EXPECT_EQ(AssetCacheFolder(startup::Version(2, 1, 2, 0)), "2.1.2.0");
}

class AssetSearch : public ::testing::Test {
 protected:
  fs::path Resolve(std::string_view name) {
    return ResolveAssetPath(name, launcherDir, dataDir, startup::Version(2, 1, 2, 0),
                            [this](std::string_view n) -> std::optional<std::string> {
                              ++builtInLookups;
                              if (n == "logo.png") return std::string("built-in logo");
                              return std::nullopt;
                            });
  }

  test::TempDir tmp;
  fs::path launcherDir = tmp / "launcher";
  fs::path dataDir = tmp / "data";
  fs::path cache = dataDir / "assets" / "2.1.2.0";
  int builtInLookups = 0;
};

TEST_F(AssetSearch, FirstPlaceThatHasTheFileWins) {
  test::WriteFileText(cache / "logo.png", "cached");
  EXPECT_EQ(Resolve("logo.png"), cache / "logo.png");
  test::WriteFileText(launcherDir / "logo.png", "beside");
  EXPECT_EQ(Resolve("logo.png"), launcherDir / "logo.png");
  test::WriteFileText(launcherDir / "assets" / "logo.png", "replacement");
  EXPECT_EQ(Resolve("logo.png"), launcherDir / "assets" / "logo.png");
  EXPECT_EQ(builtInLookups, 0);
}

TEST_F(AssetSearch, BuiltInCopyIsWrittenIntoThisVersionsCache) {
  const fs::path found = Resolve("logo.png");
  EXPECT_EQ(found, cache / "logo.png");
  EXPECT_EQ(test::ReadFileText(found), "built-in logo");
  // The next look-up finds the cached copy.
  EXPECT_EQ(Resolve("logo.png"), found);
  EXPECT_EQ(builtInLookups, 1);
}

TEST_F(AssetSearch, AnAssetThatExistsNowhereIsEmpty) {
  EXPECT_EQ(Resolve("ic_home.png"), fs::path());
  EXPECT_FALSE(fs::exists(cache / "ic_home.png"));
}

TEST_F(AssetSearch, CacheThatCannotBeMadeGivesEmpty) {
  // A file where the cache folder should be.
  test::WriteFileText(dataDir / "assets", "not a folder");
  EXPECT_EQ(Resolve("logo.png"), fs::path());
}

}  // namespace
}  // namespace morvane::window
