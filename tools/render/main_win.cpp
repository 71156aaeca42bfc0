// morvane-render OUT_DIR: draws the main view and its panels, with the window's own painter and
// no window, in every case of view_cases.h, in English and Spanish, at the smallest window
// (573 wide), 956 x 560 and 1912 x 1120, as OUT_DIR/CASE-LANG-WIDTH.png.
// morvane-render --regions [--size WIDTHxHEIGHT] [--lang en|es] FILE: paints the main view
// (Ready), the settings panel and the antivirus panel the same way at that client size (956 x
// 560 by default) and writes the regions the painter registered as the table of
// region_table.h, for tests that click the real window.
// Exit code 0 when everything was written, 1 when something was not, 2 for a wrong command
// line.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "gfx/gfx.h"
#include "platform/text.h"
#include "tools/render/region_table.h"
#include "tools/render/view_cases.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: morvane-render OUT_DIR\n"
    "       morvane-render --regions [--size WIDTHxHEIGHT] [--lang en|es] FILE\n";

struct RegionsRequest {
  int width = morvane::window::kDesignWidth;
  int height = morvane::window::kDesignHeight;
  bool spanish = false;
  fs::path file;
};

// The arguments after "--regions"; false for anything else.
bool ParseRegions(int argc, wchar_t** argv, RegionsRequest& request) {
  int i = 2;
  for (; i + 1 < argc; i += 2) {
    const std::wstring option = argv[i];
    const std::wstring value = argv[i + 1];
    if (option == L"--size") {
      int w = 0;
      int h = 0;
      wchar_t end = 0;
      if (std::swscanf(value.c_str(), L"%dx%d%lc", &w, &h, &end) != 2 || w < 1 || h < 1 ||
          w > 16384 || h > 16384) {
        return false;
      }
      request.width = w;
      request.height = h;
    } else if (option == L"--lang" && (value == L"en" || value == L"es")) {
      request.spanish = value == L"es";
    } else {
      break;
    }
  }
  if (i + 1 != argc) return false;
  request.file = argv[i];
  return true;
}

// The views the table holds, each painted from its render case.
int WriteRegions(const RegionsRequest& request, const fs::path& scratch) {
  struct Painted {
    const char* view = nullptr;
    const char* renderCase = nullptr;
    morvane::window::HitRegions regions;
  };
  Painted painted[] = {
      {"main", "ready", {}}, {"settings", "settings", {}}, {"antivirus", "av-panel", {}}};
  auto record = morvane::render::MakeRecord(scratch);
  const auto resolver = morvane::render::NoPictures();
  morvane::render::Canvas canvas(request.width, request.height);
  if (!canvas.Ok()) {
    std::fprintf(stderr, "no canvas of %dx%d\n", request.width, request.height);
    return 1;
  }
  std::vector<morvane::render::RegionView> views;
  for (Painted& p : painted) {
    const morvane::render::ViewCase* viewCase = morvane::render::FindCase(p.renderCase);
    if (viewCase == nullptr) {
      std::fprintf(stderr, "no render case %s\n", p.renderCase);
      return 1;
    }
    morvane::render::RenderCase(*viewCase, request.spanish, *record, resolver, canvas, p.regions);
    views.push_back({p.view, &p.regions});
  }
  const std::string json = morvane::render::RegionTableJson(request.width, request.height, views);
  std::FILE* out = _wfopen(request.file.c_str(), L"wb");
  const bool ok = out != nullptr && std::fwrite(json.data(), 1, json.size(), out) == json.size();
  if (out != nullptr && std::fclose(out) != 0) return 1;
  if (!ok) {
    std::fprintf(stderr, "cannot write the region table\n");
    return 1;
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv);  // the entry point -municode asks for
int wmain(int argc, wchar_t** argv) {
  RegionsRequest regionsRequest;
  const bool wantsRegions = argc >= 2 && std::wstring(argv[1]) == L"--regions";
  if (wantsRegions ? !ParseRegions(argc, argv, regionsRequest) : argc != 2) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  std::error_code ec;
  morvane::gfx::GdiplusSession gdiplus;
  if (!gdiplus.Started()) {
    std::fprintf(stderr, "GDI+ did not start\n");
    return 1;
  }
  const fs::path scratch =
      fs::temp_directory_path(ec) / ("morvane-render-" + std::to_string(GetCurrentProcessId()));
  if (wantsRegions) {
    const int result = WriteRegions(regionsRequest, scratch);
    fs::remove_all(scratch, ec);
    return result;
  }
  const fs::path out(argv[1]);
  fs::create_directories(out, ec);
  int failed = 0;
  {
    auto record = morvane::render::MakeRecord(scratch);
    const auto resolver = morvane::render::FolderResolver(fs::path(MORVANE_SOURCE_DIR) / "assets");
    for (const int width : {573, 956, 1912}) {
      morvane::render::Canvas canvas(width, width * 560 / 956);
      for (const auto& viewCase : morvane::render::ViewCases()) {
        for (const bool spanish : {false, true}) {
          const std::string name = std::string(viewCase.name) + (spanish ? "-es-" : "-en-") +
                                   std::to_string(width) + ".png";
          morvane::window::HitRegions regions;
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
