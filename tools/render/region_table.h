// The hit-region table that `morvane-render --regions` writes for tests that drive the real
// window: for each view (the main view, each panel open), every region the painter registered,
// by name, as a box of client pixels and a pixel the hit test gives to that region.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "window/hit.h"

namespace morvane::render {

// The region's name as the table writes it: the name of its `Hit` value ("Play", "AvClose").
std::string_view HitName(window::Hit hit);

// One view's regions as its paint left them.
struct RegionView {
  std::string_view name;
  const window::HitRegions* regions = nullptr;
};

// The table as JSON, for a client area of width x height pixels:
//   {"width": W, "height": H, "views": {"main": [{"name": "Play", "box": [l, t, r, b],
//    "click": [x, y]}, ...], ...}}
// Boxes are inclusive; "click" is the pixel nearest the box's centre that the hit test gives to
// this region (a later region may cover part or all of it), or null when none does.
std::string RegionTableJson(int width, int height, const std::vector<RegionView>& views);

}  // namespace morvane::render
