/*
 * Turns the hit regions of painted views into JSON text that gives each region's name, its box in
 * client pixels and a pixel to click, for one client size. RegionTableJson walks the views,
 * converts each region's box from design units and has ClickPoint search that box. ClickPoint
 * converts candidate pixels back to design units and asks the same region list which hit they
 * give. Both conversions must use the width and height the table states, or boxes and click points
 * would not match the window.
 */
#include "tools/render/region_table.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "window/shell_rules.h"

namespace morvane::render {
namespace {

using window::Hit;

struct Pixel {
  int x = 0;
  int y = 0;
};

// The box's pixel nearest its centre whose design point the region list answers with `hit`.
std::optional<Pixel> ClickPoint(const window::HitRegions& regions, Hit hit, window::Rect box,
                                int width, int height) {
  // Integer halves round down: a box from 10 to 15 gets the centre 10 + 5 / 2 = 12.
  const int cx = box.left + (box.right - box.left) / 2;
  const int cy = box.top + (box.bottom - box.top) / 2;
  std::optional<Pixel> best;
  std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
  // Both loops include the far edge, so a box from 10 to 15 tries six columns. Whether an edge
  // pixel belongs to the region is left to the hit test.
  for (int y = box.top; y <= box.bottom; ++y) {
    for (int x = box.left; x <= box.right; ++x) {
      const std::int64_t dx = x - cx;
      const std::int64_t dy = y - cy;
      const std::int64_t distance = dx * dx + dy * dy;
      // Only pixels nearer than the best so far reach the hit test. Equal distances are skipped
      // too, so the first in scan order wins: around a centre of 12, x = 11 is kept over x = 13 in
      // the same row.
      if (distance >= bestDistance) continue;
      const window::DesignPoint p = window::ToDesignPoint(x, y, width, height);
      // Where another region answers, the pixel is passed over, so a region covered at its centre
      // gets a point beside the cover. If no pixel answers with `hit`, the result stays empty.
      if (regions.Test(p.x, p.y) == hit) {
        best = Pixel{x, y};
        bestDistance = distance;
      }
    }
  }
  return best;
}

}  // namespace

// These strings become the "name" values of the table, so changing one changes what its readers
// must look for. The switch has no default, which lets compilers warn about an enumerator without
// a case.
std::string_view HitName(Hit hit) {
  switch (hit) {
    case Hit::None:
      return "None";
    case Hit::Play:
      return "Play";
    case Hit::Web:
      return "Web";
    case Hit::Discord:
      return "Discord";
    case Hit::Settings:
      return "Settings";
    case Hit::Min:
      return "Min";
    case Hit::Close:
      return "Close";
    case Hit::Security:
      return "Security";
    case Hit::SetGl:
      return "SetGl";
    case Hit::SetDx:
      return "SetDx";
    case Hit::LangAuto:
      return "LangAuto";
    case Hit::LangEn:
      return "LangEn";
    case Hit::LangEs:
      return "LangEs";
    case Hit::IntroOn:
      return "IntroOn";
    case Hit::IntroOff:
      return "IntroOff";
    case Hit::Repair:
      return "Repair";
    case Hit::Folder:
      return "Folder";
    case Hit::SetClose:
      return "SetClose";
    case Hit::SetCard:
      return "SetCard";
    case Hit::Backdrop:
      return "Backdrop";
    case Hit::RailNews:
      return "RailNews";
    case Hit::RailWiki:
      return "RailWiki";
    case Hit::Instagram:
      return "Instagram";
    case Hit::Facebook:
      return "Facebook";
    case Hit::Tiktok:
      return "Tiktok";
    case Hit::NewsAll:
      return "NewsAll";
    case Hit::News0:
      return "News0";
    case Hit::News1:
      return "News1";
    case Hit::News2:
      return "News2";
    case Hit::AvCard:
      return "AvCard";
    case Hit::AvClose:
      return "AvClose";
    case Hit::AvSecurity:
      return "AvSecurity";
    case Hit::AvGuide:
      return "AvGuide";
    case Hit::AvCopy:
      return "AvCopy";
  }
  return "Unknown";
}

// Each view's `regions` pointer is dereferenced without a null test and must stay valid during the
// call. ordered_json keeps the keys in the order they are added here.
std::string RegionTableJson(int width, int height, const std::vector<RegionView>& views) {
  nlohmann::ordered_json table;
  table["width"] = width;
  table["height"] = height;
  // Starting from an explicit object makes an empty `views` come out as {} instead of null; the
  // explicit array below does the same for a view without regions.
  nlohmann::ordered_json all = nlohmann::ordered_json::object();
  for (const RegionView& view : views) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const window::HitRegion& r : view.regions->Entries()) {
      const window::Rect box = window::ClientBox({r.left, r.top, r.right, r.bottom}, width, height);
      nlohmann::ordered_json entry;
      entry["name"] = std::string(HitName(r.hit));
      entry["box"] = {box.left, box.top, box.right, box.bottom};
      const std::optional<Pixel> click = ClickPoint(*view.regions, r.hit, box, width, height);
      // A region that cannot be reached by any pixel of its box stays in the table with a null
      // click.
      entry["click"] = click ? nlohmann::ordered_json{click->x, click->y} : nullptr;
      list.push_back(std::move(entry));
    }
    // Views are keyed by name, so a second view of the same name would replace the first.
    all[std::string(view.name)] = std::move(list);
  }
  table["views"] = std::move(all);
  return table.dump(1) + "\n";
}

}  // namespace morvane::render
