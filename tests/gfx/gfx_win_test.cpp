// The drawing primitives against GDI+ itself: path shapes, the font fallback and its cache,
// measuring, the tooltip's placement and the design-space scale, drawn into real bitmaps.
#include <gtest/gtest.h>

#include <string>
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

// What DrawLabel drew for one text, with the context as the window would scale it.
DrawnLabel DrawOne(const std::string& text, Box box, float size, bool wrap, int width = 956) {
  Surface s(width, width * 560 / 956);
  Gfx g = s.Context();
  g.ScaleToWindow(s.width, s.height);
  LabelLog log;
  g.DrawLabel(text, box, UiFont(size, UiWeight::Semibold), 0xFFFFFFFF, Align::Near, Align::Near,
              wrap, true);
  return log.Labels().empty() ? DrawnLabel{} : log.Labels().front();
}

TEST(Gfx, LabelsTooLongForTheirBoxEndInTheirOwnEllipsis) {
  const std::string kEllipsis = "\xE2\x80\xA6";
  const std::string smile = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
  std::string smiles;
  for (int i = 0; i < 40; ++i) smiles += smile;
  struct Case {
    std::string text;
    Box box;
    bool wrap;
    bool whole;
  };
  const Case cases[] = {
      {"Read more", {0, 0, 170, 18}, false, true},
      {std::string(40, 'W'), {0, 0, 170, 22}, false, false},
      {"Ember Wastes reopened for the winter season", {0, 0, 170, 22}, false, false},
      {"two words  ", {0, 0, 16, 22}, false, false},  // not even one letter: the ellipsis alone
      {smiles, {0, 0, 120, 22}, false, false},
      // Wrapped: as many lines as the box holds, the ellipsis ending the last one.
      {"one two three four five six seven eight nine ten eleven twelve",
       {0, 0, 90, 34},
       true,
       false},
      {"one two three four", {0, 0, 90, 60}, true, true},
  };
  for (const int width : {573, 956}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text + " at " + std::to_string(width));
      const DrawnLabel got = DrawOne(c.text, c.box, 14, c.wrap, width);
      EXPECT_EQ(got.text, c.text);
      EXPECT_TRUE(got.fits) << got.drawn;
      if (c.whole) {
        EXPECT_EQ(got.drawn, c.text);
        continue;
      }
      ASSERT_TRUE(got.drawn.ends_with(kEllipsis)) << got.drawn;
      const std::string head = got.drawn.substr(0, got.drawn.size() - kEllipsis.size());
      EXPECT_TRUE(c.text.starts_with(head)) << got.drawn;
      if (!head.empty()) {
        EXPECT_NE(head.back(), ' ');
      }
      // The longest head: one more character no longer fits.
      const std::string longer = c.text.substr(0, head.size() + (c.text[0] == smile[0] ? 4 : 1));
      if (longer.back() != ' ') {
        EXPECT_FALSE(DrawOne(longer + kEllipsis, c.box, 14, c.wrap, width).drawn ==
                     longer + kEllipsis)
            << longer;
      }
      EXPECT_EQ(head.size() % (c.text[0] == smile[0] ? 4 : 1), 0u) << "a character cut in half";
    }
  }
  // A box too narrow for the ellipsis itself stays empty.
  EXPECT_EQ(DrawOne("two words", {0, 0, 2, 22}, 14, false).drawn, "");
}

TEST(Gfx, EllipsisIsDrawnAtTheEndOfACutLabel) {
  // Ink reaches the right end of the box: the ellipsis' dots, after the last letters.
  Surface s(200, 30);
  {
    Gfx g = s.Context();
    ASSERT_TRUE(g);
    g.FillBox({0, 0, 200, 30}, 0xFF000000);
    g.DrawLabel(std::string(60, 'i'), {10, 0, 150, 30}, UiFont(14, UiWeight::Regular), 0xFFFFFFFF,
                Align::Near, Align::Center, false, true);
  }
  auto inkInColumns = [&](int from, int to) {
    int ink = 0;
    for (int x = from; x < to; ++x) {
      for (int y = 0; y < 30; ++y) ink += (s.At(x, y) & 0xFF) > 0x80 ? 1 : 0;
    }
    return ink;
  };
  EXPECT_GT(inkInColumns(145, 160), 0);
  EXPECT_EQ(inkInColumns(161, 200), 0);
  // The dots sit on the base line: nothing high in the last columns.
  int top = 30;
  for (int x = 150; x < 160; ++x) {
    for (int y = 0; y < 30; ++y) {
      if ((s.At(x, y) & 0xFF) > 0x80) top = std::min(top, y);
    }
  }
  EXPECT_GT(top, 15);
}

TEST(Gfx, GlyphsAreKnownPerFace) {
  gp::GpFont* text = UiFont(12, UiWeight::Regular);
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(HasGlyph(text, L'A'));
  EXPECT_TRUE(HasGlyph(text, 0x2026));
  EXPECT_FALSE(HasGlyph(text, 0xE921)) << "the text face has no icon glyphs";
  EXPECT_FALSE(HasGlyph(nullptr, L'A'));
}

// Without the icon font the four glyphs are drawn as lines where the font would put them, not
// as the empty box a text face shows for a character it lacks (whose middle is empty).
TEST(Gfx, IconGlyphsAreDrawnAsShapesWhenTheIconFontLacksThem) {
  struct Point {
    int x, y;
  };
  struct Case {
    wchar_t glyph;
    std::vector<Point> ink;
    std::vector<Point> clear;
  };
  // A 40-unit glyph centred at (30, 30).
  const Case cases[] = {
      {kGlyphMinimize, {{30, 30}, {47, 30}, {13, 30}}, {{30, 20}, {30, 40}}},
      {kGlyphClose, {{30, 30}, {44, 44}, {16, 44}, {44, 16}}, {{30, 12}, {12, 30}}},
      {kGlyphCheck, {{24, 43}, {46, 19}, {13, 32}}, {{30, 12}, {30, 50}}},
      {kGlyphCross, {{30, 30}, {40, 40}, {20, 40}}, {{30, 16}, {16, 30}}},
  };
  for (const Case& c : cases) {
    if (HasGlyph(GetFont(IconFontName(), 40, 0), c.glyph)) {
      GTEST_SKIP() << "the icon font is installed";
    }
    Surface s(60, 60);
    {
      Gfx g = s.Context();
      ASSERT_TRUE(g);
      g.FillBox({0, 0, 60, 60}, 0xFF000000);
      g.DrawGlyph(c.glyph, {0, 0, 60, 60}, 40, 0xFFFFFFFF);
    }
    for (const Point& p : c.ink) {
      EXPECT_GT(s.At(p.x, p.y) & 0xFF, 0x80u)
          << std::hex << static_cast<int>(c.glyph) << std::dec << " " << p.x << "," << p.y;
    }
    for (const Point& p : c.clear) {
      EXPECT_LT(s.At(p.x, p.y) & 0xFF, 0x20u)
          << std::hex << static_cast<int>(c.glyph) << std::dec << " " << p.x << "," << p.y;
    }
  }
  // Any other code point is left out.
  Surface s(60, 60);
  {
    Gfx g = s.Context();
    g.FillBox({0, 0, 60, 60}, 0xFF000000);
    g.DrawGlyph(0xE700, {0, 0, 60, 60}, 40, 0xFFFFFFFF);
  }
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 60; ++x) ASSERT_EQ(s.At(x, y), 0xFF000000u) << x << "," << y;
  }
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
