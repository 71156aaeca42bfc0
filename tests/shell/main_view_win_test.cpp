// The main view painted off screen by the window's own painter: the regions it registers in
// every case, the layers it keeps between paints, the frozen picture under a panel, and the
// pictures themselves against committed references (tests/fixtures/screens/, drawn without
// artwork so that only layout and texts count). MORVANE_WRITE_SCREENS=1 rewrites the
// references from the current painter instead of comparing.
#include "shell/main_view_win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "flow/launcher.h"
#include "gfx/gfx.h"
#include "startup/settings.h"
#include "tests/shell/picture_compare_win.h"
#include "tests/shell/shell_test_support_win.h"
#include "tests/support/test_support.h"
#include "tools/render/view_cases.h"
#include "view/hit.h"

namespace morvane::shell {
namespace {

namespace fs = std::filesystem;
using render::Canvas;
using render::ViewCase;

class MainViewTest : public ::testing::Test {
 protected:
  void TearDown() override { startup::SetUiLanguage("auto"); }
  test::TempDir tmp;
  std::shared_ptr<flow::Launcher> record = render::MakeRecord(tmp.Path());
};

// The regions of the main view in the order they are registered; the right edge of Security
// follows the status text and is checked on its own.
struct Expected {
  view::Hit hit;
  int left, top, right, bottom;
};
constexpr Expected kMainRegions[] = {
    {view::Hit::RailNews, 0, 55, 52, 93},      {view::Hit::RailWiki, 0, 101, 52, 139},
    {view::Hit::Web, 0, 147, 52, 185},         {view::Hit::Discord, 9, 200, 43, 234},
    {view::Hit::Settings, 0, 503, 52, 541},    {view::Hit::Min, 874, 10, 908, 40},
    {view::Hit::Close, 910, 10, 944, 40},      {view::Hit::Play, 88, 272, 328, 314},
    {view::Hit::Security, 82, 324, -1, 348},   {view::Hit::Instagram, 84, 505, 112, 533},
    {view::Hit::Facebook, 116, 505, 144, 533}, {view::Hit::Tiktok, 148, 505, 176, 533},
    {view::Hit::NewsAll, 846, 181, 916, 203},  {view::Hit::News0, 618, 210, 922, 295},
    {view::Hit::News1, 618, 301, 922, 386},    {view::Hit::News2, 618, 392, 922, 477},
};

int SecurityRight(const view::HitRegions& regions) {
  for (const view::HitRegion& r : regions.Entries()) {
    if (r.hit == view::Hit::Security) return r.right;
  }
  return -1;
}

TEST_F(MainViewTest, EveryCaseRegistersTheViewsRegionsInOrder) {
  for (const int width : {956, 1912}) {
    Canvas canvas(width, width * 560 / 956);
    ASSERT_TRUE(canvas.Ok());
    for (const ViewCase& c : render::ViewCases()) {
      // Regions are in design units whatever the size; two cases show it at the large one.
      if (width != 956 && c.name != "ready" && c.name != "blocked-details") continue;
      for (const bool spanish : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (spanish ? " es " : " en ") + std::to_string(width));
        view::HitRegions regions;
        render::RenderCase(c, spanish, *record, render::NoPictures(), canvas, regions);
        if (record->settingsOpen || record->avPanelOpen) continue;  // the panels' own test
        const auto& got = regions.Entries();
        ASSERT_EQ(got.size(), std::size(kMainRegions));
        for (std::size_t i = 0; i < got.size(); ++i) {
          const Expected& e = kMainRegions[i];
          EXPECT_EQ(got[i].hit, e.hit) << i;
          EXPECT_EQ(got[i].left, e.left) << i;
          EXPECT_EQ(got[i].top, e.top) << i;
          if (e.right >= 0) {
            EXPECT_EQ(got[i].right, e.right) << i;
          }
          EXPECT_EQ(got[i].bottom, e.bottom) << i;
        }
        const int right = SecurityRight(regions);
        EXPECT_GT(right, 113);
        EXPECT_LE(right, 571);
        // What the window procedure asks: later regions win, bounds are inclusive.
        EXPECT_EQ(regions.Test(328, 314), view::Hit::Play);
        EXPECT_EQ(regions.Test(618, 295), view::Hit::News0);
        EXPECT_EQ(regions.Test(400, 450), view::Hit::None);
      }
    }
  }
}

// Paints the record as it is, with the given painter.
void PaintRecord(MainView& view, Canvas& canvas, flow::Launcher& record, view::HitRegions& regions,
                 view::Hit hover = view::Hit::None) {
  view.Paint(canvas.Dc(), canvas.Width(), canvas.Height(), record, {hover}, regions);
  GdiFlush();
}

TEST_F(MainViewTest, SecurityRegionFollowsTheStatusWidth) {
  Canvas canvas(956, 560);
  MainView view(render::NoPictures());
  struct Case {
    std::string status;
    int right;  // -1: between the empty and the longest width
  };
  const Case cases[] = {
      {"", 113},                     // W = 2 for an empty text: 82 + 29 + 2
      {std::string(200, 'M'), 571},  // wider than 460: the region stops at 82 + 460 + 29
      {"Resuming update...", -1},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> hold(record->stateLock);
      record->state = flow::LauncherState::Checking;
      record->statusText = c.status;
    }
    view::HitRegions regions;
    PaintRecord(view, canvas, *record, regions);
    if (c.right >= 0) {
      EXPECT_EQ(SecurityRight(regions), c.right) << c.status;
    } else {
      EXPECT_GT(SecurityRight(regions), 113);
      EXPECT_LT(SecurityRight(regions), 571);
    }
  }
}

