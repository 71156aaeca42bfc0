// How the painter's float rectangles become regions: truncation toward zero of x, y, x + w and
// y + h, and what the hit test then answers at the edges.
#include "view/view_regions.h"

#include <gtest/gtest.h>

#include "view/hit.h"

namespace morvane::view {
namespace {

TEST(AddRegion, TruncatesTheEdgesTowardZero) {
  struct Case {
    float x, y, w, h;
    int left, top, right, bottom;
  };
  constexpr float kSegment = 290.0f / 3;  // a segment of a three-way control
  const Case cases[] = {
      {88, 272, 240, 42, 88, 272, 328, 314},
      {460, 232, kSegment, 38, 460, 232, 556, 270},
      {460 + kSegment, 232, kSegment, 38, 556, 232, 653, 270},
      {460 + 2 * kSegment, 232, kSegment, 38, 653, 232, 750, 270},
      {87.5f, 320.5f, 0.4f, 7, 87, 320, 87, 327},
      {-0.5f, -3.7f, 1, 1, 0, -3, 0, -2},  // toward zero, not down
  };
  for (const Case& c : cases) {
    HitRegions regions;
    AddRegion(regions, Hit::Play, c.x, c.y, c.w, c.h);
    ASSERT_EQ(regions.Entries().size(), 1u);
    const HitRegion& r = regions.Entries()[0];
    EXPECT_EQ(r.left, c.left) << c.x;
    EXPECT_EQ(r.top, c.top) << c.y;
    EXPECT_EQ(r.right, c.right) << c.x;
    EXPECT_EQ(r.bottom, c.bottom) << c.y;
  }
}

TEST(AddRegion, LaterRegionsWinAndBoundsAreInclusive) {
  HitRegions regions;
  AddRegion(regions, Hit::Backdrop, 0, 0, 956, 560);
  AddRegion(regions, Hit::SetCard, 178, 92, 600, 376);
  AddRegion(regions, Hit::SetClose, 730, 108, 32, 32);
  EXPECT_EQ(regions.Test(956, 560), Hit::Backdrop);
  EXPECT_EQ(regions.Test(178, 92), Hit::SetCard);
  EXPECT_EQ(regions.Test(762, 140), Hit::SetClose);
  EXPECT_EQ(regions.Test(763, 140), Hit::SetCard);
  EXPECT_EQ(regions.Test(957, 10), Hit::None);
}

}  // namespace
}  // namespace morvane::view
