// The window shell's arithmetic, apart from Win32 so that both targets test it: the size the
// window opens at, the rounded-corner region, the sizing bands along the edges, the
// aspect-ratio rule while the user drags an edge or the window changes monitor scale, the design
// point of a mouse position, and where a picture asset is looked for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "startup/settings.h"
#include "startup/version.h"

namespace morvane::window {

inline constexpr int kMinTrackWidth = 573;
inline constexpr int kMinTrackHeight = 336;
inline constexpr int kMaxTrackWidth = 1912;
inline constexpr int kMaxTrackHeight = 1120;
// The share of the screen the window may take when it opens.
inline constexpr double kScreenShare = 0.85;
inline constexpr double kAspectRatio = 956.0 / 560.0;

// Rounds to the nearest integer, halves to the even neighbour.
int RoundHalfEven(double value);

// The stored size (from launcher_size.txt) fitted to a screen of screenWidth x screenHeight:
// when it is larger than 85 % of the screen in either direction it shrinks, keeping the
// proportion, but never below the minimum width. A screen size of 0 means unknown: no change.
startup::WindowSize FitToScreen(startup::WindowSize stored, int screenWidth, int screenHeight);

// The corner radius of the window region used when the system does not round the corners.
int RegionRadius(int width);

// The edge WM_SIZING names (WMSZ_LEFT 1 ... WMSZ_BOTTOMRIGHT 8).
enum class SizingEdge : int {
  Left = 1,
  Right = 2,
  Top = 3,
  TopLeft = 4,
  TopRight = 5,
  Bottom = 6,
  BottomLeft = 7,
  BottomRight = 8,
};

struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The proposed window rectangle with the window's proportion kept: the dragged edge decides
// which side follows and the opposite edges stay where they are.
Rect KeepAspect(SizingEdge edge, Rect proposed);

// The window rectangle after the system moved the window to a monitor of another scale
// (WM_DPICHANGED): the suggested rectangle's top-left corner and its width, kept within the
// tracking limits, with the height following the width in the window's proportion.
Rect DpiChangedRect(Rect suggested);

// Which sizing band a client point lies in, for a client area of width x height. The bands
// are 9 pixels on the left and top (0 to 8) and 8 on the right and bottom; corners first. Each
// band is the answer WM_NCHITTEST gives for it.
enum class Band : int {
  None = 0,
  // HTLEFT (10) to HTBOTTOMRIGHT (17), in the order of those codes.
  Left = 10,
  Right,
  Top,
  TopLeft,
  TopRight,
  Bottom,
  BottomLeft,
  BottomRight,
};
Band SizingBand(int x, int y, int width, int height);

// A client point in design units (956 x 560), integer division; an axis whose size is not
// positive is left as it is.
struct DesignPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
DesignPoint ToDesignPoint(int x, int y, int clientWidth, int clientHeight);

// The client pixels whose design point (ToDesignPoint) lies in the design box left..right,
// top..bottom (inclusive, as a hit region's bounds), for a client area of width x height;
// inclusive too. A box no pixel maps into comes back with right < left or bottom < top.
Rect ClientBox(Rect design, int clientWidth, int clientHeight);

// The folder name of the per-version asset cache: the version with the numbers it has.
std::string AssetCacheFolder(const startup::Version& version);

// Bytes of a picture built into the executable, or nothing when there is none of that name.
using BuiltInAsset = std::function<std::optional<std::string>(std::string_view name)>;

// Where the picture `name` is: an "assets" folder beside the launcher, the launcher's folder,
// the data folder's cache for this version, else the built-in copy written into that cache.
// Empty when it exists nowhere or the built-in copy cannot be written.
std::filesystem::path ResolveAssetPath(std::string_view name,
                                       const std::filesystem::path& launcherDir,
                                       const std::filesystem::path& dataDir,
                                       const startup::Version& version,
                                       const BuiltInAsset& builtIn);

}  // namespace morvane::window
