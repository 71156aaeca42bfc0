// The region table of morvane-render --regions: client boxes and click points that the window's
// hit test really answers with their region, also where later regions cover earlier ones.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "tools/render/region_table.h"
#include "window/hit.h"
#include "window/shell_rules.h"

namespace morvane::render {
namespace {

using window::Hit;

// A panel's shape: a backdrop over everything, a card over its middle, a button on the card,
// and a region that the card covers completely.
window::HitRegions PanelLike() {
  window::HitRegions regions;
  regions.Add(Hit::Play, 300, 200, 340, 220);  // under the card: never reachable
  regions.Add(Hit::Backdrop, 0, 0, 955, 559);
  regions.Add(Hit::SetCard, 200, 100, 755, 459);
  regions.Add(Hit::Repair, 250, 380, 400, 410);
  return regions;
}

TEST(RegionTable, ClickPointsAreAnsweredWithTheirOwnRegionAtEverySize) {
  const window::HitRegions regions = PanelLike();
  for (const auto& [width, height] : {std::pair{956, 560}, {573, 336}, {1912, 1120}}) {
    const auto table =
        nlohmann::json::parse(RegionTableJson(width, height, {{"settings", &regions}}));
    EXPECT_EQ(table["width"], width);
    EXPECT_EQ(table["height"], height);
    const auto& list = table["views"]["settings"];
    ASSERT_EQ(list.size(), 4U);
    for (const auto& entry : list) {
      const std::string name = entry["name"];
      SCOPED_TRACE(name + " at " + std::to_string(width));
      if (name == "Play") {
        EXPECT_TRUE(entry["click"].is_null());
        continue;
      }
      ASSERT_TRUE(entry["click"].is_array());
      const int x = entry["click"][0];
      const int y = entry["click"][1];
      EXPECT_GE(x, entry["box"][0].get<int>());
      EXPECT_LE(x, entry["box"][2].get<int>());
      EXPECT_GE(y, entry["box"][1].get<int>());
      EXPECT_LE(y, entry["box"][3].get<int>());
      const window::DesignPoint p = window::ToDesignPoint(x, y, width, height);
      EXPECT_EQ(HitName(regions.Test(p.x, p.y)), name);
    }
  }
}

TEST(RegionTable, BoxesAreClientPixels) {
  window::HitRegions regions;
  regions.Add(Hit::Close, 910, 10, 944, 40);
  const auto table = nlohmann::json::parse(RegionTableJson(1912, 1120, {{"main", &regions}}));
  const auto& close = table["views"]["main"][0];
  EXPECT_EQ(close["name"], "Close");
  EXPECT_EQ(close["box"], nlohmann::json({1820, 20, 1889, 81}));
}

}  // namespace
}  // namespace morvane::render
