// The settings panel, the antivirus-block panel and the security strip, painted off screen by
// the window's own painter: the regions each panel registers, the looks its controls take from
// the record and the mouse, what stays inside its box, and the pictures against committed
// references (tests/fixtures/screens/; MORVANE_WRITE_SCREENS=1 rewrites them).
#include "shell/panels_win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "flow/launcher.h"
#include "gfx/gfx.h"
#include "platform/text.h"
#include "shell/main_view_win.h"
#include "shell/shell_win.h"
#include "startup/settings.h"
#include "startup/version.h"
#include "tests/flow/flow_test_support.h"
#include "tests/shell/picture_compare_win.h"
#include "tests/shell/shell_test_support_win.h"
#include "tests/support/test_support.h"
#include "tools/render/view_cases.h"
#include "view/actions.h"
#include "view/hit.h"
#include "view/view_texts.h"

namespace morvane::shell {
namespace {

namespace fs = std::filesystem;
using render::Canvas;
using test_support::DrainMessages;
using test_support::HaveDisplay;

class PanelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    render::ApplyCase(*render::FindCase("ready"), *record, false);
    startup::SetUiLanguage("en");
  }
  void TearDown() override { startup::SetUiLanguage("auto"); }

  void SetState(flow::LauncherState state) {
    std::lock_guard<std::mutex> hold(record->stateLock);
    record->state = state;
  }
  void SetDirectXClient(bool present) {
    std::error_code ec;
    if (present) {
      test::WriteFileText(record->dxExePath, "");
    } else {
      fs::remove(record->dxExePath, ec);
    }
    record->Settings().RefreshDxClientPresent();
  }
  // One paint of the record as it is, with a fresh painter.
  view::HitRegions Paint(Canvas& canvas, view::Hit hover = view::Hit::None) {
    MainView view(render::NoPictures());
    view::HitRegions regions;
    view.Paint(canvas.Dc(), canvas.Width(), canvas.Height(), *record, {hover}, regions);
    GdiFlush();
    return regions;
  }

  test::TempDir tmp;
  std::shared_ptr<flow::Launcher> record = render::MakeRecord(tmp.Path());
};

// The pixel at a design-space point of the canvas.
std::uint32_t At(const Canvas& canvas, float x, float y) {
  const float s = static_cast<float>(canvas.Width()) / 956.0f;
  const int px = static_cast<int>(x * s);
  const int py = static_cast<int>(y * s);
  return canvas.Pixels()[py * canvas.Width() + px] & 0x00FFFFFFu;
}

int Brightness(std::uint32_t pixel) {
  return static_cast<int>(((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF));
}

// The brightest pixel of a design-space rectangle.
int Brightest(const Canvas& canvas, float x, float y, float w, float h) {
  const float s = static_cast<float>(canvas.Width()) / 956.0f;
  int best = 0;
  for (int py = static_cast<int>(y * s); py < static_cast<int>((y + h) * s); ++py) {
    for (int px = static_cast<int>(x * s); px < static_cast<int>((x + w) * s); ++px) {
      best = std::max(best, Brightness(canvas.Pixels()[py * canvas.Width() + px] & 0xFFFFFFu));
    }
  }
  return best;
}

// Each channel within a few steps: blended and anti-aliased colours round either way.
void ExpectNear(std::uint32_t got, std::uint32_t want) {
  for (int shift : {0, 8, 16}) {
    EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((want >> shift) & 0xFF),
                3)
        << std::hex << got << " against " << want;
  }
}

struct Expected {
  view::Hit hit;
  int left, top, right, bottom;
};

void ExpectRegions(const view::HitRegions& regions, const std::vector<Expected>& expected) {
  const auto& got = regions.Entries();
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    const Expected& e = expected[i];
    EXPECT_EQ(got[i].hit, e.hit) << i;
    EXPECT_EQ(got[i].left, e.left) << i;
    EXPECT_EQ(got[i].top, e.top) << i;
    EXPECT_EQ(got[i].right, e.right) << i;
    EXPECT_EQ(got[i].bottom, e.bottom) << i;
  }
}

