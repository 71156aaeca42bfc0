// Windows only, inside the painter. The two modal panels drawn over the frozen, dimmed main
// view (the settings panel and the antivirus-block panel) and the controls they share. They
// draw in the design space and register their regions after a whole-window backdrop; what a
// click on them does is the window shell's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "flow/launcher.h"
#include "gfx/gfx.h"
#include "startup/version.h"
#include "view/hit.h"
#include "view/view_texts.h"

namespace morvane::shell {

// The names the painter's files draw with; this header is theirs alone.
using gfx::Align;
using gfx::Box;
using gfx::UiFont;
using gfx::UiWeight;
namespace palette = gfx::palette;
namespace vt = view::texts;

// What one panel paint needs besides the record: the drawing context, the region list it
// fills, the region under the mouse and the language of this paint.
struct PanelPaint {
  gfx::Gfx& g;
  view::HitRegions& regions;
  view::Hit hover = view::Hit::None;
  bool spanish = false;
};

// One segment of a settings row.
struct SettingOption {
  std::string_view text;
  view::Hit hit = view::Hit::None;
  bool selected = false;
  bool enabled = true;
};

// The settings panel, for the state and the feed's version line the pipeline read.
void DrawSettingsPanel(const PanelPaint& p, const flow::Launcher& window, flow::LauncherState state,
                       std::string_view feedVersion);
// The settings panel's version line: the launcher's version as major.minor.build, then the
// feed's version line when there is one. The same in both languages.
std::string LauncherVersionLine(const startup::Version& launcher, std::string_view feedVersion);

// The antivirus-block panel.
void DrawAvPanel(const PanelPaint& p, const flow::Launcher& window);

// The gold corner marks of a card, c long and 1.5 thick, along its edges inside it.
void DrawGoldCorners(gfx::Gfx& g, gfx::Box r, float c);
// The backdrop region over the whole window, the card with its gold corners (c long) and the
// card's own region.
void DrawPanelFrame(const PanelPaint& p, gfx::Box card, float c, view::Hit cardHit);
// A labelled row of a card with its segmented control at the card's right.
void DrawOptionRow(const PanelPaint& p, gfx::Box card, float y, std::string_view label,
                   std::string_view description, const std::vector<SettingOption>& options);
// The dark button; its region is registered whether it is enabled or not.
void DrawButton(const PanelPaint& p, gfx::Box r, std::string_view text, view::Hit k, bool enabled);
// The gold call-to-action button.
void DrawGoldButton(const PanelPaint& p, gfx::Box r, std::string_view text, view::Hit k);
// The "×" in the card's top right corner, washed when hovered.
void DrawCloseCross(const PanelPaint& p, gfx::Box r, view::Hit k);

}  // namespace morvane::shell
