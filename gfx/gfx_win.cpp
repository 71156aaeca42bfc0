/*
 * Draws the launcher's pictures through the GDI+ flat interface: contexts over a window DC or a
 * bitmap, filled and outlined shapes, gradients, images and text. A context made by FromHdc or
 * FromImage gets its quality settings in the private constructor, and drawing on an empty context
 * does nothing. Text takes a font from the process-wide cache, is measured by MeasureWide, cut by
 * FitText when asked, and only then drawn. The font cache and the memory of glyph lookups are
 * shared between threads behind mutexes, while the label log belongs to one thread. A
 * GdiplusSession has to be running before the rest is used, and its end empties the font cache.
 */
#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "gfx/gfx.h"
#include "platform/text.h"

namespace morvane::gfx {
namespace {

using FontOwner = Owner<gp::GpFont, flat::GdipDeleteFont>;
using FamilyOwner = Owner<gp::GpFontFamily, flat::GdipDeleteFontFamily>;

// GDI+ values the primitives rely on, by number.
constexpr int kSmoothingAntiAlias = 4;
// The half offset puts whole coordinates on pixel edges, so without scaling a box from 0 to 1
// covers exactly one pixel instead of straddling two.
constexpr int kPixelOffsetHalf = 4;
constexpr int kPixelOffsetNone = 3;
constexpr int kCompositingHighQuality = 2;
constexpr int kCompositingHighSpeed = 1;
constexpr int kInterpolationHighQualityBicubic = 7;
constexpr int kInterpolationNearestNeighbor = 5;
constexpr int kTextClearTypeGridFit = 5;
constexpr int kFontStyleRegular = 0;
constexpr int kFontStyleBold = 1;
constexpr int kUnitPixel = 2;
constexpr int kUnitWorld = 0;
constexpr int kFillModeAlternate = 0;
constexpr int kWrapModeTile = 0;
constexpr int kCombineModeReplace = 0;
constexpr int kMatrixOrderPrepend = 0;
// Both values carry the line limit flag, which lays out whole lines only; the first adds no-wrap
// to it.
constexpr int kFormatNoWrapLineLimit = 0x3000;
constexpr int kFormatLineLimit = 0x2000;
constexpr int kTrimmingCharacter = 1;
constexpr int kTrimmingEllipsisCharacter = 3;
constexpr gp::PixelFormat kFormat32bppPARGB = 0x000E200B;
// Layout height that never limits a measurement, and a width that never limits one line.
constexpr float kTallLayout = 4000.0f;
constexpr float kWideLayout = 100000.0f;
// Measured and drawn layouts may differ by rounding; this much over the box still fits.
constexpr float kFitSlack = 0.01f;
constexpr wchar_t kEllipsis = 0x2026;

// The log that DrawLabel reports to on this thread, or null when nobody listens. It is a plain
// pointer to an object owned elsewhere, so the LabelLog destructor has to clear it.
thread_local LabelLog* labelLog = nullptr;

// The key is the family as asked for, the size and the style, not what a fallback ended up with.
// The map owns the fonts and every access to it holds the lock.
struct FontCache {
  std::mutex lock;
  std::map<std::tuple<std::wstring, float, int>, FontOwner> fonts;
};
// The cache is never destroyed, so no font is deleted during static destruction, when GDI+ may
// already be shut down. ForgetFonts empties it in time.
FontCache& Fonts() {
  static FontCache* cache = new FontCache;  // lives until the process ends
  return *cache;
}

// Looks only among the installed fonts, as the null collection asks. An empty owner tells GetFont
// to try the next name.
FamilyOwner CreateFamily(const std::wstring& name) {
  FamilyOwner family;
  if (flat::GdipCreateFontFamilyFromName(name.c_str(), nullptr, family.put()) != gp::Ok) {
    family.Reset();
  }
  return family;
}

gp::RectF ToRect(Box r) { return gp::RectF(r.x, r.y, r.w, r.h); }

std::wstring Wide(std::string_view utf8) { return platform::Utf8ToWide(utf8); }

// Lays the text out from the origin and returns the box it takes. Empty text, a missing font or
// context and a failed GDI+ call all give a zero box, so callers cannot tell a failure from a text
// without size.
Box MeasureWide(gp::GpGraphics* graphics, const std::wstring& text, gp::GpFont* font,
                float maxWidth, bool wrap) {
  if (text.empty() || font == nullptr || graphics == nullptr) return {};
  StringFormat format = MakeFormat(Align::Near, Align::Near, wrap, false);
  const gp::RectF layout(0, 0, maxWidth, kTallLayout);
  gp::RectF box;
  if (flat::GdipMeasureString(graphics, text.c_str(), static_cast<INT>(text.size()), font, &layout,
                              format.get(), &box, nullptr, nullptr) != gp::Ok) {
    return {};
  }
  return {box.X, box.Y, box.Width, box.Height};
}

// The characters of a text as GDI+ draws them alone: surrogate pairs stay together.
std::vector<std::wstring> Characters(const std::wstring& text) {
  std::vector<std::wstring> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    // A high surrogate takes the next unit along, since half a pair draws nothing useful. The
    // letter A followed by one emoji is three units and gives two entries; a high surrogate at the
    // very end stands alone.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      out.push_back(text.substr(i, 2));
      ++i;
    } else {
      out.emplace_back(1, c);
    }
  }
  return out;
}

}  // namespace