const std::vector<Expected> kSettingsRegions = {
    {view::Hit::Backdrop, 0, 0, 956, 560},     {view::Hit::SetCard, 178, 92, 778, 468},
    {view::Hit::SetClose, 730, 108, 762, 140}, {view::Hit::SetGl, 460, 170, 605, 208},
    {view::Hit::SetDx, 605, 170, 750, 208},    {view::Hit::LangAuto, 460, 232, 556, 270},
    {view::Hit::LangEn, 556, 232, 653, 270},   {view::Hit::LangEs, 653, 232, 750, 270},
    {view::Hit::IntroOn, 460, 294, 605, 332},  {view::Hit::IntroOff, 605, 294, 750, 332},
    {view::Hit::Repair, 206, 366, 336, 400},   {view::Hit::Folder, 346, 366, 476, 400},
};

const std::vector<Expected> kAvRegions = {
    {view::Hit::Backdrop, 0, 0, 956, 560},       {view::Hit::AvCard, 158, 62, 798, 498},
    {view::Hit::AvClose, 750, 77, 782, 109},     {view::Hit::AvCopy, 678, 304, 770, 334},
    {view::Hit::AvSecurity, 186, 440, 400, 476}, {view::Hit::AvGuide, 410, 440, 590, 476},
    {view::Hit::AvClose, 670, 440, 770, 476},
};

TEST_F(PanelsTest, EachPanelRegistersItsRegionsInOrderOverTheBackdrop) {
  struct Case {
    const char* name;
    bool settings;
    bool av;
    bool directX;
    flow::LauncherState state;
    const std::vector<Expected>* regions;
  };
  const Case cases[] = {
      {"settings", true, false, false, flow::LauncherState::Ready, &kSettingsRegions},
      // Disabled controls keep their regions: the click lands on them and does nothing.
      {"settings, checking, DirectX", true, false, true, flow::LauncherState::Checking,
       &kSettingsRegions},
      {"antivirus", false, true, false, flow::LauncherState::Checking, &kAvRegions},
      {"both flags: the antivirus panel alone", true, true, false, flow::LauncherState::Blocked,
       &kAvRegions},
  };
  for (const int width : {956, 1912}) {
    Canvas canvas(width, width * 560 / 956);
    ASSERT_TRUE(canvas.Ok());
    for (const Case& c : cases) {
      for (const bool spanish : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (spanish ? " es " : " en ") + std::to_string(width));
        startup::SetUiLanguage(spanish ? "es" : "en");
        SetState(c.state);
        SetDirectXClient(c.directX);
        record->settingsOpen = c.settings;
        record->avPanelOpen = c.av;
        record->snapshotValid = false;
        ExpectRegions(Paint(canvas), *c.regions);
      }
    }
  }
}

TEST_F(PanelsTest, HitTestOverAPanelFindsTheControlThenTheCardThenTheBackdrop) {
  Canvas canvas(956, 560);
  struct Probe {
    int x, y;
    view::Hit hit;
  };
  record->settingsOpen = true;
  const view::HitRegions settings = Paint(canvas);
  for (const Probe& p : std::vector<Probe>{
           {300, 430, view::Hit::SetCard},  // on the card, under the buttons
           {100, 100, view::Hit::Backdrop},
           {778, 468, view::Hit::SetCard},  // the card's corner is inside
           {779, 468, view::Hit::Backdrop},
           {556, 250, view::Hit::LangEn},  // shared edge: the later segment wins
           {555, 250, view::Hit::LangAuto},
           {653, 250, view::Hit::LangEs},
           {750, 208, view::Hit::SetDx},
           {88, 290, view::Hit::Backdrop},  // the Play button under the panel is gone
       }) {
    EXPECT_EQ(settings.Test(p.x, p.y), p.hit) << p.x << ", " << p.y;
  }

  record->settingsOpen = false;
  record->avPanelOpen = true;
  const view::HitRegions av = Paint(canvas);
  for (const Probe& p : std::vector<Probe>{
           {770, 476, view::Hit::AvClose},
           {760, 90, view::Hit::AvClose},
           {700, 200, view::Hit::AvCard},
           {678, 334, view::Hit::AvCopy},
           {50, 50, view::Hit::Backdrop},
           {405, 458, view::Hit::AvCard},  // between two buttons
       }) {
    EXPECT_EQ(av.Test(p.x, p.y), p.hit) << p.x << ", " << p.y;
  }
}