// Pixels of a design-space rectangle, at the canvas' scale.
std::vector<std::uint32_t> Area(const Canvas& canvas, int x, int y, int w, int h) {
  const double s = canvas.Width() / 956.0;
  std::vector<std::uint32_t> out;
  for (int py = static_cast<int>(y * s); py < static_cast<int>((y + h) * s); ++py) {
    for (int px = static_cast<int>(x * s); px < static_cast<int>((x + w) * s); ++px) {
      out.push_back(canvas.Pixels()[py * canvas.Width() + px] & 0x00FFFFFFu);
    }
  }
  return out;
}

int Brightness(std::uint32_t pixel) {
  return static_cast<int>(((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF));
}

TEST_F(MainViewTest, StaticTextsStayCachedUntilTheLayerIsForgotten) {
  Canvas canvas(956, 560);
  MainView view(render::NoPictures());
  render::ApplyCase(*render::FindCase("ready"), *record, false);
  startup::SetUiLanguage("en");
  view::HitRegions regions;
  PaintRecord(view, canvas, *record, regions);
  const auto caption = Area(canvas, 624, 184, 160, 16);  // "LATEST NEWS": static
  const auto play = Area(canvas, 88, 272, 240, 42);      // "PLAY": dynamic

  startup::SetUiLanguage("es");
  PaintRecord(view, canvas, *record, regions);
  EXPECT_EQ(Area(canvas, 624, 184, 160, 16), caption) << "the static layer is reused";
  EXPECT_NE(Area(canvas, 88, 272, 240, 42), play) << "the dynamic layer follows at once";

  view.ForgetStaticLayer();
  PaintRecord(view, canvas, *record, regions);
  const auto spanishCaption = Area(canvas, 624, 184, 160, 16);
  EXPECT_NE(spanishCaption, caption);

  // News arriving marks the record; the next paint draws the cards anew.
  const auto cards = Area(canvas, 750, 210, 170, 85);
  {
    std::lock_guard<std::mutex> hold(record->stateLock);
    record->newsItems = {{"Event", "Winter Siege begins", "", ""}};
    record->staticLayerStale = true;
  }
  PaintRecord(view, canvas, *record, regions);
  EXPECT_NE(Area(canvas, 750, 210, 170, 85), cards);
  std::lock_guard<std::mutex> hold(record->stateLock);
  EXPECT_FALSE(record->staticLayerStale);
}

TEST_F(MainViewTest, AnOpenPanelFreezesTheDimmedViewAndKeepsOnlyItsRegions) {
  Canvas canvas(956, 560);
  MainView view(render::NoPictures());
  render::ApplyCase(*render::FindCase("ready"), *record, false);
  view::HitRegions regions;
  PaintRecord(view, canvas, *record, regions);
  const auto live = Area(canvas, 88, 272, 240, 42);

  record->settingsOpen = true;
  PaintRecord(view, canvas, *record, regions, view::Hit::Play);
  ASSERT_FALSE(regions.Entries().empty());
  EXPECT_TRUE(std::none_of(regions.Entries().begin(), regions.Entries().end(),
                           [](const view::HitRegion& r) { return r.hit == view::Hit::Play; }));
  const view::HitRegion& backdrop = regions.Entries()[0];
  EXPECT_EQ(backdrop.hit, view::Hit::Backdrop);
  EXPECT_EQ(backdrop.left, 0);
  EXPECT_EQ(backdrop.top, 0);
  EXPECT_EQ(backdrop.right, 956);
  EXPECT_EQ(backdrop.bottom, 560);
  EXPECT_TRUE(record->snapshotValid);
  const auto dimmed = Area(canvas, 88, 272, 240, 42);
  EXPECT_LT(Brightness(dimmed[dimmed.size() / 2]), Brightness(live[live.size() / 2]) / 2);

  // A change of state under the open panel does not reach the frozen picture.
  {
    std::lock_guard<std::mutex> hold(record->stateLock);
    record->state = flow::LauncherState::Blocked;
  }
  PaintRecord(view, canvas, *record, regions);
  EXPECT_EQ(Area(canvas, 88, 272, 240, 42), dimmed);

  // Clearing the snapshot (a language change, news) draws it once more; closing shows it live.
  record->snapshotValid = false;
  PaintRecord(view, canvas, *record, regions);
  EXPECT_NE(Area(canvas, 88, 272, 240, 42), dimmed);
  record->settingsOpen = false;
  PaintRecord(view, canvas, *record, regions);
  EXPECT_FALSE(record->snapshotValid);
  EXPECT_EQ(regions.Entries().size(), std::size(kMainRegions));
  EXPECT_NE(Area(canvas, 88, 272, 240, 42), live);  // RETRY now, not PLAY
}

TEST_F(MainViewTest, TheKeyboardMarkRingsTheMarkedItemWhileItIsOnScreen) {
  Canvas canvas(956, 560);
  MainView view(render::NoPictures());
  auto paint = [&](view::Hit focus) {
    view::HitRegions regions;
    view.Paint(canvas.Dc(), canvas.Width(), canvas.Height(), *record, {view::Hit::None, focus},
               regions);
    GdiFlush();
  };
  auto ring = [&](int x, int y) { return Area(canvas, x, y, 1, 1)[0]; };
  render::ApplyCase(*render::FindCase("ready"), *record, false);
  // Just left of Play (88, 272, 328, 314), and just above the language segment "Español".
  constexpr int kPlayX = 85;
  constexpr int kPlayY = 293;
  paint(view::Hit::None);
  const std::uint32_t unmarked = ring(kPlayX, kPlayY);
  paint(view::Hit::Play);
  EXPECT_GT(Brightness(ring(kPlayX, kPlayY)), Brightness(unmarked) + 200);
  EXPECT_GT((ring(kPlayX, kPlayY) >> 16) & 0xFF, 0xC0u) << "gold";

  // Under an open panel the main view's items are gone, and so is their mark; the panel's
  // items carry it, and the frozen picture under the panel never does.
  record->settingsOpen = true;
  paint(view::Hit::Play);
  const std::uint32_t dimmedPlay = ring(kPlayX, kPlayY);
  EXPECT_LT(Brightness(dimmedPlay), 200);
  paint(view::Hit::None);
  const std::uint32_t segmentEdge = ring(700, 229);
  paint(view::Hit::LangEs);
  EXPECT_GT(Brightness(ring(700, 229)), Brightness(segmentEdge) + 200);
  EXPECT_EQ(ring(kPlayX, kPlayY), dimmedPlay);
}

// The pointer that opened a panel is still over the control it clicked when the picture behind
// the panel is drawn; that picture must not keep the control's hover look or its tooltip.
TEST_F(MainViewTest, ThePictureBehindAPanelShowsNoHoverAndNoTooltip) {
  Canvas canvas(956, 560);
  MainView view(render::NoPictures());
  render::ApplyCase(*render::FindCase("ready"), *record, false);
  view::HitRegions regions;
  for (const bool avPanel : {false, true}) {
    record->settingsOpen = !avPanel;
    record->avPanelOpen = avPanel;
    record->snapshotValid = false;
    PaintRecord(view, canvas, *record, regions);
    const auto plain = Area(canvas, 0, 0, 956, 560);
    for (const view::Hit hover : {view::Hit::Settings, view::Hit::Play, view::Hit::Security,
                                  view::Hit::Discord, view::Hit::News0, view::Hit::Close}) {
      SCOPED_TRACE(std::string(avPanel ? "antivirus panel, " : "settings, ") + "hover " +
                   std::to_string(static_cast<int>(hover)));
      record->snapshotValid = false;
      PaintRecord(view, canvas, *record, regions, hover);
      EXPECT_EQ(Area(canvas, 0, 0, 956, 560), plain);
    }
  }
}

TEST_F(MainViewTest, ProgressBarFillsItsShareOfTheTrack) {
  Canvas canvas(956, 560);
  MainView view(render::NoPictures());
  struct Case {
    double progress;
    bool start;   // the bar's filled part reaches x = 92
    bool middle;  // ... x = 200
    bool end;     // ... x = 325
  };
  const Case cases[] = {
      {0.0, false, false, false}, {0.015, false, false, false},  // 3.6 units: the track alone
      {0.5, true, true, false},   {1.0, true, true, true},
      {1.7, true, true, true},  // clamped: exactly full
  };
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> hold(record->stateLock);
      record->state = flow::LauncherState::Checking;
      record->statusText.clear();
      record->progress = c.progress;
    }
    view::HitRegions regions;
    PaintRecord(view, canvas, *record, regions);
    auto filled = [&](int x) { return Brightness(Area(canvas, x, 323, 1, 1)[0]) > 150; };
    EXPECT_EQ(filled(92), c.start) << c.progress;
    EXPECT_EQ(filled(200), c.middle) << c.progress;
    EXPECT_EQ(filled(325), c.end) << c.progress;
    EXPECT_FALSE(filled(331)) << c.progress;
  }
}