GdiplusSession::GdiplusSession() {
  gp::GdiplusStartupInput input;
  // A zero token marks a session that did not start; Started and the destructor both go by it.
  if (gp::GdiplusStartup(&token_, &input, nullptr) != gp::Ok) token_ = 0;
}

GdiplusSession::~GdiplusSession() {
  if (token_ == 0) return;
  // The fonts have to go while GDI+ still runs, as deleting them is itself a GDI+ call.
  ForgetFonts();
  gp::GdiplusShutdown(token_);
}

// Pointers handed out earlier by GetFont dangle after this, so nothing may still be drawing with
// them.
void ForgetFonts() {
  FontCache& cache = Fonts();
  std::lock_guard<std::mutex> hold(cache.lock);
  cache.fonts.clear();
}

Image CreateBitmap(int width, int height) {
  gp::GpBitmap* bitmap = nullptr;
  // With a stride of 0 and no pixel pointer, GDI+ allocates the pixels itself and frees them with
  // the bitmap.
  if (flat::GdipCreateBitmapFromScan0(width, height, 0, kFormat32bppPARGB, nullptr, &bitmap) !=
      gp::Ok) {
    return Image();
  }
  return Image(bitmap);
}

// GDI+ keeps the file open for as long as the bitmap lives, so it cannot be replaced or deleted
// until the returned owner lets go.
Image LoadImageFile(const std::wstring& path) {
  gp::GpBitmap* bitmap = nullptr;
  if (path.empty() || flat::GdipCreateBitmapFromFile(path.c_str(), &bitmap) != gp::Ok) {
    if (bitmap != nullptr) flat::GdipDisposeImage(bitmap);
    return Image();
  }
  return Image(bitmap);
}

std::pair<int, int> ImageSize(gp::GpImage* image) {
  UINT w = 0;
  UINT h = 0;
  if (image == nullptr || flat::GdipGetImageWidth(image, &w) != gp::Ok ||
      flat::GdipGetImageHeight(image, &h) != gp::Ok) {
    return {0, 0};
  }
  return {static_cast<int>(w), static_cast<int>(h)};
}

// On failure the brush is empty, and callers test for that before drawing. The solid fill is a
// kind of GpBrush, so the common brush owner can delete it.
Brush SolidBrush(Argb color) {
  gp::GpSolidFill* brush = nullptr;
  if (flat::GdipCreateSolidFill(color, &brush) != gp::Ok) return Brush();
  return Brush(brush);
}

Path RoundedPath(Box r, float radius) {
  Path path;
  if (flat::GdipCreatePath(static_cast<gp::GpFillMode>(kFillModeAlternate), path.put()) != gp::Ok) {
    return Path();
  }
  // The radius is held to half the shorter side so that opposite arcs never overlap: a 100 x 20
  // box with radius 16 gets 10, which makes its short ends half circles.
  const float e = std::min(radius, std::min(r.w, r.h) * 0.5f);
  if (e <= 0.5f) {
    flat::GdipAddPathRectangle(path.get(), r.x, r.y, r.w, r.h);
    return path;
  }
  const float d = 2 * e;
  // Angles run clockwise from the right, so the arcs go top left, top right, bottom right, bottom
  // left. GDI+ joins the end of each arc to the start of the next with a straight line, which
  // makes the edges; another order would draw lines across the shape. Closing the figure adds the
  // left edge.
  flat::GdipAddPathArc(path.get(), r.x, r.y, d, d, 180, 90);
  flat::GdipAddPathArc(path.get(), r.x + r.w - d, r.y, d, d, 270, 90);
  flat::GdipAddPathArc(path.get(), r.x + r.w - d, r.y + r.h - d, d, d, 0, 90);
  flat::GdipAddPathArc(path.get(), r.x, r.y + r.h - d, d, d, 90, 90);
  flat::GdipClosePathFigure(path.get());
  return path;
}