// The fills a segment takes.
constexpr std::uint32_t kPlain = 0x17130F;
constexpr std::uint32_t kChosen = 0x3A2A12;
constexpr std::uint32_t kHovered = 0x241C13;

TEST_F(PanelsTest, SegmentsShowTheCurrentChoicesAndHoverOnlyWhereAClickWouldAct) {
  struct Case {
    const char* name;
    bool dxPresent;
    bool useDirectX;
    const char* language;
    const char* intro;
    view::Hit hover;
    // OpenGL, DirectX, Automatic, English, Español, Show, Off
    std::uint32_t fills[7];
  };
  const Case cases[] = {
      {"no DirectX client: OpenGL although DirectX is chosen, no hover on DirectX",
       false,
       true,
       "auto",
       "on",
       view::Hit::SetDx,
       {kChosen, kPlain, kChosen, kPlain, kPlain, kChosen, kPlain}},
      {"a chosen segment keeps its look under the mouse",
       true,
       true,
       "en",
       "off",
       view::Hit::SetDx,
       {kPlain, kChosen, kPlain, kChosen, kPlain, kPlain, kChosen}},
      {"DirectX present and not chosen shows hover",
       true,
       false,
       "es",
       "on",
       view::Hit::SetDx,
       {kChosen, kHovered, kPlain, kPlain, kChosen, kChosen, kPlain}},
      {"hover on a language",
       false,
       false,
       "en",
       "on",
       view::Hit::LangEs,
       {kChosen, kPlain, kPlain, kChosen, kHovered, kChosen, kPlain}},
      {"hover on the splash choice",
       false,
       false,
       "es",
       "off",
       view::Hit::IntroOn,
       {kChosen, kPlain, kPlain, kPlain, kChosen, kHovered, kChosen}},
  };
  // A point near the top left of each segment, clear of its text and its underline.
  const float points[7][2] = {{463, 173}, {608, 173}, {463, 235}, {559, 235},
                              {656, 235}, {463, 297}, {608, 297}};
  Canvas canvas(956, 560);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetDirectXClient(c.dxPresent);
    record->Settings().SetRenderer(c.useDirectX);
    record->Settings().SetIntro(c.intro);
    startup::SetUiLanguage(c.language);
    record->settingsOpen = true;
    Paint(canvas, c.hover);
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(At(canvas, points[i][0], points[i][1]), c.fills[i]) << "segment " << i;
    }
    // The chosen segment's gold underline.
    const int chosen = c.dxPresent && c.useDirectX ? 1 : 0;
    EXPECT_EQ(At(canvas, points[chosen][0], 207), 0xF0BE64u);
  }
}

TEST_F(PanelsTest, DisabledControlsAreGreyAndShowNoHover) {
  Canvas canvas(956, 560);
  record->settingsOpen = true;
  // The texts' brightest pixel: greyed 0x6A6054 against the plain 0xA79C8C or brighter.
  const int grey = Brightness(0x6A6054);

  SetDirectXClient(false);
  Paint(canvas, view::Hit::SetDx);
  EXPECT_LE(Brightest(canvas, 612, 176, 130, 26), grey) << "DirectX without its client";
  SetDirectXClient(true);
  Paint(canvas);
  EXPECT_GT(Brightest(canvas, 612, 176, 130, 26), grey + 60) << "DirectX with its client";

  struct Case {
    flow::LauncherState state;
    bool repairEnabled;
  };
  for (const Case& c :
       {Case{flow::LauncherState::Checking, false}, Case{flow::LauncherState::Ready, true},
        Case{flow::LauncherState::Blocked, true}, Case{flow::LauncherState::Starting, false},
        Case{flow::LauncherState::Playing, false}}) {
    SCOPED_TRACE(flow::StateName(c.state));
    SetState(c.state);
    record->snapshotValid = false;
    Paint(canvas, view::Hit::Repair);
    EXPECT_EQ(At(canvas, 209, 369), c.repairEnabled ? 0x2A2114u : kPlain);
    const int text = Brightest(canvas, 212, 372, 118, 22);
    if (c.repairEnabled) {
      EXPECT_GT(text, Brightness(0xEFE6D6) - 30);
    } else {
      EXPECT_LE(text, grey);
    }
    // The game folder button is always enabled.
    Paint(canvas, view::Hit::Folder);
    EXPECT_EQ(At(canvas, 349, 369), 0x2A2114u);
  }
}

