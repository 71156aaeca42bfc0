// The window's painter (Windows only): the paint pipeline with its cached layers, the main view
// and the panels over it, drawn with gfx/ in the 956 x 560 design space. It reads the record,
// registers the clickable regions while it draws and changes nothing else. Everything here is
// created, used and released on the window thread, after GDI+ was started and before it is shut
// down.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "startup/asset_resolver.h"
#include "view/hit.h"

namespace morvane::flow {
class Launcher;
}  // namespace morvane::flow

namespace morvane::shell {

using startup::AssetResolver;

// What the painter needs from the shell besides the record.
struct ViewInput {
  view::Hit hoverHit = view::Hit::None;
  // The item the keyboard marked; the mark is drawn while that item is on screen.
  view::Hit focusHit = view::Hit::None;
};

class MainView {
 public:
  // Loads the background picture and the logo through `resolveAsset` (kept for the icons, which
  // load on first use).
  explicit MainView(AssetResolver resolveAsset);
  // Releases the images and layers in the window's tear-down order.
  ~MainView();
  MainView(const MainView&) = delete;
  MainView& operator=(const MainView&) = delete;

  // WM_PAINT: composes the picture into the back buffer and copies it to `dc` (the paint
  // device context of a window whose client area is width x height pixels). Empties and refills
  // `regions`.
  void Paint(HDC dc, int width, int height, flow::Launcher& window, const ViewInput& input,
             view::HitRegions& regions);
  // The language changed or news arrived: the static texts are drawn anew at the next paint.
  void ForgetStaticLayer();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvane::shell
