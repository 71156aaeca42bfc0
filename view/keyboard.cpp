/*
 * Works out the Tab order from the registered regions, moves the focus mark through it for a key,
 * and finds the region that carries the mark. Nothing is kept between calls: focus and order come
 * in as arguments, and the new focus goes back in the outcome.
 */
#include "view/keyboard.h"

#include <algorithm>

namespace morvane::view {

std::vector<Hit> FocusOrder(const HitRegions& regions, const std::function<bool(Hit)>& clickable) {
  std::vector<Hit> order;
  for (const HitRegion& r : regions.Entries()) {
    if (r.hit == Hit::None || !clickable(r.hit)) continue;
    // A later region of the same item moves it to the later place.
    order.erase(std::remove(order.begin(), order.end(), r.hit), order.end());
    order.push_back(r.hit);
  }
  // The first Tab reaches Play, the one thing most players came for.
  if (auto play = std::find(order.begin(), order.end(), Hit::Play); play != order.end()) {
    // Only the stretch up to Play turns, so the items before it keep their order: Web, Discord,
    // Play becomes Play, Web, Discord.
    std::rotate(order.begin(), play, play + 1);
  }
  return order;
}

KeyOutcome OnKey(Key key, bool shift, Hit focus, const std::vector<Hit>& order) {
  const auto at = std::find(order.begin(), order.end(), focus);
  const bool shown = focus != Hit::None && at != order.end();
  switch (key) {
    case Key::Tab: {
      if (order.empty()) return {Hit::None, Hit::None};
      if (!shown) return {shift ? order.back() : order.front(), Hit::None};
      const auto i = static_cast<std::size_t>(at - order.begin());
      const std::size_t n = order.size();
      // Adding n - 1 avoids an unsigned wrap below zero: with n = 3, Shift+Tab from 0 gives 2.
      return {order[shift ? (i + n - 1) % n : (i + 1) % n], Hit::None};
    }
    case Key::Enter:
    case Key::Space:
      return {focus, shown ? focus : Hit::None};
    case Key::Other:
      break;
  }
  return {focus, Hit::None};
}

const HitRegion* FocusRegion(const HitRegions& regions, Hit focus) {
  if (focus == Hit::None) return nullptr;
  const auto& entries = regions.Entries();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    // Points into the list's own storage, so a later Clear or Add can invalidate it.
    if (it->hit == focus) return &*it;
  }
  return nullptr;
}

}  // namespace morvane::view
