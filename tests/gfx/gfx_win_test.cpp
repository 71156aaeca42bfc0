// The drawing primitives against GDI+ itself: path shapes, the font fallback and its cache,
// measuring, the tooltip's placement and the design-space scale, drawn into real bitmaps.
#include <gtest/gtest.h>

#include <vector>

#include "gfx/gfx.h"

namespace morvane::gfx {
namespace {

class GdiplusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { session_ = std::make_unique<GdiplusSession>(); }
  void TearDown() override { session_.reset(); }

 private:
  std::unique_ptr<GdiplusSession> session_;
};
[[maybe_unused]] ::testing::Environment* const kGdiplus =
    ::testing::AddGlobalTestEnvironment(new GdiplusEnvironment);

std::vector<gp::PointF> PathPoints(gp::GpPath* path) {
  INT count = 0;
  flat::GdipGetPointCount(path, &count);
  std::vector<gp::PointF> points(static_cast<std::size_t>(count));
  if (count > 0) flat::GdipGetPathPoints(path, points.data(), count);
  return points;
}

gp::RectF PathBounds(gp::GpPath* path) {
  gp::RectF bounds;
  flat::GdipGetPathWorldBounds(path, &bounds, nullptr, nullptr);
  return bounds;
}

TEST(RoundedPath, EffectiveRadiusAndPlainRectangles) {
  struct Case {
    Box r;
    float radius;
    bool arcs;
    float firstY;  // the first point: start of the top-left arc, or the corner itself
  };
  const Case cases[] = {
      {{88, 272, 240, 42}, 3, true, 275},    // arcs of 6 x 6
      {{88, 354, 300, 30}, 15, true, 369},   // a pill: semicircular ends
      {{88, 354, 300, 30}, 100, true, 369},  // reduced to half the shorter side
      {{10, 10, 50, 20}, 0, false, 10},      // radius 0: sharp
      {{10, 10, 50, 20}, 0.5f, false, 10},   // 0.5 or less: still sharp
      {{10, 10, 0.8f, 20}, 3, false, 10},    // effective 0.4
  };
  for (const Case& c : cases) {
    Path path = RoundedPath(c.r, c.radius);
    ASSERT_TRUE(path);
    const auto points = PathPoints(path.get());
    if (c.arcs) {
      EXPECT_GT(points.size(), 4u) << c.radius;
    } else {
      EXPECT_EQ(points.size(), 4u) << c.radius;
    }
    ASSERT_FALSE(points.empty());
    EXPECT_NEAR(points.front().X, c.r.x, 0.01) << c.radius;
    EXPECT_NEAR(points.front().Y, c.firstY, 0.01) << c.radius;
    const gp::RectF bounds = PathBounds(path.get());
    EXPECT_NEAR(bounds.Width, c.r.w, 0.05) << c.radius;
    EXPECT_NEAR(bounds.Height, c.r.h, 0.05) << c.radius;
  }
}

bool FamilyExists(const wchar_t* name) {
  gp::GpFontFamily* family = nullptr;
  if (flat::GdipCreateFontFamilyFromName(name, nullptr, &family) != gp::Ok) return false;
  flat::GdipDeleteFontFamily(family);
  return true;
}

std::wstring FamilyName(gp::GpFont* font) {
  gp::GpFontFamily* family = nullptr;
  if (flat::GdipGetFamily(font, &family) != gp::Ok) return {};
  WCHAR name[LF_FACESIZE] = {};
  flat::GdipGetFamilyName(family, name, 0);
  flat::GdipDeleteFontFamily(family);
  return name;
}

int Style(gp::GpFont* font) {
  INT style = -1;
  flat::GdipGetFontStyle(font, &style);
  return style;
}

TEST(FontCache, MissingSemiboldFallsBackToBoldAndIsCached) {
  if (FamilyExists(L"Segoe UI Semibold")) GTEST_SKIP() << "the system has the family";
  gp::GpFont* first = GetFont(L"Segoe UI Semibold", 12, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Style(first), 1);  // FontStyleBold
  EXPECT_EQ(GetFont(L"Segoe UI Semibold", 12, 0), first);
  EXPECT_EQ(UiFont(12, UiWeight::Semibold), first);
  EXPECT_NE(GetFont(L"Segoe UI Semibold", 13, 0), first);
}

TEST(FontCache, UnknownFamiliesFallBackInOrder) {
  if (FamilyExists(L"Segoe UI")) GTEST_SKIP() << "the system has Segoe UI";
  ASSERT_TRUE(FamilyExists(L"Tahoma")) << "the test prefix carries Tahoma";
  gp::GpFont* semibold = GetFont(L"No Such Family Semibold", 11, 0);
  ASSERT_NE(semibold, nullptr);
  EXPECT_EQ(FamilyName(semibold), L"Tahoma");
  EXPECT_EQ(Style(semibold), 1);
  // Only a name that ends in "Semibold" (as written) turns bold.
  gp::GpFont* plain = GetFont(L"No Such Family semibold", 11, 0);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(Style(plain), 0);
  EXPECT_EQ(Style(GetFont(L"No Such Family", 11, 1)), 1);
}

// A bitmap with a Gfx on it, read back as pixels.
struct Surface {
  Surface(int w, int h) : width(w), height(h), image(CreateBitmap(w, h)) {}
  Gfx Context() { return Gfx::FromImage(image.get()); }
  Argb At(int x, int y) const {
    Argb pixel = 0;
    flat::GdipBitmapGetPixel(static_cast<gp::GpBitmap*>(image.get()), x, y, &pixel);
    return pixel;
  }
  int width;
  int height;
  Image image;
};

TEST(Gfx, MeasuringEmptyTextIsZero) {
  Surface s(8, 8);
  Gfx g = s.Context();
  ASSERT_TRUE(g);
  const Box box = g.Measure("", 460, 12.5f, UiWeight::Regular, false);
  EXPECT_EQ(box.x, 0);
  EXPECT_EQ(box.y, 0);
  EXPECT_EQ(box.w, 0);
  EXPECT_EQ(box.h, 0);
  EXPECT_GT(g.Measure("Ready to play", 460, 12.5f, UiWeight::Regular, false).w, 20);
  // Wrapping lets a long text grow in height within the width.
  const Box wrapped = g.Measure("one two three four five six seven eight nine ten", 60, 11.5f,
                                UiWeight::Regular, true);
  EXPECT_LE(wrapped.w, 60.5f);
  EXPECT_GT(wrapped.h, 30);
}

TEST(Gfx, ScaleToWindowMapsTheDesignSpace) {
  Surface s(1912, 1120);
  {
    Gfx g = s.Context();
    ASSERT_TRUE(g);
    g.ScaleToWindow(1912, 1120);
    g.FillBox({0, 0, kDesignWidth, kDesignHeight}, 0xFF000000);
    g.FillBox({100, 50, 10, 10}, 0xFFFF0000);  // pixels 200..220 x 100..120
  }
  EXPECT_EQ(s.At(205, 105), 0xFFFF0000u);
  EXPECT_EQ(s.At(218, 118), 0xFFFF0000u);
  EXPECT_EQ(s.At(223, 105), 0xFF000000u);
  EXPECT_EQ(s.At(1911, 1119), 0xFF000000u);  // the whole client area is covered
}

TEST(Gfx, SpacedTextIsCentredEvenWhenWiderThanItsBox) {
  Surface s(400, 40);
  {
    Gfx g = s.Context();
    ASSERT_TRUE(g);
    g.FillBox({0, 0, 400, 40}, 0xFF000000);
    g.DrawSpaced("WWWWWWWW", {180, 0, 40, 40}, 16, 0xFFFFFFFF, UiWeight::Bold, 6);
  }
  int left = 400;
  int right = -1;
  for (int x = 0; x < 400; ++x) {
    for (int y = 0; y < 40; ++y) {
      if ((s.At(x, y) & 0xFF) > 0x80) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  }
  ASSERT_GE(right, 0);
  EXPECT_LT(left, 180);   // starts left of the box
  EXPECT_GT(right, 220);  // and ends right of it
  EXPECT_NEAR((left + right) / 2.0, 200.0, 4.0);
}

TEST(Gfx, TooltipPlacement) {
  struct Case {
    Box anchor;
    float textWidth;
    Box expected;
  };
  const Case cases[] = {
      {{0, 147, 52, 38}, 30, {64, 155, 48, 22}},     // rail item: to the right, centred
      {{9, 200, 34, 34}, 50, {55, 206, 68, 22}},     // x < 52 still counts as rail
      {{600, 100, 40, 20}, 42, {590, 126, 60, 22}},  // elsewhere: centred below
      {{600, 530, 40, 20}, 42, {590, 534, 60, 22}},  // would reach below 560: moved up
      {{0, 503, 52, 38}, 0, {64, 511, 18, 22}},      // empty text: 18 wide
  };
  for (const Case& c : cases) {
    const Box box = Gfx::TooltipBox(c.anchor, c.textWidth);
    EXPECT_FLOAT_EQ(box.x, c.expected.x);
    EXPECT_FLOAT_EQ(box.y, c.expected.y);
    EXPECT_FLOAT_EQ(box.w, c.expected.w);
    EXPECT_FLOAT_EQ(box.h, c.expected.h);
  }
}

TEST(Gfx, GradientEndsAndSheenLine) {
  Surface s(100, 100);
  {
    Gfx g = s.Context();
    ASSERT_TRUE(g);
    g.FillGradient({0, 0, 100, 100}, 0, {0xFFFF0000, 0xFF0000FF}, {0.0f, 1.0f}, true);
  }
  const Argb top = s.At(50, 0);
  const Argb bottom = s.At(50, 99);
  EXPECT_GT((top >> 16) & 0xFF, 0xF0u);
  EXPECT_LT(top & 0xFF, 0x10u);
  EXPECT_GT(bottom & 0xFF, 0xF0u);
  EXPECT_LT((bottom >> 16) & 0xFF, 0x10u);

  Surface t(100, 20);
  {
    Gfx g = t.Context();
    ASSERT_TRUE(g);
    g.FillBox({0, 0, 100, 20}, 0xFF000000);
    g.Sheen({0, 0, 100, 20}, 0, 0.18f, 0x00FF00);
  }
  EXPECT_GT((t.At(50, 19) >> 8) & 0xFF, 0xE0u);  // the middle of the bottom line glows
  EXPECT_EQ(t.At(50, 10), 0xFF000000u);          // nothing above it
  EXPECT_EQ(t.At(10, 19), 0xFF000000u);          // nor in the inset
}

TEST(Gfx, NothingDrawsWithoutAContext) {
  Gfx none = Gfx::FromHdc(nullptr);
  EXPECT_FALSE(none);
  none.FillBox({0, 0, 10, 10}, 0xFFFFFFFF);
  none.DrawLabel("text", {0, 0, 10, 10}, UiFont(12, UiWeight::Regular), 0xFFFFFFFF);
  none.DrawTooltip({0, 0, 10, 10}, "tip");
  EXPECT_EQ(none.Measure("text", 100, 12, UiWeight::Regular, false).w, 0);
  none.Release();
  none.Release();  // releasing twice does nothing
}

}  // namespace
}  // namespace morvane::gfx
