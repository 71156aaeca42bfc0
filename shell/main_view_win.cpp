/*
 * Paints the launcher window into an off-screen bitmap, copies it to the window in one step, and
 * rebuilds the clickable regions to match. Parts that seldom change are cached: the scene, logo,
 * rail and card frames in a background layer, the texts above them in a static layer, and a dimmed
 * picture of the whole view while a panel is open. A paint first settles sizes and stale caches,
 * then draws static layer, dynamic layer, panel and focus ring in that order. Fields guarded by
 * the record's stateLock are copied out first and drawn after the lock is released.
 */
#include "shell/main_view_win.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "flow/launcher.h"
#include "gfx/gfx.h"
#include "platform/text.h"
#include "shell/panels_win.h"
#include "startup/settings.h"
#include "view/keyboard.h"
#include "view/view_regions.h"
#include "view/view_texts.h"

namespace morvane::shell {
namespace {

using gfx::Gfx;

// These two are values of GDI+'s InterpolationMode; DrawGlass switches between them.
constexpr int kInterpolationHighQualityBilinear = 6;
constexpr int kInterpolationHighQualityBicubic = 7;
constexpr DWORD kSrcCopy = 0x00CC0020;

// The Play button: what it draws and the region it registers.
constexpr Box kPlayBox{88, 272, 240, 42};

using gfx::GdiBitmap;
using gfx::MemoryDc;

// A pixel size used as a cache key. The default 0 x 0 matches no window size, because Paint raises
// both sides to at least 1.
struct Size {
  int w = 0;
  int h = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Copies a whole w x h bitmap into `target` through a second memory context.
void CopyBitmapInto(HDC target, HBITMAP bitmap, int w, int h) {
  // Without a bitmap the target keeps what it had, so a layer that could not be created costs a
  // missing picture and not the whole paint. The bitmap must not be selected into another context
  // at this moment, since GDI allows one at a time.
  if (bitmap == nullptr) return;
  MemoryDc source(target);
  if (source.get() == nullptr) return;
  HGDIOBJ previous = SelectObject(source.get(), bitmap);
  BitBlt(target, 0, 0, w, h, source.get(), 0, 0, kSrcCopy);
  // The context gets its first bitmap back before MemoryDc goes away, which leaves the caller's
  // bitmap free to be selected or deleted again.
  SelectObject(source.get(), previous);
}

// Upper case as the invariant culture maps it.
std::string UpperInvariant(const std::string& utf8) {
  std::wstring wide = platform::Utf8ToWide(utf8);
  // An empty string is returned here because LCMapStringEx rejects a source length of 0.
  if (wide.empty()) return utf8;
  // Room for twice the length plus 4, in case the mapped text is longer. The source length is
  // passed explicitly, so the count returned includes no terminator and is exactly the new length.
  std::wstring out(wide.size() * 2 + 4, L'\0');
  const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.c_str(),
                              static_cast<int>(wide.size()), out.data(),
                              static_cast<int>(out.size()), nullptr, nullptr, 0);
  // When the mapping fails the tag is shown as it was written.
  if (n <= 0) return utf8;
  out.resize(static_cast<std::size_t>(n));
  return platform::WideToUtf8(out);
}

// Cards are 85 high and start 91 apart, which leaves gaps of 6: they begin at 210, 301 and 392.
// The last ends at 477, inside the frame that ends at 173 + 314 = 487. Pictures, texts and regions
// all take their place from here.
Box NewsCardRect(int i) { return {618, 210.0f + 91.0f * static_cast<float>(i), 304, 85}; }

// The tag and title of news card i: the feed's item when there is one, else a built-in card.
std::pair<std::string, std::string> NewsCardText(int i, const std::vector<web::Item>& items,
                                                 bool spanish) {
  const auto index = static_cast<std::size_t>(i);
  // Decided card by card: with two feed items, cards 0 and 1 show the feed and card 2 shows the
  // built-in card 2. A feed item without a category gets the general news tag.
  if (items.size() > index) {
    const web::Item& item = items[index];
    std::string tag = item.Category.empty() ? std::string(vt::kNewsTag.In(spanish)) : item.Category;
    return {std::move(tag), item.Title};
  }
  const vt::BuiltInCard& card = vt::kBuiltInCards[index];
  return {std::string(card.tag.In(spanish)), std::string(card.title.In(spanish))};
}

// What the dynamic layer copies from the record in its one locked section.
struct DynamicCopy {
  flow::LauncherState state = flow::LauncherState::Checking;
  std::string statusText;
  flow::SecurityRows securityRowOk{};
  std::vector<std::string> detectionLines;
  double progress = 0;
  std::string feedVersion;
};

}  // namespace

// Holds the pictures, the cached layers and the state of the paint under way. The layers depend on
// each other: the static layer is drawn over the background layer, and glass is cut from the blur
// source that is made along with the background.
struct MainView::Impl {
  // The resolver is stored before the body runs, because AssetPath already needs it for both
  // pictures. Their sizes are read once here and checked for zero before anything is divided by
  // them.
  explicit Impl(AssetResolver resolver) : resolve(std::move(resolver)) {
    backgroundImage = gfx::LoadImageFile(AssetPath("launcher_bg.png"));
    const auto [bw, bh] = gfx::ImageSize(backgroundImage.get());
    backgroundSize = {bw, bh};
    logoImage = gfx::LoadImageFile(AssetPath("logo.png"));
    const auto [lw, lh] = gfx::ImageSize(logoImage.get());
    logoSize = {lw, lh};
  }
  ~Impl();