TEST_F(PanelsTest, CloseCrossesAndTheGoldButtonLightUpUnderTheMouse) {
  Canvas canvas(956, 560);
  struct Case {
    bool av;
    view::Hit hover;
    float x, y;  // a point of the control clear of its text
    std::uint32_t idle, hovered;
  };
  const Case cases[] = {
      {false, view::Hit::SetClose, 732, 110, 0x0E0C0A, 0x2A2826},
      {true, view::Hit::AvClose, 752, 79, 0x0E0C0A, 0x2A2826},
      {true, view::Hit::AvSecurity, 189, 443, 0xE2A645, 0xF0C566},
      {true, view::Hit::AvGuide, 413, 443, kPlain, 0x2A2114},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.hover));
    record->settingsOpen = !c.av;
    record->avPanelOpen = c.av;
    Paint(canvas);
    EXPECT_EQ(At(canvas, c.x, c.y), c.idle);
    Paint(canvas, c.hover);
    ExpectNear(At(canvas, c.x, c.y), c.hovered);
  }
}

TEST_F(PanelsTest, VersionLineCarriesThreeComponentsAndTheFeedWhenThereIsOne) {
  struct Case {
    startup::Version version;
    const char* feed;
    const char* line;
  };
  const Case cases[] = {
      {startup::Version(2, 1, 2, 0), "", "Launcher v2.1.2"},
      {startup::Version(2, 1, 2, 0), "Feed v2026.12.19", "Launcher v2.1.2  ·  Feed v2026.12.19"},
      {startup::Version(2, 1), "", "Launcher v2.1.0"},
      {startup::Version(10, 0, 7), "v{1}", "Launcher v10.0.7  ·  v{1}"},  // the feed is no pattern
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LauncherVersionLine(c.version, c.feed), c.line);
  }
}

TEST_F(PanelsTest, AntivirusPanelFollowsTheCopyAndTheStatusAndKeepsTextsInTheirBoxes) {
  Canvas canvas(956, 560);
  // A data folder far longer than the path box.
  const fs::path deep = tmp.Path() / std::string(60, 'a') / std::string(60, 'b') / "MorvaneOnline";
  auto settings = std::make_unique<startup::LauncherSettings>(
      tmp.Path() / "launcher", startup::LauncherSettings::ExplicitDataDir{deep});
  record = flow::Launcher::Create(std::move(settings));
  render::ApplyCase(*render::FindCase("av-panel"), *record, false);

  Paint(canvas);
  constexpr float kButton[4] = {682, 308, 84, 22};
  const int copiedText = Brightest(canvas, kButton[0], kButton[1], kButton[2], kButton[3]);
  std::vector<std::uint32_t> copied;
  for (float x = 682; x < 766; ++x) copied.push_back(At(canvas, x, 319));
  record->pathCopied = false;
  Paint(canvas);
  std::vector<std::uint32_t> copy;
  for (float x = 682; x < 766; ++x) copy.push_back(At(canvas, x, 319));
  EXPECT_NE(copy, copied) << "Copy and Copied read differently";
  EXPECT_GT(copiedText, Brightness(0x6A6054));

  // The long path reaches the end of its text box and no further.
  EXPECT_GT(Brightest(canvas, 630, 310, 30, 18), Brightness(0x17130F) + 150);
  EXPECT_EQ(Brightest(canvas, 661, 306, 8, 26), Brightness(0x17130F));

  // The status line shows while the flow has a text, and is left out without one.
  EXPECT_GT(Brightest(canvas, 222, 396, 300, 14), 300);
  {
    std::lock_guard<std::mutex> hold(record->stateLock);
    record->statusText.clear();
  }
  Paint(canvas);
  EXPECT_EQ(Brightest(canvas, 222, 394, 548, 18), Brightness(0x0E0C0A));

  // The explanation and the step bodies stay inside their boxes: the rows just under them
  // hold nothing but the card. The Spanish explanation needs its third line, and has it.
  for (const bool spanish : {false, true}) {
    startup::SetUiLanguage(spanish ? "es" : "en");
    Paint(canvas);
    EXPECT_EQ(Brightest(canvas, 186, 192.5f, 584, 1), Brightness(0x0E0C0A)) << spanish;
    EXPECT_EQ(Brightest(canvas, 222, 250.5f, 548, 6), Brightness(0x0E0C0A)) << spanish;
    const bool thirdLine = Brightest(canvas, 186, 176, 584, 12) > Brightness(0x0E0C0A) + 150;
    EXPECT_EQ(thirdLine, spanish);
  }
}