StringFormat MakeFormat(Align horizontal, Align vertical, bool wrap, bool ellipsis) {
  gp::GpStringFormat* generic = nullptr;
  StringFormat format;
  // The generic format is one object shared by the process, so it is cloned before any change, and
  // only the clone is owned and deleted.
  if (flat::GdipStringFormatGetGenericTypographic(&generic) != gp::Ok || generic == nullptr ||
      flat::GdipCloneStringFormat(generic, format.put()) != gp::Ok) {
    return StringFormat();
  }
  // This replaces the flags that came with the generic format instead of adding to them.
  flat::GdipSetStringFormatFlags(format.get(), wrap ? kFormatLineLimit : kFormatNoWrapLineLimit);
  flat::GdipSetStringFormatAlign(format.get(), static_cast<gp::StringAlignment>(horizontal));
  flat::GdipSetStringFormatLineAlign(format.get(), static_cast<gp::StringAlignment>(vertical));
  flat::GdipSetStringFormatTrimming(
      format.get(),
      static_cast<gp::StringTrimming>(ellipsis ? kTrimmingEllipsisCharacter : kTrimmingCharacter));
  return format;
}

// The cache keeps ownership of the font: callers must not delete it and may use it only until
// ForgetFonts. The lock is held while the font is made, so two threads cannot make the same one
// twice.
gp::GpFont* GetFont(std::wstring_view family, float size, int style) {
  FontCache& cache = Fonts();
  std::lock_guard<std::mutex> hold(cache.lock);
  auto key = std::make_tuple(std::wstring(family), size, style);
  if (auto it = cache.fonts.find(key); it != cache.fonts.end()) return it->second.get();

  int actualStyle = style;
  FamilyOwner found = CreateFamily(std::get<0>(key));
  if (!found) {
    // The fallback families are asked by their plain names, so the weight that was part of the
    // missing name has to come from the bold style instead. Other families keep the style they
    // were asked with.
    if (family.ends_with(L"Semibold")) {
      actualStyle = kFontStyleBold;
    }
    found = CreateFamily(L"Segoe UI");
    if (!found) found = CreateFamily(L"Tahoma");
    // Nothing is stored when no family is found, so the next call searches again.
    if (!found) return nullptr;
  }
  FontOwner font;
  if (flat::GdipCreateFont(found.get(), size, actualStyle, static_cast<gp::Unit>(kUnitPixel),
                           font.put()) != gp::Ok) {
    font.Reset();
  }
  gp::GpFont* result = font.get();
  // Stored under the requested name even after a fallback, so the search for a missing family runs
  // once per key. A font that could not be created is stored as null and is not tried again.
  cache.fonts.emplace(std::move(key), std::move(font));
  return result;
}

gp::GpFont* UiFont(float size, UiWeight weight) {
  switch (weight) {
    case UiWeight::Semibold:
      return GetFont(L"Segoe UI Semibold", size, kFontStyleRegular);
    case UiWeight::Bold:
      return GetFont(L"Segoe UI", size, kFontStyleBold);
    case UiWeight::Regular:
      break;
  }
  return GetFont(L"Segoe UI", size, kFontStyleRegular);
}

// Goes from the GDI+ font to the face name that GDI knows, then asks GDI for the glyph index. Any
// failure before the lookup counts as no glyph and is not remembered.
bool HasGlyph(gp::GpFont* font, wchar_t c) {
  if (font == nullptr) return false;
  LOGFONTW face{};
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) return false;
  gp::GpGraphics* graphics = nullptr;
  const bool named = flat::GdipCreateFromHDC(dc, &graphics) == gp::Ok &&
                     flat::GdipGetLogFontW(font, graphics, &face) == gp::Ok;
  if (graphics != nullptr) flat::GdipDeleteGraphics(graphics);
  if (!named) {
    DeleteDC(dc);
    return false;
  }
  static std::mutex lock;
  static auto* known = new std::map<std::tuple<std::wstring, LONG, wchar_t>, bool>;
  // Size is not part of the key because it does not change which glyphs a face has. This is also
  // why one fixed height serves for every lookup.
  const auto key = std::make_tuple(std::wstring(face.lfFaceName), face.lfWeight, c);
  {
    std::lock_guard<std::mutex> hold(lock);
    if (auto it = known->find(key); it != known->end()) {
      DeleteDC(dc);
      return it->second;
    }
  }
  // GDI answers for the face alone: no font linking stands in for a missing glyph.
  face.lfHeight = -32;
  bool has = false;
  if (HFONT gdiFont = CreateFontIndirectW(&face)) {
    // The old font is selected back before the new one is deleted, because GDI does not delete an
    // object properly while it is selected into a device context.
    HGDIOBJ previous = SelectObject(dc, gdiFont);
    WORD index = 0xFFFF;
    // With this flag GDI marks a missing glyph with 0xFFFF; without it the index of the face's
    // default glyph would come back and look like a real one.
    has = GetGlyphIndicesW(dc, &c, 1, &index, GGI_MARK_NONEXISTING_GLYPHS) == 1 && index != 0xFFFF;
    SelectObject(dc, previous);
    DeleteObject(gdiFont);
  }
  DeleteDC(dc);
  std::lock_guard<std::mutex> hold(lock);
  // The lock was free during the GDI calls, so another thread may have stored the same key
  // meanwhile; emplace then leaves that entry as it is.
  known->emplace(key, has);
  return has;
}

