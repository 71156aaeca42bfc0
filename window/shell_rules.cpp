/*
 * Does the window's geometry arithmetic and finds asset files. The sizing functions let one
 * dimension lead and derive the other from the aspect ratio. Pointer positions are scaled from
 * client pixels to a fixed 956 by 560 design space, and ClientBox inverts that mapping. Only the
 * asset lookup touches the disk, and it may write there.
 */
#include "window/shell_rules.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "platform/text.h"

namespace morvane::window {

namespace fs = std::filesystem;

// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int RoundHalfEven(double value) {
  // nearbyint rounds in the current mode, which nothing in the launcher changes from the
  // default round-to-nearest-even.
  return static_cast<int>(std::nearbyint(value));
}

namespace {

int HeightFor(int width) { return RoundHalfEven(width * 560.0 / 956.0); }

}  // namespace

startup::WindowSize FitToScreen(startup::WindowSize stored, int screenWidth, int screenHeight) {
  if (screenWidth <= 0 || screenHeight <= 0) {
    return stored;
  }
  const double maxWidth = screenWidth * kScreenShare;
  const double maxHeight = screenHeight * kScreenShare;
  if (!(maxWidth < stored.width || maxHeight < stored.height)) {
    return stored;
  }
  // The tighter dimension sets the scale. Height is then derived from the final width, not scaled,
  // so the result has the design's proportions even if the stored size did not; the minimum width
  // wins over the screen share.
  const double scale = std::min(maxWidth / stored.width, maxHeight / stored.height);
  startup::WindowSize fitted;
  fitted.width = std::max(startup::kMinLauncherWidth, RoundHalfEven(scale * stored.width));
  fitted.height = HeightFor(fitted.width);
  return fitted;
}

// Integer division truncates: width 956 gives 18, 1200 gives 22, and widths under 319 get the
// floor of 6.
int RegionRadius(int width) { return std::max(6, width * 18 / 956); }

Rect KeepAspect(SizingEdge edge, Rect r) {
  // Height leads only when the top or bottom edge is dragged. For sides and corners width leads,
  // and the dragged height is ignored.
  const bool vertical = edge == SizingEdge::Top || edge == SizingEdge::Bottom;
  int width = 0;
  int height = 0;
  if (vertical) {
    height = r.bottom - r.top;
    width = RoundHalfEven(height * kAspectRatio);
  } else {
    width = r.right - r.left;
    height = RoundHalfEven(width / kAspectRatio);
  }
  // The side opposite the drag stays put. Top holds bottom and left, so the right edge moves to
  // take up the new width.
  const bool anchorRight =
      edge == SizingEdge::Left || edge == SizingEdge::TopLeft || edge == SizingEdge::BottomLeft;
  const bool anchorBottom =
      edge == SizingEdge::Top || edge == SizingEdge::TopLeft || edge == SizingEdge::TopRight;
  if (anchorRight) {
    r.left = r.right - width;
  } else {
    r.right = r.left + width;
  }
  if (anchorBottom) {
    r.top = r.bottom - height;
  } else {
    r.bottom = r.top + height;
  }
  return r;
}

Rect DpiChangedRect(Rect suggested) {
  const int width = std::clamp(suggested.right - suggested.left, kMinTrackWidth, kMaxTrackWidth);
  const int height = RoundHalfEven(width / kAspectRatio);
  return Rect{suggested.left, suggested.top, suggested.left + width, suggested.top + height};
}

Band SizingBand(int x, int y, int width, int height) {
  const bool left = x <= 8;
  const bool right = x >= width - 8;
  const bool top = y <= 8;
  const bool bottom = y >= height - 8;
  // Corners come first because a corner point also passes both of its side tests. The bands
  // include their limit, so x = 8 is still left.
  if (top && left) return Band::TopLeft;
  if (top && right) return Band::TopRight;
  if (bottom && left) return Band::BottomLeft;
  if (bottom && right) return Band::BottomRight;
  if (left) return Band::Left;
  if (right) return Band::Right;
  if (top) return Band::Top;
  if (bottom) return Band::Bottom;
  return Band::None;
}

DesignPoint ToDesignPoint(int x, int y, int clientWidth, int clientHeight) {
  DesignPoint p{x, y};
  // The product is taken in 64 bits so it cannot overflow. At client width 1912, x = 1000 gives
  // 500; truncation is toward zero, so x = -1 gives 0. A size of zero or less leaves the
  // coordinate unscaled.
  if (clientWidth > 0) {
    p.x = static_cast<std::int32_t>(static_cast<std::int64_t>(x) * 956 / clientWidth);
  }
  if (clientHeight > 0) {
    p.y = static_cast<std::int32_t>(static_cast<std::int64_t>(y) * 560 / clientHeight);
  }
  return p;
}

// ToDesignPoint grows with the client coordinate, so the box's edges are found by bisection
// over ToDesignPoint itself: the answer can never drift from what the hit test sees.
Rect ClientBox(Rect design, int clientWidth, int clientHeight) {
  // The first client coordinate in 0..size whose design coordinate reaches `at`.
  const auto first = [](int size, std::int32_t at, auto designOf) {
    int low = 0;
    // Starts at size, not size - 1, so that size is the answer when no smaller coordinate reaches
    // the target.
    int high = size;
    while (low < high) {
      const int mid = low + (high - low) / 2;
      if (designOf(mid) >= at) {
        high = mid;
      } else {
        low = mid + 1;
      }
    }
    return low;
  };
  const auto designX = [&](int x) { return ToDesignPoint(x, 0, clientWidth, clientHeight).x; };
  const auto designY = [&](int y) { return ToDesignPoint(0, y, clientWidth, clientHeight).y; };
  const int width = std::max(clientWidth, 0);
  const int height = std::max(clientHeight, 0);
  // Right and bottom are inclusive, hence the search for the next design unit and the step back.
  // At client width 1912, design 10 to 19 becomes 20 to 39. A client size of zero gives 0 to -1,
  // an empty span.
  return Rect{first(width, design.left, designX), first(height, design.top, designY),
              first(width, design.right + 1, designX) - 1,
              first(height, design.bottom + 1, designY) - 1};
}

std::string AssetCacheFolder(const startup::Version& version) { return version.ToString(); }

fs::path ResolveAssetPath(std::string_view name, const fs::path& launcherDir,
                          const fs::path& dataDir, const startup::Version& version,
                          const BuiltInAsset& builtIn) {
  const fs::path file = platform::PathFromUtf8(name);
  const fs::path cacheDir = dataDir / "assets" / platform::PathFromUtf8(AssetCacheFolder(version));
  std::error_code ec;
  // The first hit wins, so a file beside the launcher overrides the built-in asset. With the error
  // code, a path that cannot be examined counts as absent instead of throwing.
  for (const fs::path& candidate :
       {launcherDir / "assets" / file, launcherDir / file, cacheDir / file}) {
    if (fs::is_regular_file(candidate, ec)) {
      return candidate;
    }
  }
  try {
    const std::optional<std::string> bytes = builtIn ? builtIn(name) : std::nullopt;
    if (!bytes) {
      return {};
    }
    fs::create_directories(cacheDir);
    // Once written here, the file is found by the third candidate above on later calls. The folder
    // is named after the version, so another version unpacks its own copy.
    fs::path target = cacheDir / file;
    if (!startup::WriteWholeFile(target, *bytes)) {
      return {};
    }
    return target;
  } catch (...) {
    return {};
  }
}

}  // namespace morvane::window