  // --- pictures ------------------------------------------------------------------------------
  AssetResolver resolve;
  gfx::Image backgroundImage;
  Size backgroundSize;
  gfx::Image logoImage;
  Size logoSize;
  std::map<std::string, gfx::Image, std::less<>> iconCache;

  // --- layers --------------------------------------------------------------------------------
  GdiBitmap backBuffer;
  // The size keys are kept apart from the bitmaps. A layer counts as current when it exists and
  // its key equals the window size, so setting a key's width to 0 is enough to have it rebuilt.
  Size backBufferSize;
  gfx::Image staticLayer;
  Size staticLayerSize;
  GdiBitmap staticLayerBitmap;
  gfx::Image backgroundLayer;
  Size backgroundLayerSize;
  // A 95 x 56 copy of the scene, stretched by DrawGlass to look blurred.
  gfx::Image blurSource;
  GdiBitmap panelSnapshot;
  // The lower edge of the blocked details in this paint, or 0 when there are none.
  // DrawBlockedDetails sets it and DrawSecurityPanel reads it.
  float detailsBottom = 0;

  // --- the paint under way (window thread) --------------------------------------------------
  view::Hit hover = view::Hit::None;
  // `hover`, `focus` and `spanish` are set at the start of a paint and read by the drawing
  // methods. Paint clears `hover` for a while when it draws the picture behind a panel.
  view::Hit focus = view::Hit::None;
  bool spanish = false;

  std::wstring AssetPath(std::string_view name) const;
  gfx::gp::GpImage* IconImage(std::string_view name);

  void Paint(HDC dc, int width, int height, flow::Launcher& window, view::HitRegions& regions);
  void EnsureStaticLayer(int w, int h, flow::Launcher& window);
  void BuildBackgroundLayer(int w, int h);
  void DrawRailAndCards(Gfx& g);
  void DrawStaticTexts(Gfx& g, flow::Launcher& window);
  void DrawDynamicLayer(Gfx& g, flow::Launcher& window, view::HitRegions& regions);
  void DrawPanel(Gfx& g, flow::Launcher& window, view::HitRegions& regions);