LabelLog::LabelLog() { labelLog = this; }
LabelLog::~LabelLog() {
  // Clears the pointer only if it still refers to this log, so an older log that ends late does
  // not switch off a newer one.
  if (labelLog == this) labelLog = nullptr;
}

const std::wstring& IconFontName() {
  static const std::wstring name = [] {
    wchar_t windows[MAX_PATH] = {};
    const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    std::error_code ec;
    // A result of MAX_PATH or more means the buffer was too small and holds no usable path. The
    // error_code form of exists does not throw on a file system error, which then counts as a
    // missing font.
    if (n > 0 && n < MAX_PATH &&
        std::filesystem::exists(std::filesystem::path(windows) / L"Fonts" / L"SegoeIcons.ttf",
                                ec)) {
      return std::wstring(L"Segoe Fluent Icons");
    }
    return std::wstring(L"Segoe MDL2 Assets");
  }();
  return name;
}

// Takes ownership of the handle. The two factories call it only with a handle that exists, so the
// settings need no check here.
Gfx::Gfx(gp::GpGraphics* graphics) : graphics_(graphics) {
  gp::GpGraphics* g = graphics_.get();
  flat::GdipSetSmoothingMode(g, static_cast<gp::SmoothingMode>(kSmoothingAntiAlias));
  flat::GdipSetPixelOffsetMode(g, static_cast<gp::PixelOffsetMode>(kPixelOffsetHalf));
  flat::GdipSetCompositingQuality(g, static_cast<gp::CompositingQuality>(kCompositingHighQuality));
  flat::GdipSetInterpolationMode(
      g, static_cast<gp::InterpolationMode>(kInterpolationHighQualityBicubic));
  flat::GdipSetTextRenderingHint(g, static_cast<gp::TextRenderingHint>(kTextClearTypeGridFit));
}

Gfx Gfx::FromHdc(HDC dc) {
  gp::GpGraphics* graphics = nullptr;
  if (dc == nullptr || flat::GdipCreateFromHDC(dc, &graphics) != gp::Ok || graphics == nullptr) {
    return Gfx();
  }
  return Gfx(graphics);
}

// The context draws straight into the image, which has to outlive it.
Gfx Gfx::FromImage(gp::GpImage* image) {
  gp::GpGraphics* graphics = nullptr;
  if (image == nullptr || flat::GdipGetImageGraphicsContext(image, &graphics) != gp::Ok ||
      graphics == nullptr) {
    return Gfx();
  }
  return Gfx(graphics);
}

// Smoothing and the text hint stay as the constructor set them; only compositing, pixel offset and
// image scaling get cheaper.
void Gfx::UseSpeedMode() {
  gp::GpGraphics* g = graphics_.get();
  if (g == nullptr) return;
  flat::GdipSetCompositingQuality(g, static_cast<gp::CompositingQuality>(kCompositingHighSpeed));
  flat::GdipSetPixelOffsetMode(g, static_cast<gp::PixelOffsetMode>(kPixelOffsetNone));
  flat::GdipSetInterpolationMode(g,
                                 static_cast<gp::InterpolationMode>(kInterpolationNearestNeighbor));
}

// A window of 1912 x 1120 pixels gives a factor of 2 both ways over the 956 x 560 design. The
// factors multiply into the present transform, so a second call on the same context scales again.
void Gfx::ScaleToWindow(int width, int height) {
  if (!graphics_) return;
  flat::GdipScaleWorldTransform(graphics_.get(), static_cast<float>(width) / kDesignWidth,
                                static_cast<float>(height) / kDesignHeight,
                                static_cast<gp::MatrixOrder>(kMatrixOrderPrepend));
}

void Gfx::SetInterpolation(int mode) {
  if (graphics_) {
    flat::GdipSetInterpolationMode(graphics_.get(), static_cast<gp::InterpolationMode>(mode));
  }
}

// Both owners come in by value and are released on return, whether or not anything was drawn. An
// empty brush or path from a failed helper just leaves the shape out.
void Gfx::FillAndFree(Brush brush, Path path) {
  if (graphics_ && brush && path) flat::GdipFillPath(graphics_.get(), brush.get(), path.get());
}

