// morvane-render OUT_DIR: draws the main view and its panels, with the window's own painter and
// no window, in every case of view_cases.h, in English and Spanish, at the smallest window
// (573 wide), 956 x 560 and 1912 x 1120, as OUT_DIR/CASE-LANG-WIDTH.png. Exit code 0 when every
// picture was written, 1 when one was not, 2 for a wrong command line.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "gfx/gfx.h"
#include "platform/text.h"
#include "startup/design_size.h"
#include "startup/settings.h"
#include "tools/render/view_cases.h"

namespace fs = std::filesystem;

int wmain(int argc, wchar_t** argv);  // the entry point -municode asks for
int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: morvane-render OUT_DIR\n");
    return 2;
  }
  const fs::path out(argv[1]);
  std::error_code ec;
  fs::create_directories(out, ec);
  morvane::gfx::GdiplusSession gdiplus;
  if (!gdiplus.Started()) {
    std::fprintf(stderr, "GDI+ did not start\n");
    return 1;
  }
  const fs::path scratch =
      fs::temp_directory_path(ec) / ("morvane-render-" + std::to_string(GetCurrentProcessId()));
  int failed = 0;
  {
    auto record = morvane::render::MakeRecord(scratch);
    const auto resolver = morvane::render::FolderResolver(fs::path(MORVANE_SOURCE_DIR) / "assets");
    for (const int width : {morvane::startup::kMinLauncherWidth, morvane::startup::kDesignWidth,
                            morvane::startup::kMaxLauncherWidth}) {
      morvane::render::Canvas canvas(
          width, width * morvane::startup::kDesignHeight / morvane::startup::kDesignWidth);
      for (const auto& viewCase : morvane::render::ViewCases()) {
        for (const bool spanish : {false, true}) {
          const std::string name = std::string(viewCase.name) + (spanish ? "-es-" : "-en-") +
                                   std::to_string(width) + ".png";
          morvane::view::HitRegions regions;
          bool ok = canvas.Ok();
          if (ok) {
            morvane::render::RenderCase(viewCase, spanish, *record, resolver, canvas, regions);
            ok = canvas.SavePng(out / name);
          }
          std::printf("%s %s\n", ok ? "wrote" : "FAILED", name.c_str());
          if (!ok) ++failed;
        }
      }
    }
  }
  fs::remove_all(scratch, ec);
  return failed == 0 ? 0 : 1;
}
