// The main view's repaint on a hover change (the dynamic layer over the cached static layer)
// against a full rebuild of every layer (back buffer, background layer with its blur source,
// static layer, dynamic layer), both with the window's own painter in the same run, off screen,
// at the design size and at twice it. The goal: a hover repaint costs at most 1/5 of a rebuild.
// A full rebuild is forced by painting at alternately one pixel wider and the real size, which
// changes the client size exactly as a resize does. Runs under Wine.
//
//   scripts/bench view_repaint_win
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "gfx/gfx.h"
#include "startup/design_size.h"
#include "startup/settings.h"
#include "tools/render/view_cases.h"

namespace fs = std::filesystem;
using morvane::view::Hit;

namespace {

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Stand-ins for the background picture and the logo at their built-in sizes, so that the
// rebuild scales pictures as large as the real ones, for a source tree without artwork.
void WriteStandInPictures(const fs::path& folder) {
  struct Picture {
    const char* name;
    int w;
    int h;
  };
  for (const Picture p : {Picture{"launcher_bg.png", 1912, 1081}, Picture{"logo.png", 1600, 521}}) {
    morvane::gfx::Image image = morvane::gfx::CreateBitmap(p.w, p.h);
    {
      morvane::gfx::Gfx g = morvane::gfx::Gfx::FromImage(image.get());
      const auto w = static_cast<float>(p.w);
      const auto h = static_cast<float>(p.h);
      g.FillGradient({0, 0, w, h}, 0, {0xFF2A1408, 0xFF8A3A12, 0xFF0C0806}, {0.0f, 0.5f, 1.0f},
                     true);
      g.FillRadial({w * 0.2f, h * 0.1f, w * 0.6f, h * 0.8f}, 0xC0F0A040, 0x00000000, 0.3f);
    }
    morvane::render::SavePicture(image.get(), folder / p.name);
  }
}

struct Result {
  double hover = 0;
  double rebuild = 0;
};

Result Measure(int width, morvane::flow::Launcher& record,
               const morvane::shell::AssetResolver& resolver) {
  const int height = width * morvane::startup::kDesignHeight / morvane::startup::kDesignWidth;
  morvane::render::Canvas canvas(width + 1, height);
  morvane::shell::MainView view(resolver);
  morvane::view::HitRegions regions;
  auto paint = [&](int w, Hit hover) {
    view.Paint(canvas.Dc(), w, height, record, {hover}, regions);
    GdiFlush();
  };
  paint(width, Hit::None);  // the layers exist from here on

  Result best{1e9, 1e9};
  for (int round = 0; round < 3; ++round) {
    constexpr int kHovers = 40;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kHovers; ++i) paint(width, i % 2 == 0 ? Hit::Play : Hit::None);
    best.hover = std::min(best.hover, Ms(std::chrono::steady_clock::now() - t0) / kHovers);

    constexpr int kRebuilds = 6;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRebuilds; ++i) paint(i % 2 == 0 ? width + 1 : width, Hit::None);
    best.rebuild = std::min(best.rebuild, Ms(std::chrono::steady_clock::now() - t0) / kRebuilds);
  }
  return best;
}

}  // namespace

int main() {
  morvane::gfx::GdiplusSession gdiplus;
  if (!gdiplus.Started()) {
    std::fprintf(stderr, "GDI+ did not start\n");
    return 1;
  }
  std::error_code ec;
  const fs::path scratch = fs::temp_directory_path(ec) /
                           ("morvane-repaint-bench-" + std::to_string(GetCurrentProcessId()));
  fs::path assets = fs::path(MORVANE_SOURCE_DIR) / "assets";
  const bool artwork = fs::exists(assets / "launcher_bg.png", ec);
  if (!artwork) {
    assets = scratch / "assets";
    fs::create_directories(assets, ec);
    WriteStandInPictures(assets);
  }
  int status = 0;
  {
    auto record = morvane::render::MakeRecord(scratch / "record");
    morvane::startup::SetUiLanguage("en");
    morvane::render::ApplyCase(*morvane::render::FindCase("ready-feed"), *record, false);
    const auto resolver = morvane::render::FolderResolver(assets);
    std::printf("pictures: %s\n", artwork ? "the source tree's assets/" : "stand-ins");
    for (const int width : {morvane::startup::kDesignWidth, morvane::startup::kMaxLauncherWidth}) {
      const Result r = Measure(width, *record, resolver);
      const double ratio = r.hover / r.rebuild;
      std::printf("%4d x %4d  hover repaint %7.2f ms   full rebuild %7.2f ms   ratio 1/%.1f%s\n",
                  width, width * morvane::startup::kDesignHeight / morvane::startup::kDesignWidth,
                  r.hover, r.rebuild, 1 / ratio, ratio <= 0.2 ? "" : "   (goal: at most 1/5)");
    }
  }
  fs::remove_all(scratch, ec);
  return status;
}