void Gfx::FillBox(Box r, Argb color) {
  if (!graphics_) return;
  Brush brush = SolidBrush(color);
  if (brush) flat::GdipFillRectangle(graphics_.get(), brush.get(), r.x, r.y, r.w, r.h);
}

void Gfx::FillDisc(Box r, Argb color) {
  if (!graphics_) return;
  Brush brush = SolidBrush(color);
  if (brush) flat::GdipFillEllipse(graphics_.get(), brush.get(), r.x, r.y, r.w, r.h);
}

// The pen is one design unit wide, so the line grows with the window scale. It is centred on the
// edge of the box, half a unit inside and half outside.
void Gfx::Outline(Box r, float radius, Argb color) {
  if (!graphics_) return;
  Pen pen;
  if (flat::GdipCreatePen1(color, 1.0f, static_cast<gp::GpUnit>(kUnitWorld), pen.put()) != gp::Ok) {
    return;
  }
  Path path = RoundedPath(r, radius);
  if (path) flat::GdipDrawPath(graphics_.get(), pen.get(), path.get());
}

void Gfx::FillGradient(Box r, float radius, std::initializer_list<Argb> colors,
                       std::initializer_list<float> positions, bool vertical) {
  if (!graphics_ || colors.size() < 2 || colors.size() != positions.size()) return;
  // The axis reaches one unit beyond the rectangle at both ends, so the end colours are not
  // cut by anti-aliasing at the edges.
  const gp::PointF from = vertical ? gp::PointF(r.x, r.y - 1) : gp::PointF(r.x - 1, r.y);
  const gp::PointF to =
      vertical ? gp::PointF(r.x, r.y + r.h + 1) : gp::PointF(r.x + r.w + 1, r.y - 1);
  gp::GpLineGradient* line = nullptr;
  if (flat::GdipCreateLineBrush(&from, &to, *colors.begin(), *(colors.end() - 1),
                                static_cast<gp::GpWrapMode>(kWrapModeTile), &line) != gp::Ok) {
    return;
  }
  // The brush owns the gradient from here on; the raw pointer is still good for the next call
  // because the owner lives until FillAndFree returns.
  Brush brush(line);
  // The preset blend takes the place of the two colours given at creation, which only serve to
  // make the brush.
  flat::GdipSetLinePresetBlend(line, colors.begin(), positions.begin(),
                               static_cast<INT>(colors.size()));
  FillAndFree(std::move(brush), RoundedPath(r, radius));
}

void Gfx::Sheen(Box r, float radius, float inset, Argb rgb) {
  if (!graphics_) return;
  ClipTo(r, radius);
  // The same colour with no alpha at both ends and full alpha in the middle makes the line fade
  // out sideways without a change of hue. For a box 200 wide and an inset of 0.1 it starts 20
  // units in and is 160 long.
  const Argb color = rgb & 0x00FFFFFFu;
  FillGradient({r.x + r.w * inset, r.y + r.h - 2, r.w * (1 - 2 * inset), 2}, 0,
               {color, color | 0xFF000000u, color}, {0.0f, 0.5f, 1.0f}, false);
  // Removes the clip altogether instead of restoring an earlier one, so a caller with a clip of
  // its own has to set it again after a sheen.
  ResetClip();
}

// The one ellipse serves twice, as the shape the gradient is built from and as the area filled.
// The focus scale is the share of the ellipse, measured from its centre, that keeps the full
// centre colour.
void Gfx::FillRadial(Box ellipse, Argb center, Argb surround, float focusScale) {
  if (!graphics_) return;
  Path path;
  if (flat::GdipCreatePath(static_cast<gp::GpFillMode>(kFillModeAlternate), path.put()) != gp::Ok) {
    return;
  }
  flat::GdipAddPathEllipse(path.get(), ellipse.x, ellipse.y, ellipse.w, ellipse.h);
  gp::GpPathGradient* gradient = nullptr;
  if (flat::GdipCreatePathGradientFromPath(path.get(), &gradient) != gp::Ok) return;
  Brush brush(gradient);
  flat::GdipSetPathGradientCenterColor(gradient, center);
  Argb surroundColors[1] = {surround};
  INT count = 1;
  flat::GdipSetPathGradientSurroundColorsWithCount(gradient, surroundColors, &count);
  flat::GdipSetPathGradientFocusScales(gradient, focusScale, focusScale);
  FillAndFree(std::move(brush), std::move(path));
}

// Replaces the present clip instead of narrowing it, so clips do not nest. If the path cannot be
// made, the clip stays as it was.
void Gfx::ClipTo(Box r, float radius) {
  if (!graphics_) return;
  Path path = RoundedPath(r, radius);
  if (path) {
    flat::GdipSetClipPath(graphics_.get(), path.get(),
                          static_cast<gp::CombineMode>(kCombineModeReplace));
  }
}