// The security strip (hover over the status line): its width follows the measured labels, its
// place follows the blocked-details box, and a first check shows grey dots.
TEST_F(PanelsTest, SecurityStripFollowsItsLabelsAndTheDetailsBox) {
  Canvas canvas(956, 560);
  // Where the strip's outline ends on its middle row and where it starts in its first column.
  auto stripBounds = [&](view::Hit hover) {
    Paint(canvas, view::Hit::None);
    const std::vector<std::uint32_t> before(canvas.Pixels(),
                                            canvas.Pixels() + canvas.Width() * canvas.Height());
    Paint(canvas, hover);
    int top = -1;
    for (int y = 340; y < 560 && top < 0; ++y) {
      if (before[static_cast<std::size_t>(y * 956 + 120)] != (canvas.Pixels()[y * 956 + 120])) {
        top = y;
      }
    }
    int right = -1;
    const int row = top + 15;
    for (int x = 955; x >= 88 && right < 0 && top >= 0; --x) {
      if (before[static_cast<std::size_t>(row * 956 + x)] != canvas.Pixels()[row * 956 + x]) {
        right = x;
      }
    }
    return std::pair{top, right};
  };
  // B = 116 + the sum of (2 + label width + 18), measured as the painter measures.
  auto expectedRight = [&](bool spanish) {
    gfx::Image scratch = gfx::CreateBitmap(4, 4);
    gfx::Gfx g = gfx::Gfx::FromImage(scratch.get());
    float b = 116;
    for (const platform::Text* label :
         {&view::texts::kRowAntiDebug, &view::texts::kRowIntegrityLabel,
          &view::texts::kRowAntiBotLabel, &view::texts::kRowMemoryLabel}) {
      b += 2 + g.Measure(label->In(spanish), 200, 11.5f, gfx::UiWeight::Regular, false).w + 18;
    }
    return 88 + b;
  };

  int widths[2] = {};
  for (const bool spanish : {false, true}) {
    SCOPED_TRACE(spanish ? "es" : "en");
    render::ApplyCase(*render::FindCase("ready"), *record, spanish);
    startup::SetUiLanguage(spanish ? "es" : "en");
    const auto [top, right] = stripBounds(view::Hit::Security);
    EXPECT_NEAR(top, 354, 1);
    EXPECT_NEAR(right, expectedRight(spanish), 1.5);
    widths[spanish ? 1 : 0] = right;
  }
  EXPECT_LT(widths[0], widths[1]) << "Integrity and Memory are shorter than their Spanish forms";

  // Blocked with the details box: 8 units under it.
  startup::SetUiLanguage("en");
  render::ApplyCase(*render::FindCase("security"), *record, false);
  std::string details;
  {
    std::lock_guard<std::mutex> hold(record->stateLock);
    details = record->statusText + "\n" + record->detectionLines[0];
  }
  gfx::Image scratch = gfx::CreateBitmap(4, 4);
  gfx::Gfx g = gfx::Gfx::FromImage(scratch.get());
  const float h =
      std::min(96.0f, g.Measure(details, 428, 11.5f, gfx::UiWeight::Regular, true).h + 22);
  const auto [top, right] = stripBounds(view::Hit::Security);
  EXPECT_NEAR(top, 356 + h + 8, 2);
  (void)right;

  // A first check: grey dots, whatever the rows hold.
  render::ApplyCase(*render::FindCase("security-checking"), *record, false);
  Paint(canvas, view::Hit::Security);
  ExpectNear(At(canvas, 110, 369), 0x5A5448);
}

// --- reference pictures ------------------------------------------------------------------------

