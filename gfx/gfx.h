// gfx/: the GDI+ drawing context of the window and the splash; shell layer, Windows only.
//
// The drawing context of the launcher window over the GDI+ flat interface: the
// 956 x 560 design space, the shared colours, rounded shapes, gradients, text with the font
// fallback, and one small owner per GDI+ handle kind so that no early return leaks.
//
// Every brush, pen, path and string format lives for one primitive; only fonts are kept,
// process-wide, until the GDI+ session that created them ends. Drawing never reports errors: a
// missing font, picture or bitmap leaves its part of the picture out.
#pragma once

#include <windows.h>
// PROPID, which the GDI+ headers use, is not in the lean Windows headers.
#include <objidl.h>
// The flat interface lives in Gdiplus::DllExports; the C++ wrappers come along with it.
#include <gdiplus.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "startup/design_size.h"

namespace morvane::gfx {

namespace gp = Gdiplus;
namespace flat = Gdiplus::DllExports;

inline constexpr float kDesignWidth = static_cast<float>(startup::kDesignWidth);
inline constexpr float kDesignHeight = static_cast<float>(startup::kDesignHeight);

// 0xAARRGGBB, not premultiplied.
using Argb = gp::ARGB;

// The colours that recur across the views.
namespace palette {
inline constexpr Argb kGold = 0xFFF0BE64;
inline constexpr Argb kAmber = 0xFFF0C566;
inline constexpr Argb kText = 0xFFEFE6D6;
inline constexpr Argb kTextMuted = 0xFFA79C8C;
inline constexpr Argb kTextDisabled = 0xFF6A6054;
inline constexpr Argb kHoverWash = 0x1EFFFFFF;
inline constexpr Argb kDanger = 0xFFD9622B;
inline constexpr Argb kWarning = 0xFFF19A68;
inline constexpr Argb kOk = 0xFF8FB573;
inline constexpr Argb kDivider = 0xFF3A3024;
inline constexpr Argb kPanelBorder = 0xFF785C34;
inline constexpr Argb kControlFill = 0xFF17130F;
inline constexpr Argb kPanelFill = 0xFF0E0C0A;
}  // namespace palette

// A rectangle in design units (or pixels where a call says so).
struct Box {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
};

// The views' font choice.
enum class UiWeight : int { Regular = 0, Semibold = 1, Bold = 2 };

// GDI+ string alignment values.
enum class Align : int { Near = 0, Center = 1, Far = 2 };

// The icon font's glyphs the views draw.
inline constexpr wchar_t kGlyphMinimize = 0xE921;
inline constexpr wchar_t kGlyphClose = 0xE8BB;
inline constexpr wchar_t kGlyphCheck = 0xE73E;
inline constexpr wchar_t kGlyphCross = 0xE711;

// Owns one GDI+ object and deletes it with the flat call of its kind.
template <typename T, gp::GpStatus(WINGDIPAPI* Delete)(T*)>
class Owner {
 public:
  Owner() = default;
  explicit Owner(T* handle) : handle_(handle) {}
  ~Owner() { Reset(); }
  Owner(Owner&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Owner& operator=(Owner&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  T* get() const { return handle_; }
  T** put() {
    Reset();
    return &handle_;
  }
  T* release() { return std::exchange(handle_, nullptr); }
  explicit operator bool() const { return handle_ != nullptr; }
  void Reset() {
    if (handle_ != nullptr) Delete(std::exchange(handle_, nullptr));
  }

 private:
  T* handle_ = nullptr;
};

using Path = Owner<gp::GpPath, flat::GdipDeletePath>;
using Brush = Owner<gp::GpBrush, flat::GdipDeleteBrush>;
using Pen = Owner<gp::GpPen, flat::GdipDeletePen>;
using StringFormat = Owner<gp::GpStringFormat, flat::GdipDeleteStringFormat>;
using Image = Owner<gp::GpImage, flat::GdipDisposeImage>;
using GraphicsHandle = Owner<gp::GpGraphics, flat::GdipDeleteGraphics>;

// Owns one GDI object (a bitmap, brush, region or font) and deletes it with DeleteObject.
template <typename H>
class GdiObject {
 public:
  GdiObject() = default;
  explicit GdiObject(H handle) : handle_(handle) {}
  ~GdiObject() { Reset(); }
  GdiObject(GdiObject&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  GdiObject& operator=(GdiObject&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;

  H get() const { return handle_; }
  // For a call that takes the object over once it succeeds (SetWindowRgn).
  H release() { return std::exchange(handle_, nullptr); }
  explicit operator bool() const { return handle_ != nullptr; }
  void Reset() {
    if (handle_ != nullptr) DeleteObject(std::exchange(handle_, nullptr));
  }

 private:
  H handle_ = nullptr;
};
using GdiBitmap = GdiObject<HBITMAP>;
using GdiBrush = GdiObject<HBRUSH>;
using GdiRegion = GdiObject<HRGN>;

// A memory device context compatible with another, deleted with DeleteDC.
class MemoryDc {
 public:
  explicit MemoryDc(HDC compatibleWith) : dc_(CreateCompatibleDC(compatibleWith)) {}
  ~MemoryDc() {
    if (dc_ != nullptr) DeleteDC(dc_);
  }
  MemoryDc(const MemoryDc&) = delete;
  MemoryDc& operator=(const MemoryDc&) = delete;
  HDC get() const { return dc_; }

 private:
  HDC dc_;
};

// Starts GDI+ (version 1) for the life of the object. Ending it first drops the font cache,
// whose fonts belong to this session.
class GdiplusSession {
 public:
  GdiplusSession();
  ~GdiplusSession();
  GdiplusSession(const GdiplusSession&) = delete;
  GdiplusSession& operator=(const GdiplusSession&) = delete;
  bool Started() const { return token_ != 0; }

 private:
  ULONG_PTR token_ = 0;
};
// Deletes every cached font; only for the end of a GDI+ session.
void ForgetFonts();

// A new bitmap of width x height pixels in 32-bit premultiplied ARGB, or empty.
Image CreateBitmap(int width, int height);
// A bitmap loaded from a file, or empty.
Image LoadImageFile(const std::wstring& path);
// Pixel size of an image; (0, 0) for none.
std::pair<int, int> ImageSize(gp::GpImage* image);

// A solid brush of the colour.
Brush SolidBrush(Argb color);
// A rounded rectangle path (alternate fill): four 90-degree arcs of the effective radius
// min(radius, half the shorter side), or the plain rectangle when that is 0.5 or less.
Path RoundedPath(Box r, float radius);
// A new string format: the generic typographic one with the alignments, no-wrap or wrapping
// with line limit, and ellipsis or character trimming.
StringFormat MakeFormat(Align horizontal, Align vertical, bool wrap, bool ellipsis);

// The cached font (family, size in pixels, GDI+ style), or null. A missing family falls back
// to "Segoe UI" (bold when a Semibold family was asked), then "Tahoma", then none.
gp::GpFont* GetFont(std::wstring_view family, float size, int style);
gp::GpFont* UiFont(float size, UiWeight weight);
// "Segoe Fluent Icons" when the system has its font file, else "Segoe MDL2 Assets"; decided
// once per process.
const std::wstring& IconFontName();
// Whether the font (or the family GDI+ fell back to for it) has a glyph of its own for the
// character; remembered per face and character.
bool HasGlyph(gp::GpFont* font, wchar_t c);

// One label as the painter laid it out: the text it was given, what it drew (the text, or the
// longest head of it that fits followed by an ellipsis), the box, and whether the drawn text
// fits that box as measured.
struct DrawnLabel {
  std::string text;
  std::string drawn;
  Box box;
  bool wrap = false;
  bool fits = false;
};
// Collects every label drawn on this thread while it lives; the tests' view of what a reader
// sees. One at a time per thread.
class LabelLog {
 public:
  LabelLog();
  ~LabelLog();
  LabelLog(const LabelLog&) = delete;
  LabelLog& operator=(const LabelLog&) = delete;
  const std::vector<DrawnLabel>& Labels() const { return labels_; }
  void Add(DrawnLabel label) { labels_.push_back(std::move(label)); }

 private:
  std::vector<DrawnLabel> labels_;
};

class Gfx {
 public:
  // A drawing context with the high-quality settings, or an empty one when GDI+ refuses.
  static Gfx FromHdc(HDC dc);
  static Gfx FromImage(gp::GpImage* image);

  Gfx() = default;
  Gfx(Gfx&&) noexcept = default;
  Gfx& operator=(Gfx&&) noexcept = default;
  explicit operator bool() const { return static_cast<bool>(graphics_); }
  gp::GpGraphics* Handle() const { return graphics_.get(); }
  void Release() { graphics_.Reset(); }

  // Cheaper settings for the layers composed on every paint.
  void UseSpeedMode();
  // Maps the design space onto width x height pixels (prepended to the world transform).
  void ScaleToWindow(int width, int height);
  void SetInterpolation(int mode);

  void FillAndFree(Brush brush, Path path);
  void FillBox(Box r, Argb color);
  void FillDisc(Box r, Argb color);
  void Outline(Box r, float radius, Argb color);
  // A multi-stop linear gradient over the rounded rectangle; colours and positions have the
  // same length (at least two), positions from 0 to 1.
  void FillGradient(Box r, float radius, std::initializer_list<Argb> colors,
                    std::initializer_list<float> positions, bool vertical);
  // A 2-unit glow line along the bottom edge, inset by the fraction on each side.
  void Sheen(Box r, float radius, float inset, Argb rgb);
  // An ellipse filled with a path gradient from the centre colour to the surround colour.
  void FillRadial(Box ellipse, Argb center, Argb surround, float focusScale);
  void ClipTo(Box r, float radius);
  void ResetClip();

  void DrawImage(gp::GpImage* image, Box r);
  void DrawImagePart(gp::GpImage* image, Box destination, Box sourcePixels);
  // The community mark as one vector path in the square box.
  void DrawCommunityMark(float x, float y, float size, Argb color);

  // The text in the box. With `ellipsis`, a text too long for the box is cut and ends in an
  // ellipsis this painter adds itself (GDI+ under Wine cuts without one), "..." when the font
  // has no ellipsis character.
  void DrawLabel(std::string_view utf8, Box r, gp::GpFont* font, Argb color,
                 Align horizontal = Align::Near, Align vertical = Align::Center, bool wrap = false,
                 bool ellipsis = true);
  // What DrawLabel draws with an ellipsis: the text when it fits the box (on one line, or
  // wrapped in as many lines as the box holds), else its longest head that fits with the
  // ellipsis after it.
  std::wstring FitText(const std::wstring& text, Box r, gp::GpFont* font, bool wrap);
  // Whether the text fits the box as measured with this context.
  bool Fits(const std::wstring& text, Box r, gp::GpFont* font, bool wrap);
  // One glyph of the icon font, centred both ways; the four the views use are drawn as shapes
  // when the icon font is missing or lacks them.
  void DrawGlyph(wchar_t glyph, Box r, float size, Argb color);
  // Bounding box of the text laid out from (0, 0) within maxWidth.
  Box Measure(std::string_view utf8, float maxWidth, float size, UiWeight weight, bool wrap);
  // The text with `spacing` units between characters, centred in r.
  void DrawSpaced(std::string_view utf8, Box r, float size, Argb color, UiWeight weight,
                  float spacing);
  // A small dark pill with the text: right of a rail item, else centred below the anchor.
  void DrawTooltip(Box anchor, std::string_view utf8);
  // Where DrawTooltip puts its pill for a text of the given measured width.
  static Box TooltipBox(Box anchor, float textWidth);
  // A numbered step of a guide at (x, y), `width` wide: the number in a gold ring, the title
  // beside it and the body below the title, wrapped and cut at the bottom of its box. Empty
  // texts are left out.
  void DrawStep(float x, float y, float width, std::string_view number, std::string_view title,
                std::string_view body);

 private:
  explicit Gfx(gp::GpGraphics* graphics);
  // The glyph as lines: a bar, a cross, a check mark; nothing for any other.
  void DrawGlyphShape(wchar_t glyph, Box r, float size, Argb color);
  GraphicsHandle graphics_;
};

}  // namespace morvane::gfx