void Gfx::ResetClip() {
  if (graphics_) flat::GdipResetClip(graphics_.get());
}

void Gfx::DrawImage(gp::GpImage* image, Box r) {
  if (graphics_ && image != nullptr) {
    flat::GdipDrawImageRect(graphics_.get(), image, r.x, r.y, r.w, r.h);
  }
}

void Gfx::DrawImagePart(gp::GpImage* image, Box d, Box s) {
  if (graphics_ && image != nullptr) {
    flat::GdipDrawImageRectRect(graphics_.get(), image, d.x, d.y, d.w, d.h, s.x, s.y, s.w, s.h,
                                static_cast<gp::GpUnit>(kUnitPixel), nullptr, nullptr, nullptr);
  }
}

void Gfx::DrawCommunityMark(float x, float y, float size, Argb color) {
  if (!graphics_) return;
  Path path;
  if (flat::GdipCreatePath(static_cast<gp::GpFillMode>(kFillModeAlternate), path.put()) != gp::Ok) {
    return;
  }
  // Drawn on a 24 x 24 grid; the eyes are cut out of the body by the alternate fill.
  const float k = size / 24.0f;
  auto px = [&](float u) { return x + u * k; };
  auto py = [&](float v) { return y + v * k; };
  auto bezier = [&](float u0, float v0, float u1, float v1, float u2, float v2, float u3,
                    float v3) {
    flat::GdipAddPathBezier(path.get(), px(u0), py(v0), px(u1), py(v1), px(u2), py(v2), px(u3),
                            py(v3));
  };
  auto line = [&](float u0, float v0, float u1, float v1) {
    flat::GdipAddPathLine(path.get(), px(u0), py(v0), px(u1), py(v1));
  };
  // The outline runs clockwise from the top left, each piece starting where the last one ended,
  // and mirrors around u = 12: a point at 6.3 has its twin at 17.7. A change on one side needs the
  // same on the other.
  bezier(6.3f, 5, 9.8f, 6.1f, 14.2f, 6.1f, 17.7f, 5);
  bezier(17.7f, 5, 20.4f, 8.2f, 22.6f, 12.6f, 22.2f, 17.3f);
  bezier(22.2f, 17.3f, 20.6f, 18.8f, 18.6f, 20.1f, 16.4f, 20.7f);
  line(16.4f, 20.7f, 15.2f, 18.8f);
  bezier(15.2f, 18.8f, 13.1f, 19.5f, 10.9f, 19.5f, 8.8f, 18.8f);
  line(8.8f, 18.8f, 7.6f, 20.7f);
  bezier(7.6f, 20.7f, 5.4f, 20.1f, 3.4f, 18.8f, 1.8f, 17.3f);
  bezier(1.8f, 17.3f, 1.4f, 12.6f, 3.6f, 8.2f, 6.3f, 5);
  flat::GdipClosePathFigure(path.get());
  flat::GdipAddPathEllipse(path.get(), px(6.3f), py(11), 3.6f * k, 4.2f * k);
  flat::GdipAddPathEllipse(path.get(), px(14.1f), py(11), 3.6f * k, 4.2f * k);
  FillAndFree(SolidBrush(color), std::move(path));
}

// Wrapped text is laid out at the box width and judged by height alone; a single line is judged by
// width alone, whatever its height. A measurement that fails gives a zero box and so counts as
// fitting.
bool Gfx::Fits(const std::wstring& text, Box r, gp::GpFont* font, bool wrap) {
  if (text.empty()) return true;
  const Box box = MeasureWide(graphics_.get(), text, font, wrap ? r.w : kWideLayout, wrap);
  return wrap ? box.h <= r.h + kFitSlack : box.w <= r.w + kFitSlack;
}

