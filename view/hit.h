// The window's clickable (and inert) regions: the `Hit` names, the list the painter fills while
// it draws, and the hit test the window procedure asks. Portable; used on the window thread
// only.
#pragma once

#include <cstdint>
#include <vector>

namespace morvane::view {

// Every region of the window that reacts to the mouse (32-bit, values fixed).
enum class Hit : std::int32_t {
  None = 0,
  Play = 1,
  Web = 2,
  Discord = 3,
  Settings = 4,
  Min = 5,
  Close = 6,
  Security = 7,
  SetGl = 8,
  SetDx = 9,
  LangAuto = 10,
  LangEn = 11,
  LangEs = 12,
  IntroOn = 13,
  IntroOff = 14,
  Repair = 15,
  Folder = 16,
  SetClose = 17,
  SetCard = 18,
  Backdrop = 19,
  RailNews = 20,
  RailWiki = 21,
  Instagram = 22,
  Facebook = 23,
  Tiktok = 24,
  NewsAll = 25,
  News0 = 26,
  News1 = 27,
  News2 = 28,
  AvCard = 29,
  AvClose = 30,
  AvSecurity = 31,
  AvGuide = 32,
  AvCopy = 33,
};

// One registered region in design units (956 x 560); all four bounds are inclusive.
struct HitRegion {
  Hit hit = Hit::None;
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

// The regions in drawing order. The painter clears the list at the start of every dynamic-layer
// paint and again before it draws a panel, so while a panel is open only its regions exist.
class HitRegions {
 public:
  void Clear() { regions_.clear(); }
  void Add(Hit hit, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    regions_.push_back({hit, left, top, right, bottom});
  }
  // The region registered last that contains the point, else None.
  Hit Test(std::int32_t x, std::int32_t y) const {
    for (auto it = regions_.rbegin(); it != regions_.rend(); ++it) {
      if (it->left <= x && x <= it->right && it->top <= y && y <= it->bottom) return it->hit;
    }
    return Hit::None;
  }
  const std::vector<HitRegion>& Entries() const { return regions_; }

 private:
  std::vector<HitRegion> regions_;
};

}  // namespace morvane::view