  void DrawGlass(Gfx& g, Box r, float radius, int alpha, gfx::Argb border);
  void DrawCardFrame(Gfx& g, Box r);
  void DrawTitleButton(Gfx& g, Box r, wchar_t glyph, view::Hit k, bool isClose,
                       view::HitRegions& regions);
  void DrawCommunityButton(Gfx& g, Box r, view::Hit k, view::HitRegions& regions);
  void DrawPlayButton(Gfx& g, const DynamicCopy& c);
  void DrawProgressBar(Gfx& g, double progress);
  float DrawStatusLine(Gfx& g, const DynamicCopy& c, view::HitRegions& regions);
  void DrawServerStatus(Gfx& g, flow::Launcher& window);
  void DrawNewsRegions(Gfx& g, view::HitRegions& regions);
  void DrawBlockedDetails(Gfx& g, const DynamicCopy& c);
  void DrawSecurityPanel(Gfx& g, Box anchor, flow::LauncherState state,
                         const flow::SecurityRows& rows);
  void DrawTooltips(Gfx& g);
  void DrawFocusMark(Gfx& g, const view::HitRegion& r);
};

// The window's tear-down order.
MainView::Impl::~Impl() {
  // Released by hand because members would otherwise go in the reverse of their declaration order.
  logoImage.Reset();
  staticLayerBitmap.Reset();
  backgroundLayer.Reset();
  backBuffer.Reset();
  panelSnapshot.Reset();
  iconCache.clear();
  backgroundImage.Reset();
  staticLayer.Reset();
  blurSource.Reset();
}

std::wstring MainView::Impl::AssetPath(std::string_view name) const {
  // With no resolver the path is empty, and the views are drawn without that picture.
  if (!resolve) return {};
  return resolve(name).wstring();
}

// The pointer belongs to the cache and stays valid until the destructor clears it: adding further
// entries to a std::map does not move existing ones. It may be null for a picture that did not
// load.
gfx::gp::GpImage* MainView::Impl::IconImage(std::string_view name) {
  auto it = iconCache.find(name);
  if (it == iconCache.end()) {
    // Stored even when nothing loads, so a missing picture is never looked for again.
    it = iconCache.emplace(std::string(name), gfx::LoadImageFile(AssetPath(name))).first;
  }
  return it->second.get();
}

// --- the pipeline ----------------------------------------------------------------------------

void MainView::Impl::Paint(HDC dc, int width, int height, flow::Launcher& window,
                           view::HitRegions& regions) {
  // A window of 0 x 0 is painted as 1 x 1, so no bitmap is requested with an empty side and a
  // width key of 0 can never match.
  const int w = std::max(1, width);
  const int h = std::max(1, height);
  window.clientWidth = w;
  window.clientHeight = h;
  spanish = startup::IsSpanish();

  MemoryDc memory(dc);
  if (memory.get() == nullptr) return;
  const HDC mem = memory.get();

  // On a new size the panel picture goes too, since it was taken at the old one. This must come
  // before StartPaint, which is told whether such a picture exists.
  if (!backBuffer || backBufferSize != Size{w, h}) {
    backBuffer.Reset();
    panelSnapshot.Reset();
    backBuffer = GdiBitmap(CreateCompatibleBitmap(dc, w, h));
    backBufferSize = {w, h};
    window.snapshotValid = false;
  }
  // The bitmap selected before is kept so that it can be put back at the end; GDI does not delete
  // a bitmap that is still selected into a context.
  HGDIOBJ previous = backBuffer ? SelectObject(mem, backBuffer.get()) : nullptr;

  const flow::Launcher::PaintStart start = window.StartPaint(static_cast<bool>(panelSnapshot));
  // Marks the static layer as outdated without touching the background layer, so new texts do not
  // cost a new scene.
  if (start.staticTextsStale) staticLayerSize.w = 0;
  EnsureStaticLayer(w, h, window);

  const bool panelOpen = start.panelOpen;
  if (start.reuseSnapshot) {
    CopyBitmapInto(mem, panelSnapshot.get(), w, h);
  } else {
    CopyBitmapInto(mem, staticLayerBitmap.get(), w, h);
    // The pointer is over the panel, not over the picture behind it: that picture shows no
    // hover and no tooltip (else the control that opened the panel stays lit in it).
    const view::Hit hovered = hover;
    if (panelOpen) hover = view::Hit::None;
    // The Gfx ends with this block, so GDI+ is done with the context before BitBlt reads from it
    // below.
    if (Gfx g = Gfx::FromHdc(mem)) {
      g.UseSpeedMode();
      g.ScaleToWindow(w, h);
      DrawDynamicLayer(g, window, regions);
      // Dims the view behind the panel by two thirds (0xAA is 170 of 255). It is part of the kept
      // picture, so reusing that picture must not dim it again.
      if (panelOpen) g.FillBox({0, 0, gfx::kDesignWidth, gfx::kDesignHeight}, 0xAA050203);
    }
    hover = hovered;
    if (panelOpen) {
      if (!panelSnapshot) panelSnapshot = GdiBitmap(CreateCompatibleBitmap(dc, w, h));
      bool kept = false;
      // The finished picture is copied for later paints, which then skip the dynamic layer while
      // the panel stays open. If the bitmap, the context or the copy fails, this paint is still
      // complete and just the reuse is lost.
      if (panelSnapshot) {
        MemoryDc target(mem);
        if (target.get() != nullptr) {
          HGDIOBJ old = SelectObject(target.get(), panelSnapshot.get());
          kept = BitBlt(target.get(), 0, 0, w, h, mem, 0, 0, kSrcCopy) != FALSE;
          SelectObject(target.get(), old);
        }
      }
      // StartPaint counted the picture as current; one that was not kept is drawn again.
      if (!kept) window.snapshotValid = false;
    }
  }

  if (panelOpen) {
    if (Gfx g = Gfx::FromHdc(mem)) {
      g.UseSpeedMode();
      g.ScaleToWindow(w, h);
      // Drops the regions that the dynamic layer has just registered, so that the controls behind
      // the panel cannot be hit.
      regions.Clear();
      DrawPanel(g, window, regions);
    }
  }

  // Last, over the panel too, and never into the frozen picture under a panel.
  if (const view::HitRegion* marked = view::FocusRegion(regions, focus)) {
    if (Gfx g = Gfx::FromHdc(mem)) {
      g.UseSpeedMode();
      g.ScaleToWindow(w, h);
      DrawFocusMark(g, *marked);
    }
  }

  // The window receives the finished frame in one copy, so the steps of drawing do not show as
  // flicker.
  BitBlt(dc, 0, 0, w, h, mem, 0, 0, kSrcCopy);
  if (previous != nullptr) SelectObject(mem, previous);
}

void MainView::Impl::EnsureStaticLayer(int w, int h, flow::Launcher& window) {
  // Most paints should stop here. The rest runs after a change of size, after texts went stale or
  // when an earlier attempt left no layer.
  if (staticLayer && staticLayerSize == Size{w, h}) return;
  if (!backgroundLayer || backgroundLayerSize != Size{w, h}) BuildBackgroundLayer(w, h);
  staticLayer.Reset();
  staticLayerBitmap.Reset();
  staticLayer = gfx::CreateBitmap(w, h);
  // The layer stays empty, so the next paint tries again.
  if (!staticLayer) return;
  staticLayerSize = {w, h};
  {
    Gfx g = Gfx::FromImage(staticLayer.get());
    if (!g) return;
    g.UseSpeedMode();
    // Drawn before the scaling is set: the background layer already has w x h pixels and is copied
    // one to one. The texts after it are placed in design units.
    if (backgroundLayer) {
      g.DrawImage(backgroundLayer.get(), {0, 0, static_cast<float>(w), static_cast<float>(h)});
    }
    g.ScaleToWindow(w, h);
    DrawStaticTexts(g, window);
  }
  HBITMAP bitmap = nullptr;
  // Paint copies this layer with BitBlt, which needs a GDI bitmap and not a GDI+ one. The new
  // handle is owned by staticLayerBitmap from here on.
  if (gfx::flat::GdipCreateHBITMAPFromBitmap(static_cast<gfx::gp::GpBitmap*>(staticLayer.get()),
                                             &bitmap, 0xFF000000) == gfx::gp::Ok) {
    staticLayerBitmap = GdiBitmap(bitmap);
  }
}

// Paints in design units and from back to front: base colour, scene, shading, logo, then rail and
// cards. It depends on the size alone for its rebuild, so what changes more often belongs in the
// static or the dynamic layer.
void MainView::Impl::BuildBackgroundLayer(int w, int h) {
  backgroundLayer.Reset();
  blurSource.Reset();
  backgroundLayer = gfx::CreateBitmap(w, h);
  if (!backgroundLayer) return;
  backgroundLayerSize = {w, h};
  Gfx g = Gfx::FromImage(backgroundLayer.get());
  if (!g) return;
  g.ScaleToWindow(w, h);

  g.FillBox({0, 0, gfx::kDesignWidth, gfx::kDesignHeight}, 0xFF0B0A0C);
  if (backgroundImage && backgroundSize.w > 0 && backgroundSize.h > 0) {
    const auto bw = static_cast<float>(backgroundSize.w);
    const auto bh = static_cast<float>(backgroundSize.h);
    // The larger ratio fills both directions and the overhang is split evenly. A picture as tall
    // as the design space but twice as wide gives max(0.5, 1) = 1 and starts half a design width
    // to the left.
    const float m = std::max(gfx::kDesignWidth / bw, gfx::kDesignHeight / bh);  // cover
    g.DrawImage(backgroundImage.get(), {(gfx::kDesignWidth - bw * m) / 2,
                                        (gfx::kDesignHeight - bh * m) / 2, bw * m, bh * m});
  }
  // The alpha of the four stops is 0x5A, 0, 0x8C and 0xF2: the scene is untouched at 0.3 and
  // nearly covered at the end.
  g.FillGradient({0, 0, gfx::kDesignWidth, gfx::kDesignHeight}, 0,
                 {0x5A08080A, 0x0008080A, 0x8C08080A, 0xF208080A}, {0.0f, 0.3f, 0.7f, 1.0f}, true);
  g.FillRadial({-239, -168, 1434, 896}, 0x0008080A, 0xAA08080A, 0.35f);

  // The blur source is taken before the logo and the rail, so glass shows only the scene.
  blurSource = gfx::CreateBitmap(95, 56);
  if (blurSource) {
    if (Gfx small = Gfx::FromImage(blurSource.get())) {
      small.DrawImage(backgroundLayer.get(), {0, 0, 95, 56});
    }
  }

  if (logoImage && logoSize.w > 0 && logoSize.h > 0) {
    // Height that keeps the logo's proportions at a width of 230: a 460 x 200 picture gives 200 *
    // 230 / 460 = 100.
    const float g0 = static_cast<float>(logoSize.h) * 230 / static_cast<float>(logoSize.w);
    g.FillGradient({52, 0, 600, gfx::kDesignHeight}, 0, {0xD708080A, 0x0008080A}, {0.0f, 1.0f},
                   false);
    g.FillRadial({45, 65, 310, g0 + 80}, 0x9608080A, 0x0008080A, 0.2f);
    g.DrawImage(logoImage.get(), {85, 105, 230, g0});
  } else {
    g.DrawLabel(vt::kTitle.In(spanish), {0, 80, gfx::kDesignWidth, 80}, UiFont(64, UiWeight::Bold),
                palette::kText, Align::Center, Align::Center);
  }
  // Has to follow the making of the blur source, because the card frames are glass.
  DrawRailAndCards(g);
}

void MainView::Impl::DrawRailAndCards(Gfx& g) {
  g.FillBox({0, 0, 52, gfx::kDesignHeight}, 0xF5070605);
  g.FillBox({52, 0, 1, gfx::kDesignHeight}, 0xFF4A3C2A);
  g.FillBox({0, 16, 52, 38}, 0x28F0B24C);  // home, always selected
  g.FillBox({0, 16, 2, 38}, palette::kGold);

  struct Icon {
    std::string_view name;
    float x;
    float y;
  };
  // Icons are 20 x 20 and sit in the middle of the hover boxes of DrawDynamicLayer. A rail box of
  // 52 x 38 at y = 55 puts its icon at x = (52 - 20) / 2 = 16 and y = 55 + 9 = 64; the 28 x 28 box
  // at x = 84 puts its icon at 88. Move both together.
  static constexpr Icon kIcons[] = {
      {"ic_home.png", 16, 25},       {"ic_news.png", 16, 64},     {"ic_wiki.png", 16, 110},
      {"ic_website.png", 16, 156},   {"ic_options.png", 16, 512}, {"ic_instagram.png", 88, 509},
      {"ic_facebook.png", 120, 509}, {"ic_tiktok.png", 152, 509},
  };
  for (const Icon& icon : kIcons) g.DrawImage(IconImage(icon.name), {icon.x, icon.y, 20, 20});

  DrawCardFrame(g, {610, 55, 320, 105});
  DrawCardFrame(g, {610, 173, 320, 314});
  for (int i = 0; i < 3; ++i) {
    const Box card = NewsCardRect(i);
    const std::string name = "news_" + std::to_string(i + 1) + ".jpg";
    g.DrawImage(IconImage(name), {card.x + 6, card.y + 3, 115, 79});
  }
}

// What is written here stays on screen until the static layer is rebuilt, so new feed items or
// another language need staticLayerSize.w set to 0 first.
void MainView::Impl::DrawStaticTexts(Gfx& g, flow::Launcher& window) {
  const bool es = spanish;
  auto label = [&](const platform::Text& t, Box r, float size, UiWeight weight, gfx::Argb color,
                   Align align = Align::Near) {
    g.DrawLabel(t.In(es), r, UiFont(size, weight), color, align);
  };
  label(vt::kTagline, {88, 189, 300, 18}, 11, UiWeight::Semibold, palette::kGold);
  label(vt::kHeroLine1, {88, 212, 420, 20}, 14, UiWeight::Regular, palette::kText);
  label(vt::kHeroLine2, {88, 233, 420, 20}, 14, UiWeight::Regular, palette::kText);
  label(vt::kServerCaption, {624, 66, 80, 16}, 11, UiWeight::Semibold, palette::kTextMuted);
  label(vt::kServerName, {624, 85, 220, 32}, 22, UiWeight::Semibold, palette::kGold);
  label(vt::kServerKind, {816, 128, 100, 20}, 13, UiWeight::Regular, palette::kTextMuted,
        Align::Far);
  label(vt::kLatestNews, {624, 184, 160, 16}, 11, UiWeight::Semibold, palette::kTextMuted);
  label(vt::kViewAll, {846, 181, 70, 22}, 12, UiWeight::Semibold, palette::kGold, Align::Far);

  std::vector<web::Item> items;
  {
    // The list is copied because the lock is not held while the cards are drawn.
    std::lock_guard<std::mutex> hold(window.stateLock);
    items = window.newsItems;
  }
  for (int i = 0; i < 3; ++i) {
    const Box card = NewsCardRect(i);
    const auto [tag, title] = NewsCardText(i, items, es);
    g.DrawLabel(UpperInvariant(tag), {card.x + 132, card.y + 8, 170, 16},
                UiFont(11, UiWeight::Semibold), palette::kGold);
    g.DrawLabel(title, {card.x + 132, card.y + 26, 170, 22}, UiFont(14, UiWeight::Semibold),
                0xFFFFFFFF);
    g.DrawLabel(vt::kReadMore.In(es), {card.x + 132, card.y + 52, 170, 18},
                UiFont(12, UiWeight::Regular), palette::kTextMuted);
  }
}

void MainView::Impl::DrawDynamicLayer(Gfx& g, flow::Launcher& window, view::HitRegions& regions) {
  DynamicCopy c;
  {
    // One locked section, so state, texts and progress belong to the same moment. It must end
    // before DrawServerStatus below, which locks the same mutex: std::mutex cannot be taken twice
    // by one thread.
    std::lock_guard<std::mutex> hold(window.stateLock);
    c.securityRowOk = window.securityRowOk;
    c.state = window.state;
    c.statusText = window.statusText;
    c.detectionLines = window.detectionLines;
    c.progress = window.progress;
    c.feedVersion = window.feedVersion;
  }
  // Regions and detailsBottom start afresh with each drawing; leftovers would make vanished
  // controls clickable or push the security strip down.
  regions.Clear();
  detailsBottom = 0;

  struct RailItem {
    view::Hit hit;
    float y;
  };
  // The wash goes over the icon, which is already part of the static layer, and the region is
  // registered whether or not the pointer is there.
  auto railItem = [&](RailItem item) {
    if (hover == item.hit) g.FillBox({0, item.y, 52, 38}, palette::kHoverWash);
    view::AddRegion(regions, item.hit, 0, item.y, 52, 38);
  };
  railItem({view::Hit::RailNews, 55});
  railItem({view::Hit::RailWiki, 101});
  railItem({view::Hit::Web, 147});
  DrawCommunityButton(g, {9, 200, 34, 34}, view::Hit::Discord, regions);
  railItem({view::Hit::Settings, 503});

  if (!c.feedVersion.empty()) {
    g.DrawLabel(c.feedVersion, {66, 12, 220, 20}, UiFont(11, UiWeight::Regular),
                palette::kTextMuted);
  }
  DrawTitleButton(g, {874, 10, 34, 30}, gfx::kGlyphMinimize, view::Hit::Min, false, regions);
  DrawTitleButton(g, {910, 10, 34, 30}, gfx::kGlyphClose, view::Hit::Close, true, regions);

  view::AddRegion(regions, view::Hit::Play, kPlayBox.x, kPlayBox.y, kPlayBox.w, kPlayBox.h);
  DrawPlayButton(g, c);
  if (c.progress > 0) DrawProgressBar(g, c.progress);
  const float statusWidth = DrawStatusLine(g, c, regions);

  for (auto [hit, x] :
       {std::pair{view::Hit::Instagram, 84.0f}, std::pair{view::Hit::Facebook, 116.0f},
        std::pair{view::Hit::Tiktok, 148.0f}}) {
    if (hover == hit) g.FillBox({x, 505, 28, 28}, palette::kHoverWash);
    view::AddRegion(regions, hit, x, 505, 28, 28);
  }
  DrawServerStatus(g, window);
  DrawNewsRegions(g, regions);
  // Must run before the security strip, which places itself below these details.
  if (c.state == flow::LauncherState::Blocked) DrawBlockedDetails(g, c);
  if (hover == view::Hit::Security) {
    DrawSecurityPanel(g, {82, 324, statusWidth + 29, 24}, c.state, c.securityRowOk);
  }
  // Drawn last so that a tooltip lies over the rest of this layer.
  DrawTooltips(g);
}

// While a panel is open only its regions exist, over the whole-window backdrop that closes it.
// The antivirus panel wins when both flags are set.
void MainView::Impl::DrawPanel(Gfx& g, flow::Launcher& window, view::HitRegions& regions) {
  flow::LauncherState state;
  std::string feedVersion;
  {
    // Released before the panel is drawn, because DrawAvPanel takes this mutex itself.
    std::lock_guard<std::mutex> hold(window.stateLock);
    state = window.state;
    feedVersion = window.feedVersion;
  }
  const PanelPaint panel{g, regions, hover, spanish};
  if (window.avPanelOpen) {
    DrawAvPanel(panel, window);
  } else {
    DrawSettingsPanel(panel, window, state, feedVersion);
  }
}

// --- elements --------------------------------------------------------------------------------

void MainView::Impl::DrawGlass(Gfx& g, Box r, float radius, int alpha, gfx::Argb border) {
  if (blurSource) {
    // The shrunken background stretched back over the design space: a cheap soft blur.
    g.ClipTo(r, radius);
    g.SetInterpolation(kInterpolationHighQualityBilinear);
    // The whole design space is drawn but clipped to the box, so the blur lines up with the scene
    // behind it. The source leaves out half a pixel at each edge of the 95 x 56 picture.
    g.DrawImagePart(blurSource.get(), {0, 0, gfx::kDesignWidth, gfx::kDesignHeight},
                    {0.5f, 0.5f, 94, 55});
    g.SetInterpolation(kInterpolationHighQualityBicubic);
    g.ResetClip();
  }
  // Puts the alpha into the top byte: 205 becomes 0xCD171418. The value must lie within 0 to 255.
  // Without a blur source this tint alone forms the glass.
  const auto a = static_cast<gfx::Argb>(alpha);
  g.FillAndFree(gfx::SolidBrush(a * 0x1000000u + 0x171418u), gfx::RoundedPath(r, radius));
  g.Outline(r, radius, border);
}

void MainView::Impl::DrawCardFrame(Gfx& g, Box r) {
  DrawGlass(g, r, 1, 205, palette::kPanelBorder);
  DrawGoldCorners(g, r, 13);
}

void MainView::Impl::DrawTitleButton(Gfx& g, Box r, wchar_t glyph, view::Hit k, bool isClose,
                                     view::HitRegions& regions) {
  const bool hovered = hover == k;
  if (hovered) {
    g.FillAndFree(gfx::SolidBrush(isClose ? 0xFFB8893A : palette::kHoverWash),
                  gfx::RoundedPath(r, 7));
  }
  g.DrawGlyph(glyph, r, 10, hovered ? 0xFFFFFFFF : palette::kTextMuted);
  view::AddRegion(regions, k, r.x, r.y, r.w, r.h);
}

void MainView::Impl::DrawCommunityButton(Gfx& g, Box r, view::Hit k, view::HitRegions& regions) {
  gfx::Argb color = 0xEBECC884;
  if (hover == k) {
    g.FillDisc(r, 0x22FFFFFF);
    color = 0xFFFFFFFF;
  }
  // The mark is 18 wide and centred by taking off half of it: for the box at x = 9 with width 34
  // it starts at 9 + 17 - 9 = 17.
  g.DrawCommunityMark(r.x + r.w / 2 - 9, r.y + r.h / 2 - 9, 18, color);
  view::AddRegion(regions, k, r.x, r.y, r.w, r.h);
}

void MainView::Impl::DrawPlayButton(Gfx& g, const DynamicCopy& c) {
  constexpr Box b = kPlayBox;
  const bool hovered = hover == view::Hit::Play;
  const bool es = spanish;
  // The two states with an action return from their own case and react to the pointer. The three
  // busy states share the dull look below, which ignores hover. There is no default, so that a
  // compiler can point out a state that was added and not handled.
  switch (c.state) {
    case flow::LauncherState::Ready:
      g.FillGradient(b, 3,
                     {hovered ? 0xFFDCAE5Cu : 0xFFC79848u, hovered ? 0xFF936A2Au : 0xFF80591Fu},
                     {0.0f, 1.0f}, true);
      g.Outline({b.x + 0.5f, b.y + 0.5f, b.w - 1, b.h - 1}, 3, hovered ? 0xC8F0C566 : 0x8CF0C566);
      g.Sheen(b, 3, hovered ? 0.0f : 0.18f, hovered ? 0xFFE6A8 : 0xF0C566);
      g.DrawSpaced(vt::kPlay.In(es), b, 16, 0xFF1A1208, UiWeight::Bold, 4.5f);
      return;
    case flow::LauncherState::Blocked:
      DrawGlass(g, b, 3, hovered ? 210 : 180, hovered ? 0xFFD9622B : 0xC8D9622B);
      g.Sheen(b, 3, hovered ? 0.0f : 0.18f, 0xD9622B);
      g.DrawSpaced(vt::kRetry.In(es), b, 15, palette::kWarning, UiWeight::Bold, 3.5f);
      return;
    case flow::LauncherState::Checking:
    case flow::LauncherState::Starting:
    case flow::LauncherState::Playing:
      break;
  }
  DrawGlass(g, b, 3, 180, 0x32FFFFFF);
  // While checking, progress decides the word: above 0 the button says updating, otherwise
  // verifying.
  const platform::Text& label = c.state == flow::LauncherState::Starting  ? vt::kStarting
                                : c.state == flow::LauncherState::Playing ? vt::kInGame
                                : c.progress > 0                          ? vt::kUpdating
                                                                          : vt::kVerifying;
  g.DrawSpaced(label.In(es), b, 14, 0xC8EFE6D6, UiWeight::Semibold, 3);
}

void MainView::Impl::DrawProgressBar(Gfx& g, double progress) {
  g.FillAndFree(gfx::SolidBrush(0x1CFFFFFF), gfx::RoundedPath({88, 322, 240, 4}, 2));
  // Progress outside 0 to 1 is clamped, so 0.5 fills 120 units and 1.7 fills 240.
  const float filled = static_cast<float>(std::clamp(progress, 0.0, 1.0)) * 240;
  // The bar is 4 high with round ends of radius 2, which do not fit in a shorter piece. Progress
  // of 0.01 gives 2.4 units and shows the bare track.
  if (filled > 4) {
    g.FillAndFree(gfx::SolidBrush(0x28F0C566), gfx::RoundedPath({88, 320.5f, filled, 7}, 3.5f));
    g.FillGradient({88, 322, filled, 4}, 2, {0xFF80591F, palette::kAmber}, {0.0f, 1.0f}, false);
  }
}

// Returns the status width W that the security strip is anchored to.
float MainView::Impl::DrawStatusLine(Gfx& g, const DynamicCopy& c, view::HitRegions& regions) {
  const std::string text =
      c.state == flow::LauncherState::Ready     ? std::string(vt::kStatusReady.In(spanish))
      : c.state == flow::LauncherState::Blocked ? std::string(vt::kStatusBlocked.In(spanish))
                                                : c.statusText;
  // Long texts are capped at 460, and 2 units are added to shorter ones so that rounding does not
  // cut the last letter.
  const float measured = g.Measure(text, 460, 12.5f, UiWeight::Regular, false).w;
  const float w = std::min(460.0f, measured + 2);
  // Add is given left, top, right and bottom here, unlike AddRegion with its width and height. A
  // measured 200 gives w = 202 and a right edge of 313, the same as the strip's anchor: 82 + 202 +
  // 29.
  regions.Add(view::Hit::Security, 82, 324, static_cast<std::int32_t>(w + 111), 348);

  // The dot colours carry no alpha, so the same value serves for the faint halo (0x37) and the
  // solid disc (0xFF). Grey also means that the rows are not judged yet, and it gets no halo.
  constexpr std::uint32_t kGrey = 0x5A5448;
  std::uint32_t dot = kGrey;
  if (c.state != flow::LauncherState::Checking) {
    const bool allOk =
        std::all_of(c.securityRowOk.begin(), c.securityRowOk.end(), [](bool ok) { return ok; });
    dot = allOk ? 0x8FB573 : 0xD9622B;
  }
  if (dot != kGrey) g.FillDisc({87.5f, 330, 12, 12}, 0x37000000u | dot);
  g.FillDisc({90, 332.5f, 7, 7}, 0xFF000000u | dot);

  const gfx::Argb color = c.state == flow::LauncherState::Blocked ? palette::kWarning
                          : c.state == flow::LauncherState::Ready ? 0xFF9FD4AE
                                                                  : palette::kTextMuted;
  g.DrawLabel(text, {106, 326, w, 20}, UiFont(12.5f, UiWeight::Regular), color);
  return w;
}

void MainView::Impl::DrawServerStatus(Gfx& g, flow::Launcher& window) {
  flow::ServerState state;
  std::int32_t players;
  {
    std::lock_guard<std::mutex> hold(window.stateLock);
    state = window.serverState;
    players = window.serverPlayers;
  }
  std::string_view text;
  // The muted colour stays for the checking and unavailable states. Alpha is added once after the
  // switch.
  gfx::Argb color = 0xA79C8C;
  switch (state) {
    case flow::ServerState::Online:
      text = vt::kServerOnline.In(spanish);
      color = 0x96D796;
      break;
    case flow::ServerState::Offline:
      text = vt::kServerOffline.In(spanish);
      color = 0xF19A68;
      break;
    case flow::ServerState::Unavailable:
      text = vt::kServerUnavailable.In(spanish);
      break;
    case flow::ServerState::Checking:
      text = vt::kServerChecking.In(spanish);
      break;
  }
  color |= 0xFF000000u;
  const float e = g.Measure(text, 120, 12, UiWeight::Semibold, false).w;
  // Right-aligned by measuring, so that the text ends at x = 916 with its dot before it.
  g.DrawLabel(text, {916 - (e + 2), 65, e + 2, 18}, UiFont(12, UiWeight::Semibold), color);
  // With a measured width of 58 the text runs from 856 to 916 and the dot starts at 844, 12 units
  // before it.
  g.FillDisc({916 - (e + 2) - 12, 70, 7, 7}, color);
  if (state == flow::ServerState::Online) {
    g.DrawLabel(vt::kPlayersOnline.Format(spanish, {std::to_string(players)}), {624, 128, 200, 20},
                UiFont(13, UiWeight::Regular), palette::kText);
  }
}

void MainView::Impl::DrawNewsRegions(Gfx& g, view::HitRegions& regions) {
  if (hover == view::Hit::NewsAll) g.FillBox({846, 181, 70, 22}, palette::kHoverWash);
  view::AddRegion(regions, view::Hit::NewsAll, 846, 181, 70, 22);
  // Same order as the cards, so the region of card i leads to the item drawn in card i.
  constexpr view::Hit kCards[3] = {view::Hit::News0, view::Hit::News1, view::Hit::News2};
  for (int i = 0; i < 3; ++i) {
    const Box card = NewsCardRect(i);
    if (hover == kCards[i]) g.FillBox(card, 0x18FFFFFF);
    view::AddRegion(regions, kCards[i], card.x, card.y, card.w, card.h);
  }
}

void MainView::Impl::DrawBlockedDetails(Gfx& g, const DynamicCopy& c) {
  std::string text = c.statusText;
  if (!c.detectionLines.empty()) {
    // At most three detection lines are added below the status text; further ones are not shown
    // here.
    const std::size_t n = std::min<std::size_t>(3, c.detectionLines.size());
    for (std::size_t i = 0; i < n; ++i) text.append("\n").append(c.detectionLines[i]);
  }
  // The 22 units are the space above and below the text. A measured height of 40 gives h = 62 and
  // a lower edge of 418; the cap of 96 keeps that edge at 452 or less, clear of the icons at 505.
  const float h = std::min(96.0f, g.Measure(text, 428, 11.5f, UiWeight::Regular, true).h + 22);
  detailsBottom = 356 + h;
  DrawGlass(g, {88, 356, 460, h}, 3, 190, 0x6ED9622B);
  g.FillAndFree(gfx::SolidBrush(palette::kDanger), gfx::RoundedPath({88, 366, 3, h - 20}, 1.5f));
  g.DrawLabel(text, {104, 367, 430, h - 20}, UiFont(11.5f, UiWeight::Regular), palette::kText,
              Align::Near, Align::Near, true, true);
}

void MainView::Impl::DrawSecurityPanel(Gfx& g, Box anchor, flow::LauncherState state,
                                       const flow::SecurityRows& rows) {
  // Label i belongs to rows[i], so the order must stay that of SecurityRows.
  const platform::Text* labels[4] = {&vt::kRowAntiDebug, &vt::kRowIntegrityLabel,
                                     &vt::kRowAntiBotLabel, &vt::kRowMemoryLabel};
  std::array<float, 4> widths{};
  // 116 is everything but the entries: 16 before the first, 16 after the last and three gaps of
  // 28. Each entry then adds its mark (18) and its text. A change to the steps of x below needs
  // the same change here.
  float b = 116;
  for (std::size_t i = 0; i < 4; ++i) {
    widths[i] = 2 + g.Measure(labels[i]->In(spanish), 200, 11.5f, UiWeight::Regular, false).w;
    b += widths[i] + 18;
  }
  // Normally the strip starts at 324 + 24 + 6 = 354. That would cover the blocked details, which
  // begin at 356, so it moves 8 units below them when they were drawn.
  const float y = state == flow::LauncherState::Blocked && detailsBottom > 0
                      ? detailsBottom + 8
                      : anchor.y + anchor.h + 6;
  g.FillAndFree(gfx::SolidBrush(0xEB171418), gfx::RoundedPath({88, y, b, 30}, 15));
  g.Outline({88, y, b, 30}, 15, 0x1EFFFFFF);
  float x = 104;
  for (std::size_t i = 0; i < 4; ++i) {
    // During checking the values in `rows` are not shown as results; all four entries get a grey
    // dot.
    const bool checking = state == flow::LauncherState::Checking;
    if (checking) {
      g.FillDisc({x + 3, y + 12, 6, 6}, 0xFF5A5448);
    } else {
      g.DrawGlyph(rows[i] ? gfx::kGlyphCheck : gfx::kGlyphCross, {x, y, 12, 30}, 10,
                  rows[i] ? palette::kOk : palette::kDanger);
    }
    g.DrawLabel(labels[i]->In(spanish), {x + 18, y, widths[i], 30},
                UiFont(11.5f, UiWeight::Regular),
                checking || rows[i] ? 0xEBEFE6D6 : palette::kAmber);
    x += 18 + widths[i];
    if (i < 3) {
      // The line is 1 wide and starts at 13.5, which centres it in the gap of 28.
      g.FillBox({x + 13.5f, y + 9, 1, 12}, 0x28FFFFFF);
      x += 28;
    }
  }
}

void MainView::Impl::DrawTooltips(Gfx& g) {
  const bool es = spanish;
  // The boxes repeat those registered in DrawDynamicLayer and must be moved along with them. While
  // a panel is open `hover` is None here, so no tooltip gets into the picture behind it.
  switch (hover) {
    case view::Hit::Web:
      g.DrawTooltip({0, 147, 52, 38}, vt::kTipWeb.In(es));
      break;
    case view::Hit::RailNews:
      g.DrawTooltip({0, 55, 52, 38}, vt::kTipNews.In(es));
      break;
    case view::Hit::RailWiki:
      g.DrawTooltip({0, 101, 52, 38}, vt::kTipWiki.In(es));
      break;
    case view::Hit::Discord:
      g.DrawTooltip({9, 200, 34, 34}, vt::kTipCommunity.In(es));
      break;
    case view::Hit::Settings:
      g.DrawTooltip({0, 503, 52, 38}, vt::kTipSettings.In(es));
      break;
    default:
      break;
  }
}

// A two-unit gold ring just outside the item, kept inside the window for the items at its edges.
void MainView::Impl::DrawFocusMark(Gfx& g, const view::HitRegion& r) {
  // Two outlines one unit apart make the ring. For a rail item from (0, 55) to (52, 93) the first
  // runs from (0.5, 53) to (54, 95): the left side would be at -2 and is held at 0.5 to stay
  // visible.
  for (const float out : {2.0f, 3.0f}) {
    const float left = std::max(0.5f, static_cast<float>(r.left) - out);
    const float top = std::max(0.5f, static_cast<float>(r.top) - out);
    const float right = std::min(gfx::kDesignWidth - 0.5f, static_cast<float>(r.right) + out);
    const float bottom = std::min(gfx::kDesignHeight - 0.5f, static_cast<float>(r.bottom) + out);
    g.Outline({left, top, right - left, bottom - top}, 3 + out, palette::kGold);
  }
}

// --- the interface ---------------------------------------------------------------------------

MainView::MainView(AssetResolver resolveAsset)
    : impl_(std::make_unique<Impl>(std::move(resolveAsset))) {}

MainView::~MainView() = default;

void MainView::Paint(HDC dc, int width, int height, flow::Launcher& window, const ViewInput& input,
                     view::HitRegions& regions) {
  // Both must be set before the inner Paint, whose drawing methods read them from the members.
  impl_->hover = input.hoverHit;
  impl_->focus = input.focusHit;
  impl_->Paint(dc, width, height, window, regions);
}

// Frees nothing and draws nothing: the next paint finds a width that cannot match and rebuilds the
// static layer over the kept background.
void MainView::ForgetStaticLayer() { impl_->staticLayerSize.w = 0; }

}  // namespace morvane::shell