std::wstring Gfx::FitText(const std::wstring& text, Box r, gp::GpFont* font, bool wrap) {
  if (!graphics_ || font == nullptr || Fits(text, r, font, wrap)) return text;
  const std::wstring ellipsis = HasGlyph(font, kEllipsis) ? std::wstring(1, kEllipsis) : L"...";
  auto cut = [&](std::size_t n) {
    // Spaces and line breaks before the cut are dropped, so "Play now" cut after five characters
    // becomes "Play" with the ellipsis directly behind it.
    std::wstring head = text.substr(0, n);
    while (!head.empty() && (head.back() == L' ' || head.back() == L'\n')) head.pop_back();
    return head + ellipsis;
  };
  // The longest head that fits, by halving: a longer head never takes less room.
  std::size_t low = 0;
  std::size_t high = text.size();
  while (low < high) {
    // Rounding up keeps the search moving: with low 0 and high 1, rounding down would try 0
    // forever. For ten characters of which six fit, it tries 5, 8, 6 and 7 and stops at 6.
    const std::size_t mid = low + (high - low + 1) / 2;
    if (Fits(cut(mid), r, font, wrap)) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  // Never half a surrogate pair.
  if (low > 0 && low < text.size() && text[low] >= 0xDC00 && text[low] <= 0xDFFF) --low;
  // The search never measures a cut at 0, so the bare ellipsis is checked here. If even that is
  // too large the result is empty and DrawLabel draws nothing.
  if (low == 0 && !Fits(ellipsis, r, font, wrap)) return {};
  return cut(low);
}

void Gfx::DrawLabel(std::string_view utf8, Box r, gp::GpFont* font, Argb color, Align horizontal,
                    Align vertical, bool wrap, bool ellipsis) {
  if (utf8.empty() || font == nullptr || !graphics_) return;
  const std::wstring whole = Wide(utf8);
  const std::wstring text = ellipsis ? FitText(whole, r, font, wrap) : whole;
  // Logged before the check for empty text, so a label whose box has no room even for the ellipsis
  // still appears in the log, with nothing as its drawn text.
  if (labelLog != nullptr) {
    labelLog->Add(
        {std::string(utf8), platform::WideToUtf8(text), r, wrap, Fits(text, r, font, wrap)});
  }
  if (text.empty()) return;
  StringFormat format = MakeFormat(horizontal, vertical, wrap, ellipsis);
  Brush brush = SolidBrush(color);
  if (!format || !brush) return;
  const gp::RectF layout = ToRect(r);
  flat::GdipDrawString(graphics_.get(), text.c_str(), static_cast<INT>(text.size()), font, &layout,
                       format.get(), brush.get());
}

void Gfx::DrawGlyph(wchar_t glyph, Box r, float size, Argb color) {
  if (!graphics_) return;
  gp::GpFont* font = GetFont(IconFontName(), size, kFontStyleRegular);
  // Without the icon font GDI+ falls back to a text face, which draws an empty box for these.
  if (font == nullptr || !HasGlyph(font, glyph)) {
    DrawGlyphShape(glyph, r, size, color);
    return;
  }
  StringFormat format = MakeFormat(Align::Center, Align::Center, false, false);
  Brush brush = SolidBrush(color);
  if (!format || !brush) return;
  const gp::RectF layout = ToRect(r);
  flat::GdipDrawString(graphics_.get(), &glyph, 1, font, &layout, format.get(), brush.get());
}

// Relies on DrawGlyph having checked the context. The stroke width follows the size, 1.1 units for
// a glyph of 10, so the shapes keep their weight at any size.
void Gfx::DrawGlyphShape(wchar_t glyph, Box r, float size, Argb color) {
  Pen pen;
  if (flat::GdipCreatePen1(color, size * 0.11f, static_cast<gp::GpUnit>(kUnitWorld), pen.put()) !=
      gp::Ok) {
    return;
  }
  flat::GdipSetPenStartCap(pen.get(), gp::LineCapRound);
  flat::GdipSetPenEndCap(pen.get(), gp::LineCapRound);
  flat::GdipSetPenLineJoin(pen.get(), gp::LineJoinRound);
  // Points on a grid of one em centred in the box, as the icon font's glyphs sit.
  const float cx = r.x + r.w / 2;
  const float cy = r.y + r.h / 2;
  auto at = [&](float u, float v) { return gp::PointF(cx + u * size, cy + v * size); };
  auto lines = [&](std::initializer_list<gp::PointF> points) {
    flat::GdipDrawLines(graphics_.get(), pen.get(), points.begin(),
                        static_cast<INT>(points.size()));
  };
  switch (glyph) {
    case kGlyphMinimize:
      lines({at(-0.5f, 0), at(0.5f, 0)});
      break;
    case kGlyphClose:
      // The two strokes are separate calls because one run of points would also join their ends.
      lines({at(-0.45f, -0.45f), at(0.45f, 0.45f)});
      lines({at(-0.45f, 0.45f), at(0.45f, -0.45f)});
      break;
    case kGlyphCheck:
      // The check mark is one run of three points, so its corner gets the round join.
      lines({at(-0.45f, 0.05f), at(-0.15f, 0.35f), at(0.45f, -0.3f)});
      break;
    case kGlyphCross:
      lines({at(-0.35f, -0.35f), at(0.35f, 0.35f)});
      lines({at(-0.35f, 0.35f), at(0.35f, -0.35f)});
      break;
    default:
      break;  // a glyph without a shape is left out rather than drawn as an empty box
  }
}

Box Gfx::Measure(std::string_view utf8, float maxWidth, float size, UiWeight weight, bool wrap) {
  if (utf8.empty()) return {};
  return MeasureWide(graphics_.get(), Wide(utf8), UiFont(size, weight), maxWidth, wrap);
}

// Draws character by character, since GDI+ has no letter spacing of its own here: all widths are
// measured first to centre the whole, then each character is placed by its width. A text wider
// than the box is not cut and sticks out on both sides. These texts do not pass through DrawLabel,
// so a LabelLog does not see them.
void Gfx::DrawSpaced(std::string_view utf8, Box r, float size, Argb color, UiWeight weight,
                     float spacing) {
  if (utf8.empty() || !graphics_) return;
  gp::GpFont* font = UiFont(size, weight);
  const std::vector<std::wstring> chars = Characters(Wide(utf8));
  std::vector<float> widths;
  widths.reserve(chars.size());
  float total = 0;
  for (const std::wstring& c : chars) {
    // A lone space measures as nothing, because GDI+ leaves trailing spaces out unless a flag asks
    // for them, so it gets a fixed share of the font size.
    const float w = c == L" " ? size * 0.3f : MeasureWide(graphics_.get(), c, font, 200, false).w;
    widths.push_back(w);
    total += w;
  }
  total += static_cast<float>(chars.size() - 1) * spacing;
  if (font == nullptr) return;
  StringFormat format = MakeFormat(Align::Near, Align::Center, false, false);
  Brush brush = SolidBrush(color);
  if (!format || !brush) return;
  // Three characters of width 8 with spacing 2 total 28, so in a box 100 wide the first starts 36
  // units in and each next one 10 further.
  float x = r.x + (r.w - total) * 0.5f;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    // The 4 extra units keep rounding from trimming a character out of its own layout box; they do
    // not count in the advance.
    const gp::RectF layout(x, r.y, widths[i] + 4, r.h);
    flat::GdipDrawString(graphics_.get(), chars[i].c_str(), static_cast<INT>(chars[i].size()), font,
                         &layout, format.get(), brush.get());
    x += widths[i] + spacing;
  }
}

