// The window's keyboard: Tab and Shift+Tab move a focus mark over the clickable items of what is
// on screen, Play first and then in the order the painter registered them; Enter and Space click
// the marked item.
// Portable; the window procedure feeds it the keys and the painter draws the mark.
#pragma once

#include <functional>
#include <vector>

#include "view/hit.h"

namespace morvane::view {

// The keys the focus mark answers to; every other key is Other.
enum class Key { Tab, Enter, Space, Other };

// The items Tab visits: Play when it is clickable, then every other region that is clickable
// right now, in registration order, once each (an item registered twice, like the antivirus panel's
// two close controls, takes the place of its last region, where the mark is drawn). While a panel
// is open only its regions exist, so the panel's items are the only ones.
std::vector<Hit> FocusOrder(const HitRegions& regions, const std::function<bool(Hit)>& clickable);

// What a key does: where the mark goes and what is clicked (None for nothing).
struct KeyOutcome {
  Hit focus = Hit::None;
  Hit click = Hit::None;
};
// Tab moves to the next item (Shift: the previous one), wrapping around; from a mark that is no
// longer on screen (or none) Tab starts at the first item and Shift+Tab at the last. Enter and
// Space click the marked item when it is on screen. Other keys change nothing.
KeyOutcome OnKey(Key key, bool shift, Hit focus, const std::vector<Hit>& order);

// The last region registered for the item: where its mark is drawn. Null when there is none.
const HitRegion* FocusRegion(const HitRegions& regions, Hit focus);

}  // namespace morvane::view