TEST_F(MainViewTest, AMinimisedWindowPaintsIntoOnePixel) {
  Canvas canvas(4, 4);
  MainView view(render::NoPictures());
  view::HitRegions regions;
  view.Paint(canvas.Dc(), 0, 0, *record, {}, regions);
  EXPECT_EQ(record->clientWidth, 1);
  EXPECT_EQ(record->clientHeight, 1);
  EXPECT_EQ(regions.Entries().size(), std::size(kMainRegions));
  view.Paint(canvas.Dc(), 4, 4, *record, {}, regions);  // and grows back
  EXPECT_EQ(record->clientWidth, 4);
}

// --- reference pictures ------------------------------------------------------------------------

TEST_F(MainViewTest, PicturesMatchTheReferences) {
  const Reference references[] = {
      {"ready", false},        {"checking-progress", false}, {"blocked-details", true},
      {"server-online", true}, {"ready-feed", true},
  };
  CheckAgainstReferences(*record, references);
}

// A window's paint device context is the screen's kind, not a 32-bit DIB: the pipeline's own
// bitmaps then follow the screen's format.
TEST_F(MainViewTest, PaintsOntoTheScreensKindOfBitmap) {
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 956, 560);
  HGDIOBJ old = SelectObject(dc, bitmap);
  render::ApplyCase(*render::FindCase("ready"), *record, false);
  {
    MainView view(render::NoPictures());
    view::HitRegions regions;
    view.Paint(dc, 956, 560, *record, {}, regions);
  }
  GdiFlush();
  // The gold accent bar of the selected rail item at (0, 16, 2, 38).
  const COLORREF accent = GetPixel(dc, 1, 30);
  EXPECT_EQ(GetRValue(accent), 0xF0) << std::hex << accent;
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
}

}  // namespace
}  // namespace morvane::shell