Box Gfx::TooltipBox(Box anchor, float textWidth) {
  // Leaves 9 units on each side of the text, so a text 60 wide gets a pill of 78.
  const float e = 18 + textWidth;
  constexpr float kHeight = 22;
  Box box{0, 0, e, kHeight};
  if (anchor.x < 52) {  // a rail item: to its right
    box.x = anchor.x + anchor.w + 12;
    box.y = anchor.y + (anchor.h - kHeight) / 2;
  } else {
    box.x = anchor.x + anchor.w / 2 - e / 2;
    box.y = anchor.y + anchor.h + 6;
  }
  // Keeps the pill 4 units above the bottom edge. An anchor at y = 520 with height 20 would put it
  // at 546, ending at 568 in a design 560 high, so it moves up to 534.
  if (box.y + kHeight > kDesignHeight) box.y = kDesignHeight - 26;
  return box;
}

void Gfx::DrawTooltip(Box anchor, std::string_view utf8) {
  if (!graphics_) return;
  // The size and weight measured here must match the font drawn below, or the pill would not suit
  // its text.
  const Box box = TooltipBox(anchor, Measure(utf8, 200, 11, UiWeight::Semibold, false).w);
  FillAndFree(SolidBrush(0xF01C1012), RoundedPath(box, 6));
  Outline(box, 6, 0x24FFFFFF);
  DrawLabel(utf8, box, UiFont(11, UiWeight::Semibold), palette::kText, Align::Center, Align::Center,
            false, true);
}

void Gfx::DrawStep(float x, float y, float width, std::string_view number, std::string_view title,
                   std::string_view body) {
  if (!graphics_) return;
  // The smaller disc has to come second, as it covers all of the first but the ring.
  FillDisc({x, y, 26, 26}, 0xFFB8893A);
  FillDisc({x + 1.5f, y + 1.5f, 23, 23}, 0xFF231D1A);  // leaves a 1.5-unit gold ring
  DrawLabel(number, {x, y, 26, 26}, UiFont(13, UiWeight::Semibold), palette::kAmber, Align::Center,
            Align::Center);
  // The text column starts 10 units right of the ring. With the body box ending at y + 56, a step
  // takes 56 units of height, which callers need when they stack several.
  DrawLabel(title, {x + 36, y + 1, width - 36, 22}, UiFont(14, UiWeight::Semibold), palette::kText);
  DrawLabel(body, {x + 36, y + 22, width - 36, 34}, UiFont(11.5f, UiWeight::Regular),
            palette::kTextMuted, Align::Near, Align::Near, true, true);
}

}  // namespace morvane::gfx
