// tools/render/: morvane-render, the views drawn into pictures; tool over the shell, Windows only.
//
// The states of the main view and its panels that morvane-render draws and the
// tests compare: a launcher record over scratch folders, set up case by case, painted by the
// window's own painter into an off-screen bitmap that can be read pixel by pixel or written as
// PNG.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "flow/launcher.h"
#include "gfx/gfx.h"
#include "shell/main_view_win.h"
#include "view/hit.h"

namespace morvane::render {

// One state of the window: what the record holds, where the mouse is and what the keyboard
// marked.
struct ViewCase {
  std::string_view name;
  void (*setup)(flow::Launcher& record, bool spanish);
  view::Hit hover = view::Hit::None;
  view::Hit focus = view::Hit::None;
};
const std::vector<ViewCase>& ViewCases();
const ViewCase* FindCase(std::string_view name);

// A record over `root`/launcher and `root`/data; no thread is started.
std::shared_ptr<flow::Launcher> MakeRecord(const std::filesystem::path& root);
// Puts the record back to a fresh record's state, then applies the case in the language.
void ApplyCase(const ViewCase& viewCase, flow::Launcher& record, bool spanish);

// The built-in pictures from a folder (the source tree's assets/); empty for a missing file.
shell::AssetResolver FolderResolver(std::filesystem::path folder);
// No pictures at all: the layout alone.
shell::AssetResolver NoPictures();

// A 32-bit top-down DIB selected into a memory device context: the paint target of an
// off-screen window of width x height pixels.
class Canvas {
 public:
  Canvas(int width, int height);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  bool Ok() const { return bits_ != nullptr; }
  HDC Dc() const { return dc_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // 0x00RRGGBB per pixel, rows top to bottom.
  const std::uint32_t* Pixels() const { return bits_; }
  bool SavePng(const std::filesystem::path& file) const;

 private:
  int width_;
  int height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  std::uint32_t* bits_ = nullptr;
};

// Paints the case once into the canvas with a fresh painter, in the language.
void RenderCase(const ViewCase& viewCase, bool spanish, flow::Launcher& record,
                const shell::AssetResolver& resolver, Canvas& canvas, view::HitRegions& regions);

// Writes a GDI+ image as PNG.
bool SavePicture(gfx::gp::GpImage* image, const std::filesystem::path& file);

// A PNG read back through GDI+ as 0x00RRGGBB pixels; empty when it cannot be read.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};
Picture LoadPicture(const std::filesystem::path& file);

}  // namespace morvane::render
