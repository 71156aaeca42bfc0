// How the painter turns its float rectangles (design units) into the integer regions of the
// hit list. Portable.
#pragma once

#include <cstdint>

#include "view/hit.h"

namespace morvane::view {

// Registers (x, y, w, h) as (trunc x, trunc y, trunc(x + w), trunc(y + h)), truncating toward
// zero, so that the region's bounds are those of the drawn shape rounded inwards.
inline void AddRegion(HitRegions& regions, Hit hit, float x, float y, float w, float h) {
  regions.Add(hit, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
              static_cast<std::int32_t>(x + w), static_cast<std::int32_t>(y + h));
}

}  // namespace morvane::view