TEST_F(PanelsTest, PicturesMatchTheReferences) {
  // A data folder that reads the same on every machine.
  const fs::path home = "C:\\users\\Player";
  auto settings = std::make_unique<startup::LauncherSettings>(
      tmp.Path() / "launcher",
      startup::LauncherSettings::ExplicitDataDir{home / "AppData" / "Local" / "MorvaneOnline"});
  record = flow::Launcher::Create(std::move(settings));
  const Reference references[] = {
      {"settings", false}, {"settings", true},           {"settings-directx", true},
      {"av-panel", false}, {"av-panel", true},           {"av-panel-not-copied", false},
      {"security", true},  {"security-checking", false},
  };
  CheckAgainstReferences(*record, references);
  record.reset();
  std::error_code ec;
  fs::remove_all(home, ec);
}

// --- on a real window -----------------------------------------------------------------------

// The clipboard's text, or nothing when it holds none.
std::optional<std::string> ClipboardText(HWND owner) {
  if (!OpenClipboard(owner)) return std::nullopt;
  std::optional<std::string> out;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* wide = static_cast<const wchar_t*>(GlobalLock(data))) {
      out = platform::WideToUtf8(wide);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return out;
}

class AvPanelOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDisplay()) {
      GTEST_SKIP() << "no display: this test needs a window for the clipboard (scripts/test "
                      "gives it Xvfb)";
    }
  }
  void TearDown() override {
    test_support::CloseShell(shell, window);
    startup::SetUiLanguage("auto");
  }

  test::TempDir tmp;
  std::shared_ptr<WindowBinding> binding = std::make_shared<WindowBinding>();
  std::shared_ptr<flow::Launcher> window;
  std::unique_ptr<LauncherShell> shell;
};

TEST_F(AvPanelOnScreen, OpeningPutsTheWholeDataFolderOnTheClipboardAndTheCopyButtonAgain) {
  // A data folder far longer than the panel's path box: the screen cuts it, the copy does not.
  const fs::path local = tmp.Path() / std::string(70, 'l') / std::string(70, 'o') / "Local";
  fs::create_directories(local / "MorvaneOnline");
  test::WriteFileText(local / "MorvaneOnline" / "language.txt", "en");
  flow::LauncherServices base;
  base.antiBot = std::make_shared<flow::test_support::FakeAntiBot>();
  window =
      flow::Launcher::Create(std::make_unique<startup::LauncherSettings>(tmp / "launcher", local),
                             ShellServices(binding, {}, base));
  ShellOptions options;
  options.painter = PainterOf<MainView>();
  options.shellOpen = [](const std::string&) {};
  shell = std::make_unique<LauncherShell>(window, binding, std::move(options));
  ASSERT_TRUE(shell->Open());
  const HWND hwnd = shell->Hwnd();
  DrainMessages();
  const std::string dataDir = platform::PathToUtf8(window->dataDir);
  ASSERT_GT(dataDir.size(), 150u);

  // Something else is on the clipboard, and the settings panel is open.
  ASSERT_TRUE(CopyTextToClipboard(hwnd, "something else"));
  window->settingsOpen = true;
  window->ShowAvPanel("Morvane.exe");
  EXPECT_EQ(ClipboardText(hwnd), dataDir);
  EXPECT_TRUE(window->pathCopied);
  EXPECT_TRUE(window->avPanelOpen);
  EXPECT_FALSE(window->settingsOpen);

  // The repaint it asked for draws the panel: its regions are the window's now.
  UpdateWindow(hwnd);
  DrainMessages();
  const auto& regions = shell->Parts().hitRegions.Entries();
  ASSERT_EQ(regions.size(), kAvRegions.size());
  EXPECT_EQ(regions[1].hit, view::Hit::AvCard);
  EXPECT_EQ(regions[3].hit, view::Hit::AvCopy);

  // The player copies something else, then presses Copy.
  ASSERT_TRUE(CopyTextToClipboard(hwnd, "another text"));
  view::OnClick(*window, view::Hit::AvCopy, shell->Parts().clickEffects);
  EXPECT_EQ(ClipboardText(hwnd), dataDir);
  EXPECT_TRUE(window->pathCopied);
}

}  // namespace
}  // namespace morvane::shell
