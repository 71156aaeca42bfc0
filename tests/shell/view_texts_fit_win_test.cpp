// Every label the painter draws, in every case of the render tool, in both languages, at the
// smallest window and the design size, with the longest texts the record can hold: each one fits
// its box as drawn, and a text that does not fit whole ends in an ellipsis after its own head.
// The built-in texts of the view always fit whole.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "flow/flow_texts.h"
#include "flow/launcher.h"
#include "gfx/gfx.h"
#include "shell/main_view_win.h"
#include "shell/shell_rules.h"
#include "startup/settings.h"
#include "tests/shell/shell_test_support_win.h"
#include "tests/support/test_support.h"
#include "tools/render/view_cases.h"
#include "view/view_texts.h"

namespace morvane::shell {
namespace {

namespace fs = std::filesystem;
namespace vt = view::texts;

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// Texts longer than any the launcher sets, for the places that show what others wrote.
void FillWithLongTexts(flow::Launcher& r, bool spanish) {
  std::lock_guard<std::mutex> hold(r.stateLock);
  r.newsItems = {
      {"Seasonal event and rankings", "Ember Wastes reopened for the winter season", "", ""},
      {"", "Quarnholt opens its gates on December 26 at noon", "", ""},
      {"Patch", "A", "", ""},
  };
  r.feedVersion = "Feed v2026.12.19 · Patch 3.2 · Quarnholt winter season";
  r.blockedFileName = "data/shaders/terrain/quarnholt_keep_terrain_blend_highquality.fx";
  if (r.state == flow::LauncherState::Blocked) {
    r.statusText = flow::texts::kDisallowedSoftware.In(spanish);
    r.detectionLines = {"speedgear_professional_edition_x64.exe (speed hack)",
                        "autoclicker.exe (input automation)", "memscan64.exe (memory editor)"};
  } else if (!r.statusText.empty()) {
    r.statusText = flow::texts::kUpdateIncomplete.Format(spanish, {"18", "2", "3"}) + " · " +
                   flow::texts::kWaitingForSecurity.Format(spanish, {"8"});
  }
}

// The fixed texts of the view in both languages: these never end in an ellipsis.
std::set<std::string> BuiltInTexts() {
  std::set<std::string> out;
  for (const platform::Text* t :
       {&vt::kTagline,          &vt::kHeroLine1,      &vt::kHeroLine2,     &vt::kServerCaption,
        &vt::kServerName,       &vt::kServerKind,     &vt::kLatestNews,    &vt::kViewAll,
        &vt::kReadMore,         &vt::kServerOnline,   &vt::kServerOffline, &vt::kServerUnavailable,
        &vt::kServerChecking,   &vt::kTipWeb,         &vt::kTipNews,       &vt::kTipWiki,
        &vt::kTipCommunity,     &vt::kTipSettings,    &vt::kRowAntiDebug,  &vt::kRowIntegrityLabel,
        &vt::kRowAntiBotLabel,  &vt::kRowMemoryLabel, &vt::kSettingsTitle, &vt::kGraphicsLabel,
        &vt::kDirectXMissing,   &vt::kOptionOpenGl,   &vt::kOptionDirectX, &vt::kLanguageLabel,
        &vt::kOptionAutomatic,  &vt::kOptionEnglish,  &vt::kOptionSpanish, &vt::kIntroLabel,
        &vt::kIntroDescription, &vt::kOptionShow,     &vt::kOptionOff,     &vt::kRepairFiles,
        &vt::kGameFolder,       &vt::kAvTitle,        &vt::kAvExplanation, &vt::kAvStep1Title,
        &vt::kAvStep1Body,      &vt::kAvStep2Title,   &vt::kAvStep2Body,   &vt::kAvCopy,
        &vt::kAvCopied,         &vt::kAvStep3Title,   &vt::kAvStep3Body,   &vt::kAvOpenSecurity,
        &vt::kAvGuide,          &vt::kAvClose,        &vt::kStatusReady,   &vt::kStatusBlocked}) {
    out.emplace(t->In(false));
    out.emplace(t->In(true));
  }
  return out;
}

class ViewTextsFitTest : public ::testing::Test {
 protected:
  void TearDown() override { startup::SetUiLanguage("auto"); }
  test::TempDir tmp;
};

TEST_F(ViewTextsFitTest, EveryLabelFitsOrEndsInAnEllipsisAtEverySize) {
  // A data folder far longer than the antivirus panel's path box.
  const fs::path deep = tmp.Path() / std::string(60, 'a') / std::string(60, 'b') / "MorvaneOnline";
  auto record = flow::Launcher::Create(std::make_unique<startup::LauncherSettings>(
      tmp.Path() / "launcher", startup::LauncherSettings::ExplicitDataDir{deep}));
  const std::set<std::string> builtIn = BuiltInTexts();
  int cut = 0;
  for (const int width : {kMinTrackWidth, 956}) {
    render::Canvas canvas(width, width * 560 / 956);
    ASSERT_TRUE(canvas.Ok());
    // One painter per size: its background layer is built once, the texts anew for each case
    // (the case marks them stale).
    MainView view(render::NoPictures());
    for (const render::ViewCase& c : render::ViewCases()) {
      for (const bool spanish : {false, true}) {
        for (const bool longTexts : {false, true}) {
          SCOPED_TRACE(std::string(c.name) + (spanish ? " es " : " en ") + std::to_string(width) +
                       (longTexts ? " long" : ""));
          startup::SetUiLanguage(spanish ? "es" : "en");
          render::ApplyCase(c, *record, spanish);
          if (longTexts) FillWithLongTexts(*record, spanish);
          gfx::LabelLog log;
          view::HitRegions regions;
          view.Paint(canvas.Dc(), canvas.Width(), canvas.Height(), *record, {c.hover, c.focus},
                     regions);
          ASSERT_FALSE(log.Labels().empty());
          for (const gfx::DrawnLabel& label : log.Labels()) {
            EXPECT_TRUE(label.fits) << label.drawn;
            if (label.drawn == label.text) continue;
            ++cut;
            EXPECT_EQ(builtIn.count(label.text), 0u) << "a built-in text is cut: " << label.drawn;
            ASSERT_TRUE(label.drawn.ends_with(kEllipsis)) << label.drawn;
            const std::string head = label.drawn.substr(0, label.drawn.size() - kEllipsis.size());
            EXPECT_TRUE(label.text.starts_with(head)) << label.drawn << " / " << label.text;
          }
        }
      }
    }
  }
  EXPECT_GT(cut, 0) << "the long texts reach the ellipsis";
}

}  // namespace
}  // namespace morvane::shell
