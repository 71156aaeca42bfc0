// Windows only. A painted canvas against a committed reference picture, with room for the
// anti-aliasing noise that differs between runs but none for a moved shape or a lost text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "flow/launcher.h"
#include "tools/render/view_cases.h"
#include "view/hit.h"

namespace morvane::shell {

// A pixel differs when a channel is off by more than kChannelTolerance. Anti-aliasing noise
// spreads thinly; a moved rectangle or a lost text leaves a dense patch, so the test fails on
// any 16 x 16 tile with more than kTileLimit differing pixels as well as on the total.
inline constexpr int kChannelTolerance = 48;
inline constexpr int kTile = 16;
inline constexpr int kTileLimit = 12;
inline constexpr double kTotalLimit = 0.002;

struct Difference {
  int pixels = 0;
  int worstTile = 0;
  int worstTileX = 0;
  int worstTileY = 0;
};

inline Difference Compare(const render::Picture& reference, const render::Canvas& canvas) {
  Difference d;
  const int tilesX = (canvas.Width() + kTile - 1) / kTile;
  std::vector<int> tiles(
      static_cast<std::size_t>(tilesX * ((canvas.Height() + kTile - 1) / kTile)));
  for (int y = 0; y < canvas.Height(); ++y) {
    for (int x = 0; x < canvas.Width(); ++x) {
      const std::uint32_t a = reference.pixels[static_cast<std::size_t>(y * canvas.Width() + x)];
      const std::uint32_t b = canvas.Pixels()[y * canvas.Width() + x];
      bool differs = false;
      for (int shift : {0, 8, 16}) {
        const int ca = static_cast<int>((a >> shift) & 0xFF);
        const int cb = static_cast<int>((b >> shift) & 0xFF);
        differs = differs || std::abs(ca - cb) > kChannelTolerance;
      }
      if (!differs) continue;
      ++d.pixels;
      int& tile = tiles[static_cast<std::size_t>((y / kTile) * tilesX + x / kTile)];
      if (++tile > d.worstTile) {
        d.worstTile = tile;
        d.worstTileX = (x / kTile) * kTile;
        d.worstTileY = (y / kTile) * kTile;
      }
    }
  }
  return d;
}

struct Reference {
  const char* viewCase;
  bool spanish;
};

// Draws each view case of `references` at 956 x 560 from `record` and checks it against its
// reference picture tests/fixtures/screens/CASE-LANG-956.png; with MORVANE_WRITE_SCREENS=1
// writes the pictures there as the new references instead. A picture that fails is kept beside
// the build as "actual-CASE-LANG-956.png" for a person to look at.
inline void CheckAgainstReferences(flow::Launcher& record, std::span<const Reference> references) {
  const std::filesystem::path folder =
      std::filesystem::path(MORVANE_SOURCE_DIR) / "tests" / "fixtures" / "screens";
  const char* write = std::getenv("MORVANE_WRITE_SCREENS");
  const bool rewrite = write != nullptr && std::string(write) == "1";
  render::Canvas canvas(956, 560);
  for (const Reference& r : references) {
    const std::string name = std::string(r.viewCase) + (r.spanish ? "-es" : "-en") + "-956.png";
    SCOPED_TRACE(name);
    view::HitRegions regions;
    render::RenderCase(*render::FindCase(r.viewCase), r.spanish, record, render::NoPictures(),
                       canvas, regions);
    if (rewrite) {
      ASSERT_TRUE(canvas.SavePng(folder / name));
      continue;
    }
    const render::Picture reference = render::LoadPicture(folder / name);
    ASSERT_EQ(reference.width, 956);
    ASSERT_EQ(reference.height, 560);
    const Difference d = Compare(reference, canvas);
    EXPECT_LE(d.worstTile, kTileLimit)
        << "pixels differ around (" << d.worstTileX << ", " << d.worstTileY << ")";
    EXPECT_LE(d.pixels, static_cast<int>(956 * 560 * kTotalLimit));
    if (d.worstTile > kTileLimit || d.pixels > 956 * 560 * kTotalLimit) {
      canvas.SavePng(std::filesystem::path(MORVANE_BINARY_DIR) / ("actual-" + name));
    }
  }
}

}  // namespace morvane::shell
