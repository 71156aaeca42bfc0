/*
 * Paints the settings panel and the frame and controls that panels share, in design-space
 * coordinates. The settings panel draws its frame first and then stacks the title, three option
 * rows and a bottom strip on fixed positions. A control picks its look by comparing the hovered
 * region with its own, and registers that region in the same call, so picture and click area come
 * from one box. Nothing is kept between paints: selection and availability are read from the
 * launcher's settings and state each time.
 */
#include <cstdint>
#include <string>

#include "shell/panels_win.h"
#include "startup/settings.h"
#include "view/actions.h"
#include "view/view_regions.h"
#include "view/view_texts.h"

namespace morvane::shell {

std::string LauncherVersionLine(const startup::Version& launcher, std::string_view feedVersion) {
  // Three components whatever the stamped version carries; a missing one reads 0.
  const auto part = [](std::int32_t n) { return std::to_string(n < 0 ? 0 : n); };
  // A negative component is clamped to 0, so major 2, minor 5 and build -1 give "2.5.0".
  const std::string version =
      part(launcher.Major()) + "." + part(launcher.Minor()) + "." + part(launcher.Build());
  // The feed line may hold "{": it goes in as an argument, never as a pattern.
  return feedVersion.empty() ? vt::kLauncherVersion.Format(false, {version})
                             : vt::kLauncherAndFeedVersion.Format(false, {version, feedVersion});
}

void DrawGoldCorners(gfx::Gfx& g, Box r, float c) {
  const float x = r.x;
  const float y = r.y;
  const float w = r.w;
  const float h = r.h;
  constexpr float t = 1.5f;
  // Two bars per corner, one along each edge, both kept inside the box. For the settings card
  // (right edge 778, bottom 468) with c = 15, the bottom right pair starts at (763, 466.5) and
  // (776.5, 453).
  for (Box mark : {Box{x, y, c, t}, Box{x, y, t, c}, Box{x + w - c, y, c, t},
                   Box{x + w - t, y, t, c}, Box{x, y + h - t, c, t}, Box{x, y + h - c, t, c},
                   Box{x + w - c, y + h - t, c, t}, Box{x + w - t, y + h - c, t, c}}) {
    g.FillBox(mark, palette::kGold);
  }
}

void DrawPanelFrame(const PanelPaint& p, Box card, float c, view::Hit cardHit) {
  // First, so that every later region wins over it: a click outside the card closes the panel.
  view::AddRegion(p.regions, view::Hit::Backdrop, 0, 0, gfx::kDesignWidth, gfx::kDesignHeight);
  // The fill goes down first and the gold marks last, so the marks lie over the border.
  p.g.FillBox(card, palette::kPanelFill);
  p.g.Outline(card, 0, palette::kPanelBorder);
  DrawGoldCorners(p.g, card, c);
  // Added after the backdrop so that a click on an empty part of the card hits the card and not
  // the backdrop. Callers must register their controls after this call, or the card would win over
  // them.
  view::AddRegion(p.regions, cardHit, card.x, card.y, card.w, card.h);
}

void DrawCloseCross(const PanelPaint& p, Box r, view::Hit k) {
  const bool hovered = p.hover == k;
  if (hovered) p.g.FillBox(r, palette::kHoverWash);
  p.g.DrawLabel(vt::kPanelClose.In(p.spanish), r, UiFont(20, UiWeight::Regular),
                hovered ? 0xFFFFFFFF : palette::kTextMuted, Align::Center, Align::Center);
  view::AddRegion(p.regions, k, r.x, r.y, r.w, r.h);
}

void DrawOptionRow(const PanelPaint& p, Box card, float y, std::string_view label,
                   std::string_view description, const std::vector<SettingOption>& options) {
  // Without a description the label spans y + 11 to y + 31, which centres it on the control beside
  // it (y + 2 to y + 40).
  const bool described = !description.empty();
  // A described row lifts its label to make room for the description under it.
  p.g.DrawLabel(label, {card.x + 28, described ? y + 2 : y + 11, 240, 20},
                UiFont(14, UiWeight::Semibold), palette::kText);
  if (described) {
    p.g.DrawLabel(description, {card.x + 28, y + 23, 240, 16}, UiFont(11, UiWeight::Regular),
                  palette::kTextMuted);
  }
  constexpr float kWidth = 290;
  constexpr float kHeight = 38;
  // The control ends 28 short of the card's right edge: for the settings card 178 + 600 - 28 - 290
  // = 460, so it runs from 460 to 750.
  const float x0 = card.x + card.w - 28 - kWidth;
  const float y0 = y + 2;
  p.g.FillBox({x0, y0, kWidth, kHeight}, palette::kControlFill);
  // An empty list leaves a bare control and also keeps the division below from dividing by zero.
  if (!options.empty()) {
    const double o = static_cast<double>(kWidth) / static_cast<double>(options.size());
    for (std::size_t i = 0; i < options.size(); ++i) {
      const SettingOption& option = options[i];
      // Both edges are computed from the index instead of by adding up widths, so one segment's
      // right edge equals the next one's left edge, and the truncated regions meet without a gap.
      const double left = static_cast<double>(x0) + static_cast<double>(i) * o;
      const double right = static_cast<double>(x0) + static_cast<double>(i + 1) * o;
      const Box segment{static_cast<float>(left), y0, static_cast<float>(o), kHeight};
      // Only a segment that is enabled and not yet selected reacts to the mouse.
      const bool hovered = option.enabled && p.hover == option.hit && !option.selected;
      if (option.selected) {
        p.g.FillBox(segment, 0xFF3A2A12);
        p.g.FillBox({segment.x, y0 + 36, segment.w, 2}, palette::kGold);
      } else if (hovered) {
        p.g.FillBox(segment, 0xFF241C13);
      }
      // Disabled is tested before selected, so a segment that is both keeps the selected fill and
      // gold underline but has disabled text.
      const gfx::Argb color = !option.enabled   ? palette::kTextDisabled
                              : option.selected ? 0xFFF7D98C
                              : hovered         ? palette::kText
                                                : palette::kTextMuted;
      p.g.DrawLabel(option.text, segment, UiFont(12.5f, UiWeight::Semibold), color, Align::Center,
                    Align::Center);
      // Bounds from the exact segment edges (460, 556.67, 653.33, 750 for three), each
      // truncated; a disabled segment keeps its region so the click lands on it and does
      // nothing.
      p.regions.Add(option.hit, static_cast<std::int32_t>(left), static_cast<std::int32_t>(y0),
                    static_cast<std::int32_t>(right), static_cast<std::int32_t>(y0 + kHeight));
    }
  }
  // Drawn after the segments, since their fills reach the control's edges and would cover the
  // outline.
  p.g.Outline({x0, y0, kWidth, kHeight}, 0, palette::kDivider);
}

void DrawButton(const PanelPaint& p, Box r, std::string_view text, view::Hit k, bool enabled) {
  // A disabled button never shows the hover look, although its region is registered and can be the
  // one under the mouse.
  const bool hovered = enabled && p.hover == k;
  p.g.FillBox(r, hovered ? 0xFF2A2114 : palette::kControlFill);
  p.g.Outline(r, 0, hovered ? 0xFFA5773A : 0xFF4A3C2A);
  const gfx::Argb color = hovered ? 0xFFFFFFFF : enabled ? palette::kText : palette::kTextDisabled;
  p.g.DrawLabel(text, r, UiFont(12, UiWeight::Semibold), color, Align::Center, Align::Center);
  view::AddRegion(p.regions, k, r.x, r.y, r.w, r.h);
}

void DrawSettingsPanel(const PanelPaint& p, const flow::Launcher& window, flow::LauncherState state,
                       std::string_view feedVersion) {
  const bool es = p.spanish;
  constexpr Box kCard{178, 92, 600, 376};
  // Must come before everything else here: it paints the card's fill and registers the regions
  // that the controls have to lie above.
  DrawPanelFrame(p, kCard, 15, view::Hit::SetCard);
  p.g.DrawLabel(vt::kSettingsTitle.In(es), {206, 110, 300, 30}, UiFont(19, UiWeight::Semibold),
                palette::kGold);
  DrawCloseCross(p, {730, 108, 32, 32}, view::Hit::SetClose);
  p.g.FillBox({206, 150, 544, 1}, palette::kDivider);

  const startup::LauncherSettings& settings = window.Settings();
  // Decides two things in the row below: when the client is absent, the explanation appears under
  // the label and the DirectX segment is disabled.
  const bool dxPresent = settings.DxClientPresent();
  const bool directX = settings.PlaysDirectX();
  DrawOptionRow(p, kCard, 168, vt::kGraphicsLabel.In(es),
                dxPresent ? std::string_view() : vt::kDirectXMissing.In(es),
                {{vt::kOptionOpenGl.In(es), view::Hit::SetGl, !directX, true},
                 {vt::kOptionDirectX.In(es), view::Hit::SetDx, directX, dxPresent}});

  // This is the stored choice, not the language being drawn: with "auto" the Automatic segment is
  // marked whichever language `es` selects for the texts. A value other than these three would
  // leave the row with no segment marked.
  const std::string_view language = startup::UiLanguage();
  DrawOptionRow(p, kCard, 230, vt::kLanguageLabel.In(es), {},
                {{vt::kOptionAutomatic.In(es), view::Hit::LangAuto, language == "auto", true},
                 {vt::kOptionEnglish.In(es), view::Hit::LangEn, language == "en", true},
                 {vt::kOptionSpanish.In(es), view::Hit::LangEs, language == "es", true}});

  const std::string_view intro = settings.IntroSetting();
  DrawOptionRow(p, kCard, 292, vt::kIntroLabel.In(es), vt::kIntroDescription.In(es),
                {{vt::kOptionShow.In(es), view::Hit::IntroOn, intro == "on", true},
                 {vt::kOptionOff.In(es), view::Hit::IntroOff, intro == "off", true}});

  p.g.FillBox({206, 350, 544, 1}, palette::kDivider);
  // Repair follows the launcher state passed in by the caller, while the folder button is enabled
  // in every state.
  DrawButton(p, {206, 366, 130, 34}, vt::kRepairFiles.In(es), view::Hit::Repair,
             view::PlayAndRepairAllowed(state));
  DrawButton(p, {346, 366, 130, 34}, vt::kGameFolder.In(es), view::Hit::Folder, true);

  const std::string line = LauncherVersionLine(startup::CurrentVersion(), feedVersion);
  // Aligned to the far side of a box ending at 550 + 200 = 750, in line with the dividers and the
  // option controls.
  p.g.DrawLabel(line, {550, 366, 200, 34}, UiFont(11, UiWeight::Regular), palette::kTextMuted,
                Align::Far, Align::Center);
}

}  // namespace morvane::shell
