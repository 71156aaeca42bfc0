/*
 * Draws the antivirus help panel and the gold button it uses. DrawAvPanel copies the blocked
 * file's name and the status text under stateLock, then paints top to bottom: frame, heading,
 * three numbered steps, the data folder's path and the row of buttons. Positions are fixed numbers
 * in design units, so no text pushes another down. The main view calls it after clearing the
 * regions and scaling the drawing surface.
 */
#include <mutex>
#include <string>

#include "flow/check_flow.h"
#include "platform/text.h"
#include "shell/panels_win.h"
#include "view/view_regions.h"
#include "view/view_texts.h"

namespace morvane::shell {
namespace {

constexpr gfx::Argb kPathColor = 0xFFF7D98C;

}  // namespace

// The box that is painted is also the box registered for `k`, so the visible button and its
// clickable area cannot drift apart.
void DrawGoldButton(const PanelPaint& p, Box r, std::string_view text, view::Hit k) {
  const bool hovered = p.hover == k;
  p.g.FillBox(r, hovered ? palette::kAmber : 0xFFE2A645);
  p.g.Outline(r, 0, 0xFF80591F);
  p.g.DrawLabel(text, r, UiFont(12.5f, UiWeight::Semibold), 0xFF1D0F03, Align::Center,
                Align::Center);
  view::AddRegion(p.regions, k, r.x, r.y, r.w, r.h);
}

void DrawAvPanel(const PanelPaint& p, const flow::Launcher& window) {
  const bool es = p.spanish;
  std::string blockedFile;
  std::string status;
  {
    // The lock ends with this block, before any drawing, so measuring and painting text never hold
    // up a thread that wants to change the record.
    std::lock_guard<std::mutex> hold(window.stateLock);
    blockedFile = window.blockedFileName;
    status = window.statusText;
  }

  DrawPanelFrame(p, {158, 62, 640, 436}, 15, view::Hit::AvCard);
  p.g.DrawLabel(vt::kAvTitle.In(es), {186, 78, 544, 30}, UiFont(18, UiWeight::Semibold),
                palette::kGold);
  DrawCloseCross(p, {750, 77, 32, 32}, view::Hit::AvClose);
  p.g.DrawLabel(vt::kAvBlockedFile.Format(es, {flow::ShownBlockedName(blockedFile, es)}),
                {186, 106, 584, 18}, UiFont(12, UiWeight::Regular), palette::kTextMuted);
  p.g.FillBox({186, 132, 584, 1}, palette::kDivider);
  // Three lines high, up to the first step's disc: the Spanish text needs all three.
  p.g.DrawLabel(vt::kAvExplanation.In(es), {186, 142, 584, 50}, UiFont(12.5f, UiWeight::Regular),
                palette::kText, Align::Near, Align::Near, true, true);

  p.g.DrawStep(186, 194, 584, "1", vt::kAvStep1Title.In(es), vt::kAvStep1Body.In(es));
  p.g.DrawStep(186, 258, 584, "2", vt::kAvStep2Title.In(es), vt::kAvStep2Body.In(es));

  // The whole path goes to the clipboard; on screen a long one ends in an ellipsis.
  constexpr Box kPathBox{222, 304, 448, 30};
  p.g.FillBox(kPathBox, palette::kControlFill);
  p.g.Outline(kPathBox, 0, palette::kDivider);
  // The text box is the path box less 10 units on either side: 222 + 10 = 232 and 448 - 20 = 428.
  p.g.DrawLabel(platform::PathToUtf8(window.dataDir), {232, 304, 428, 30},
                UiFont(12, UiWeight::Semibold), kPathColor);
  DrawButton(p, {678, 304, 92, 30}, (window.pathCopied ? vt::kAvCopied : vt::kAvCopy).In(es),
             view::Hit::AvCopy, true);

  p.g.DrawStep(186, 350, 584, "3", vt::kAvStep3Title.In(es), vt::kAvStep3Body.In(es));
  // An empty status leaves a gap between step 3 and the divider at 428; nothing moves up.
  if (!status.empty()) {
    p.g.DrawLabel(status, {222, 394, 548, 18}, UiFont(11.5f, UiWeight::Semibold), palette::kGold);
  }
  p.g.FillBox({186, 428, 584, 1}, palette::kDivider);

  // The row spans the content width: it starts at 186, and Close ends at 670 + 100 = 770 = 186 +
  // 584.
  DrawGoldButton(p, {186, 440, 214, 36}, vt::kAvOpenSecurity.In(es), view::Hit::AvSecurity);
  DrawButton(p, {410, 440, 180, 36}, vt::kAvGuide.In(es), view::Hit::AvGuide, true);
  DrawButton(p, {670, 440, 100, 36}, vt::kAvClose.In(es), view::Hit::AvClose, true);
}

}  // namespace morvane::shell
