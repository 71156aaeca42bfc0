// The keyboard's focus mark over the regions of what is on screen: the order Tab visits, the
// wrap-around both ways, a mark whose item has gone, and Enter and Space as a click.
#include "view/keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "view/actions.h"

namespace morvane::view {
namespace {

// The regions as the painter registers them (bounds do not matter to the order).
HitRegions Regions(std::initializer_list<Hit> hits) {
  // Regions are added in the order of the list, which is what the focus order is checked against.
  // A Hit may be listed twice. Each box is 10 high and starts 20 below the last, so none overlap:
  // 0 to 10, 20 to 30 and so on.
  HitRegions regions;
  std::int32_t y = 0;
  for (Hit h : hits) {
    regions.Add(h, 0, y, 10, y + 10);
    y += 20;
  }
  return regions;
}

// Play is registered eighth, behind the rail and window buttons, so finding it first in the Tab
// order shows that it is moved there on purpose.
HitRegions MainView() {
  return Regions({Hit::RailNews, Hit::RailWiki, Hit::Web, Hit::Discord, Hit::Settings, Hit::Min,
                  Hit::Close, Hit::Play, Hit::Security, Hit::Instagram, Hit::Facebook, Hit::Tiktok,
                  Hit::NewsAll, Hit::News0, Hit::News1, Hit::News2});
}
HitRegions SettingsPanel() {
  return Regions({Hit::Backdrop, Hit::SetCard, Hit::SetClose, Hit::SetGl, Hit::SetDx, Hit::LangAuto,
                  Hit::LangEn, Hit::LangEs, Hit::IntroOn, Hit::IntroOff, Hit::Repair, Hit::Folder});
}
// AvClose is registered twice, third and last. The Tab order and the place of the mark both depend
// on the last one.
HitRegions AvPanel() {
  return Regions({Hit::Backdrop, Hit::AvCard, Hit::AvClose, Hit::AvCopy, Hit::AvSecurity,
                  Hit::AvGuide, Hit::AvClose});
}

// Filters with the same IsInteractive that decides on the hand cursor, so Tab and the mouse agree
// on what can be clicked.
std::vector<Hit> Order(const HitRegions& regions, flow::LauncherState state, bool dx) {
  return FocusOrder(regions, [&](Hit h) { return IsInteractive(h, state, dx); });
}

TEST(Keyboard, TabVisitsTheClickableItemsOfWhatIsOnScreen) {
  struct Case {
    std::string name;
    HitRegions regions;
    flow::LauncherState state;
    bool dx;
    std::vector<Hit> order;
  };
  // The main view registers 16 regions: without Security, 15 are visited when Ready, and 14 while
  // checking, when Play drops out too. The settings panel registers 12: the backdrop and the card
  // never count, and without DirectX and in Playing, SetDx and Repair go as well, leaving 8.
  const Case cases[] = {
      {"main view, Ready: Play first, the inert status line left out",
       MainView(),
       flow::LauncherState::Ready,
       false,
       {Hit::Play, Hit::RailNews, Hit::RailWiki, Hit::Web, Hit::Discord, Hit::Settings, Hit::Min,
        Hit::Close, Hit::Instagram, Hit::Facebook, Hit::Tiktok, Hit::NewsAll, Hit::News0,
        Hit::News1, Hit::News2}},
      {"main view while checking: Play cannot act, so it is not visited",
       MainView(),
       flow::LauncherState::Checking,
       false,
       {Hit::RailNews, Hit::RailWiki, Hit::Web, Hit::Discord, Hit::Settings, Hit::Min, Hit::Close,
        Hit::Instagram, Hit::Facebook, Hit::Tiktok, Hit::NewsAll, Hit::News0, Hit::News1,
        Hit::News2}},
      {"settings panel: only its controls, not the card or the backdrop; no DirectX, no Repair",
       SettingsPanel(),
       flow::LauncherState::Playing,
       false,
       {Hit::SetClose, Hit::SetGl, Hit::LangAuto, Hit::LangEn, Hit::LangEs, Hit::IntroOn,
        Hit::IntroOff, Hit::Folder}},
      {"settings panel with DirectX, Blocked",
       SettingsPanel(),
       flow::LauncherState::Blocked,
       true,
       {Hit::SetClose, Hit::SetGl, Hit::SetDx, Hit::LangAuto, Hit::LangEn, Hit::LangEs,
        Hit::IntroOn, Hit::IntroOff, Hit::Repair, Hit::Folder}},
      {"antivirus panel: its two close controls are one item, at the Close button",
       AvPanel(),
       flow::LauncherState::Checking,
       false,
       {Hit::AvCopy, Hit::AvSecurity, Hit::AvGuide, Hit::AvClose}},
      {"nothing registered", HitRegions(), flow::LauncherState::Ready, false, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Order(c.regions, c.state, c.dx), c.order) << c.name;
  }
}

TEST(Keyboard, KeysMoveTheMarkAndClickWhatItMarks) {
  // The order AvPanel() gives, written out so that the key rules are tested apart from the
  // regions.
  const std::vector<Hit> order = {Hit::AvCopy, Hit::AvSecurity, Hit::AvGuide, Hit::AvClose};
  struct Case {
    std::string name;
    Key key;
    bool shift;
    Hit focus;
    // The mark after the key, then the item clicked; Hit::None in second place means no click.
    KeyOutcome want;
  };
  // Tab from the last item, index 3, goes to index 0, and Shift+Tab from index 0 goes to 3. A mark
  // that is not in the order, such as Play here, counts as no mark for Tab, while Enter leaves it
  // in place and clicks nothing.
  const Case cases[] = {
      {"first Tab marks the first item", Key::Tab, false, Hit::None, {Hit::AvCopy, Hit::None}},
      {"first Shift+Tab marks the last", Key::Tab, true, Hit::None, {Hit::AvClose, Hit::None}},
      {"Tab moves on", Key::Tab, false, Hit::AvCopy, {Hit::AvSecurity, Hit::None}},
      {"Tab wraps to the first", Key::Tab, false, Hit::AvClose, {Hit::AvCopy, Hit::None}},
      {"Shift+Tab moves back", Key::Tab, true, Hit::AvGuide, {Hit::AvSecurity, Hit::None}},
      {"Shift+Tab wraps to the last", Key::Tab, true, Hit::AvCopy, {Hit::AvClose, Hit::None}},
      {"a mark left from the main view starts over",
       Key::Tab,
       false,
       Hit::Play,
       {Hit::AvCopy, Hit::None}},
      {"Enter clicks the marked item",
       Key::Enter,
       false,
       Hit::AvGuide,
       {Hit::AvGuide, Hit::AvGuide}},
      {"Space clicks it too", Key::Space, false, Hit::AvClose, {Hit::AvClose, Hit::AvClose}},
      {"Enter with Shift still clicks", Key::Enter, true, Hit::AvCopy, {Hit::AvCopy, Hit::AvCopy}},
      {"Enter without a mark clicks nothing", Key::Enter, false, Hit::None, {Hit::None, Hit::None}},
      {"Enter on an item no longer on screen clicks nothing",
       Key::Enter,
       false,
       Hit::Play,
       {Hit::Play, Hit::None}},
      {"other keys change nothing", Key::Other, false, Hit::AvGuide, {Hit::AvGuide, Hit::None}},
  };
  for (const Case& c : cases) {
    const KeyOutcome got = OnKey(c.key, c.shift, c.focus, order);
    EXPECT_EQ(got.focus, c.want.focus) << c.name;
    EXPECT_EQ(got.click, c.want.click) << c.name;
  }
  // With nothing clickable, Tab marks nothing.
  EXPECT_EQ(OnKey(Key::Tab, false, Hit::Play, {}).focus, Hit::None);
}

TEST(Keyboard, TheMarkSitsOnTheItemsLastRegion) {
  const HitRegions regions = AvPanel();
  const HitRegion* close = FocusRegion(regions, Hit::AvClose);
  // Stops the test here on a missing region, before the pointer is compared.
  ASSERT_NE(close, nullptr);
  // Compares addresses, not Hit values, since both AvClose entries would match by value. The
  // pointer leads into the entries of `regions`, so it is good only while that object lives and is
  // not added to.
  EXPECT_EQ(close, &regions.Entries().back());
  // An item that is not registered has no region to mark, and neither has Hit::None, so callers
  // must be ready for null.
  EXPECT_EQ(FocusRegion(regions, Hit::Play), nullptr);
  EXPECT_EQ(FocusRegion(regions, Hit::None), nullptr);
}

}  // namespace
}  // namespace morvane::view
