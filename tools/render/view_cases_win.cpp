/*
 * Sets a launcher record to one of a list of named states and has shell::MainView paint it into an
 * off-screen 32-bit bitmap, whose pixels can be read in memory or saved as PNG. RenderCase drives
 * the path: it sets the language, ApplyCase clears the record and runs the case's setup function,
 * and a new MainView paints the record and receives the hit regions. The setup functions write
 * just what differs from the cleared record, so they count on ApplyCase having run first.
 * LoadPicture reads a PNG back in the same pixel layout as Canvas, so that two pictures can be
 * compared value by value.
 */
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <utility>

#include "antibot/anti_bot.h"
#include "antibot/antibot_texts.h"
#include "flow/flow_texts.h"
#include "gfx/gfx.h"
#include "launch/launch_texts.h"
#include "platform/text.h"
#include "startup/settings.h"
#include "tools/render/view_cases.h"
#include "updater/progress.h"

namespace morvane::render {
namespace {

namespace fs = std::filesystem;
using flow::Launcher;
using flow::LauncherState;
using view::Hit;
namespace wt = flow::texts;

namespace at = antibot::texts;

// Many setups start from this state; those that overwrite part of it afterwards, such as Starting,
// still keep the four passing security rows.
void SetReady(Launcher& r, bool es) {
  r.state = LauncherState::Ready;
  r.statusText = wt::kReadyToPlay.In(es);
  r.securityRowOk = {true, true, true, true};
}

// The download line exactly as an update run reports it, 2 s into a 48 MB run.
std::string DownloadLine(bool spanish) {
  std::string line;
  std::int64_t now = 0;
  constexpr std::int64_t kMb = std::int64_t{1024} * 1024;
  // The clock is the local `now`, not real time, so the speed and time figures come out the same
  // on each run. Both lambdas hold references to locals declared above, which therefore outlive
  // the reporter.
  updater::RunProgress progress([&](const std::string& text, double) { line = text; }, 48 * kMb,
                                [&] { return now; });
  progress.SetLanguage([spanish] { return spanish; });
  // The samples fall at 500, 1000, 1500 and 2000 ms with 3.25, 6.5, 9.75 and 13 MB. Each report
  // overwrites `line`, so the text returned is the last one reported.
  for (int step = 1; step <= 4; ++step) {
    now = std::int64_t{500} * step;
    progress.Sample("data/maps/quarnholt_keep.pak", std::int64_t{step} * 13 * kMb / 4);
  }
  return line;
}

void CheckingProgress(Launcher& r, bool es) {
  r.state = LauncherState::Checking;
  r.statusText = DownloadLine(es);
  // The same 13 of 48 MB that the last sample in DownloadLine reports, about 0.27, so that bar and
  // text agree.
  r.progress = 13.0 / 48.0;
}
void Ready(Launcher& r, bool es) { SetReady(r, es); }
// The reasons go in as their English texts in both languages; the language is passed to
// DetectionLines separately.
void BlockedDetails(Launcher& r, bool es) {
  r.state = LauncherState::Blocked;
  r.statusText = wt::kDisallowedSoftware.In(es);
  r.securityRowOk = {true, true, false, true};
  // Four detections: the box shows the first three.
  r.detectionLines =
      antibot::DetectionLines({{"speedgear.exe", std::string(at::kReasonSpeedHack.en)},
                               {"autoclicker.exe", std::string(at::kReasonAutoClicker.en)},
                               {"memscan64.exe", std::string(at::kReasonMemoryEditor.en)},
                               {"macrobot.exe", std::string(at::kReasonMacroRecorder.en)}},
                              es);
}
void Starting(Launcher& r, bool es) {
  // Called first because it also sets the state and the status line, which the next two lines
  // replace.
  SetReady(r, es);
  r.state = LauncherState::Starting;
  r.statusText = launch::texts::kStarting.In(es);
}
void Playing(Launcher& r, bool es) {
  SetReady(r, es);
  r.state = LauncherState::Playing;
  r.statusText = launch::texts::kPlaying.In(es);
}
void ReadyFeed(Launcher& r, bool es) {
  SetReady(r, es);
  r.newsItems = {
      {"Event", "Winter Siege begins", "", "https://www.morvane.example/news.php?id=41"},
      {"Patch", "Patch 2.1.2 notes", "", "https://www.morvane.example/news.php?id=40"},
      {"", "Maintenance on Friday", "", ""},  // no tag: the card says NEWS
  };
  r.feedVersion = "Feed v2026.12.19";
}
void ServerOnline(Launcher& r, bool es) {
  SetReady(r, es);
  r.serverState = flow::ServerState::Online;
  r.serverPlayers = 1284;
}
void ServerOffline(Launcher& r, bool es) {
  SetReady(r, es);
  r.serverState = flow::ServerState::Offline;
}
void ServerUnavailable(Launcher& r, bool es) {
  SetReady(r, es);
  r.serverState = flow::ServerState::Unavailable;
}

// The DirectX client is there or not, as an update run would have left the client folder.
void SetDirectXClient(Launcher& r, bool present) {
  std::error_code ec;
  if (present) {
    // A scratch folder may not hold the client folder yet, and _wfopen does not create folders. An
    // empty file is enough here, since what is set up is the file's presence.
    fs::create_directories(r.dxExePath.parent_path(), ec);
    std::FILE* file = _wfopen(r.dxExePath.c_str(), L"wb");
    if (file != nullptr) std::fclose(file);
  } else {
    // With the error_code form, removing a file that does not exist does not throw, so this can
    // run on a fresh folder.
    fs::remove(r.dxExePath, ec);
  }
  // Comes after the change on disk; refreshed earlier, the settings would pick up the former
  // presence.
  r.Settings().RefreshDxClientPresent();
}

void SettingsPanel(Launcher& r, bool es) {
  SetReady(r, es);
  r.feedVersion = "Feed v2026.12.19";
  r.settingsOpen = true;
}
// DirectX present and chosen, the splash off, a check running (Repair is greyed).
void SettingsDirectX(Launcher& r, bool es) {
  // The state is not set here: the Checking that ApplyCase left is the running check this case
  // needs.
  r.statusText = wt::kVerifyingSecurity.In(es);
  // The client file is put there before the DirectX renderer is chosen, so the choice is made with
  // the client present.
  SetDirectXClient(r, true);
  r.Settings().SetRenderer(true);
  r.Settings().SetIntro("off");
  r.settingsOpen = true;
}
void AvPanel(Launcher& r, bool es) {
  r.state = LauncherState::Checking;
  r.statusText = wt::kWaitingForSecurity.Format(es, {"8"});
  r.blockedFileName = "Morvane.exe";
  r.pathCopied = true;
  r.avPanelOpen = true;
}
// The copy did not reach the clipboard, no status line, and both panel flags set.
void AvPanelNotCopied(Launcher& r, bool) {
  r.state = LauncherState::Checking;
  // ApplyCase has just put the verifying text here, so an empty line has to be asked for.
  r.statusText.clear();
  r.blockedFileName = "data/shaders/terrain_blend.fx";
  r.pathCopied = false;
  r.settingsOpen = true;
  r.avPanelOpen = true;
}
// Blocked with one failing row: the strip sits under the details box.
void SecurityBlocked(Launcher& r, bool es) {
  r.state = LauncherState::Blocked;
  r.statusText = wt::kDisallowedSoftware.In(es);
  r.securityRowOk = {true, true, false, true};
  r.detectionLines = antibot::DetectionLines({{"speedgear.exe", "speed hack"}}, es);
}
// A first check still running: grey dots whatever the rows hold.
void SecurityChecking(Launcher& r, bool es) {
  r.state = LauncherState::Checking;
  r.statusText = wt::kVerifyingSecurity.In(es);
  r.securityRowOk = {false, true, false, true};
}

// Finds the class id of the PNG encoder by its MIME type. `clsid` is written on success alone; an
// empty encoder list, a failed call or no PNG entry gives GenericError.
gfx::gp::GpStatus PngEncoder(CLSID& clsid) {
  UINT count = 0;
  UINT bytes = 0;
  if (gfx::flat::GdipGetImageEncodersSize(&count, &bytes) != gfx::gp::Ok || bytes == 0) {
    return gfx::gp::GenericError;
  }
  // The size comes from GDI+ and is larger than count times the structure, because the strings
  // that MimeType and its fellows point to lie in the same buffer. The buffer must therefore live
  // until the search is over; the class id is copied out by value.
  std::vector<unsigned char> buffer(bytes);
  auto* codecs = reinterpret_cast<gfx::gp::ImageCodecInfo*>(buffer.data());
  if (gfx::flat::GdipGetImageEncoders(count, bytes, codecs) != gfx::gp::Ok) {
    return gfx::gp::GenericError;
  }
  for (UINT i = 0; i < count; ++i) {
    if (codecs[i].MimeType != nullptr && std::wstring_view(codecs[i].MimeType) == L"image/png") {
      clsid = codecs[i].Clsid;
      return gfx::gp::Ok;
    }
  }
  return gfx::gp::GenericError;
}

// The RGB format ignores the top byte of each pixel, which suits a GDI bitmap whose top byte is
// not an alpha. The ARGB format is the one LoadPicture asks for; it masks the alpha off
// afterwards.
constexpr gfx::gp::PixelFormat kFormat32bppRGB = 0x00022009;
constexpr gfx::gp::PixelFormat kFormat32bppARGB = 0x0026200A;

}  // namespace

// Each entry is name, setup, hover, focus, and a mark left out is Hit::None: "focus-play" passes
// None for the hover to reach the focus field. Several entries share a setup and differ in the
// marks alone.
const std::vector<ViewCase>& ViewCases() {
  static const std::vector<ViewCase> cases = {
      {"checking-progress", CheckingProgress},
      {"ready", Ready},
      {"blocked-details", BlockedDetails},
      {"starting", Starting},
      {"playing", Playing},
      {"ready-feed", ReadyFeed},
      {"server-online", ServerOnline},
      {"server-offline", ServerOffline},
      {"server-unavailable", ServerUnavailable},
      {"hover-play", Ready, Hit::Play},
      {"hover-security", Ready, Hit::Security},
      {"focus-play", Ready, Hit::None, Hit::Play},
      {"security", SecurityBlocked, Hit::Security},
      {"security-checking", SecurityChecking, Hit::Security},
      {"settings", SettingsPanel},
      {"settings-directx", SettingsDirectX, Hit::SetGl},
      {"settings-hover-repair", SettingsPanel, Hit::Repair},
      {"settings-focus-language", SettingsPanel, Hit::None, Hit::LangEs},
      {"av-panel", AvPanel},
      {"av-panel-not-copied", AvPanelNotCopied, Hit::AvSecurity},
  };
  return cases;
}

// The pointer refers into the static list of ViewCases, which is not changed after it is built, so
// it stays valid while the program runs. The match is exact, case included; an unknown name gives
// null.
const ViewCase* FindCase(std::string_view name) {
  for (const ViewCase& c : ViewCases()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::shared_ptr<Launcher> MakeRecord(const fs::path& root) {
  std::error_code ec;
  // The error is dropped: a folder that cannot be made is not reported from here.
  fs::create_directories(root / "launcher", ec);
  auto settings = std::make_unique<startup::LauncherSettings>(
      root / "launcher", startup::LauncherSettings::ExplicitDataDir{root / "data"});
  return Launcher::Create(std::move(settings));
}

void ApplyCase(const ViewCase& viewCase, Launcher& record, bool spanish) {
  record.settingsOpen = false;
  record.avPanelOpen = false;
  record.pathCopied = false;
  // Deletes the client file that an earlier "settings-directx" may have left, so that a case looks
  // the same whatever was drawn before it.
  SetDirectXClient(record, false);
  record.Settings().SetRenderer(false);
  record.Settings().SetIntro("on");
  {
    // The lock is held through the setup call below. std::mutex is not recursive, so a setup
    // function must not take stateLock itself.
    std::lock_guard<std::mutex> hold(record.stateLock);
    record.state = LauncherState::Checking;
    record.statusText = wt::kVerifyingSecurity.In(spanish);
    record.progress = 0;
    record.securityRowOk = {};
    record.detectionLines.clear();
    record.newsItems.clear();
    record.feedVersion.clear();
    record.serverState = flow::ServerState::Checking;
    record.serverPlayers = 0;
    record.blockedFileName.clear();
    record.staticLayerStale = true;
    // Runs after the whole reset, because the setups rely on the cleared values, for example zero
    // progress and a closed panel.
    viewCase.setup(record, spanish);
  }
  record.snapshotValid = false;
}

shell::AssetResolver FolderResolver(fs::path folder) {
  // The resolver owns its copy of the folder and looks at the disk on each call. A directory, a
  // missing file or a failed query gives the empty path.
  return [folder = std::move(folder)](std::string_view name) -> fs::path {
    std::error_code ec;
    fs::path file = folder / platform::PathFromUtf8(name);
    return fs::is_regular_file(file, ec) ? file : fs::path();
  };
}

shell::AssetResolver NoPictures() {
  return [](std::string_view) { return fs::path(); };
}

// Each step that fails returns early and leaves the later members null. `bits_` is set last, so
// Ok() is true when the context, the bitmap and the selection step have all been reached.
Canvas::Canvas(int width, int height) : width_(width), height_(height) {
  dc_ = CreateCompatibleDC(nullptr);
  if (dc_ == nullptr) return;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap_ == nullptr) return;
  previous_ = SelectObject(dc_, bitmap_);
  // The pixel memory belongs to the DIB section, so pointers from Pixels() end with the canvas.
  bits_ = static_cast<std::uint32_t*>(bits);
}

Canvas::~Canvas() {
  // The former bitmap goes back first, since GDI does not delete a bitmap that is still selected
  // into a device context.
  if (previous_ != nullptr) SelectObject(dc_, previous_);
  if (bitmap_ != nullptr) DeleteObject(bitmap_);
  if (dc_ != nullptr) DeleteDC(dc_);
}

bool SavePicture(gfx::gp::GpImage* image, const fs::path& file) {
  CLSID png{};
  if (image == nullptr || PngEncoder(png) != gfx::gp::Ok) return false;
  return gfx::flat::GdipSaveImageToFile(image, file.wstring().c_str(), &png, nullptr) ==
         gfx::gp::Ok;
}

bool Canvas::SavePng(const fs::path& file) const {
  if (bits_ == nullptr) return false;
  // GDI may batch its drawing calls; the pixels read straight from memory below are complete once
  // the batch has been flushed.
  GdiFlush();
  gfx::gp::GpBitmap* bitmap = nullptr;
  // GDI+ works on the canvas memory itself and takes no copy. Rows of 32-bit pixels need no
  // padding, so the stride is width times 4: 3600 bytes for 900 pixels.
  if (gfx::flat::GdipCreateBitmapFromScan0(width_, height_, width_ * 4, kFormat32bppRGB,
                                           reinterpret_cast<BYTE*>(bits_),
                                           &bitmap) != gfx::gp::Ok) {
    return false;
  }
  gfx::Image owner(bitmap);
  return SavePicture(bitmap, file);
}

void RenderCase(const ViewCase& viewCase, bool spanish, Launcher& record,
                const shell::AssetResolver& resolver, Canvas& canvas, view::HitRegions& regions) {
  startup::SetUiLanguage(spanish ? "es" : "en");
  ApplyCase(viewCase, record, spanish);
  // A new painter for each picture, so nothing cached while painting another case can show up in
  // this one.
  shell::MainView view(resolver);
  view.Paint(canvas.Dc(), canvas.Width(), canvas.Height(), record, {viewCase.hover, viewCase.focus},
             regions);
  // Lets the caller read canvas.Pixels() as soon as this returns.
  GdiFlush();
}

Picture LoadPicture(const fs::path& file) {
  Picture picture;
  gfx::Image image = gfx::LoadImageFile(file.wstring());
  if (!image) return picture;
  const auto [w, h] = gfx::ImageSize(image.get());
  gfx::gp::Rect rect(0, 0, w, h);
  gfx::gp::BitmapData data{};
  auto* bitmap = static_cast<gfx::gp::GpBitmap*>(image.get());
  // Until the lock succeeds the picture stays at 0 x 0 without pixels, which is how a failure
  // reaches the caller.
  if (gfx::flat::GdipBitmapLockBits(bitmap, &rect, gfx::gp::ImageLockModeRead, kFormat32bppARGB,
                                    &data) != gfx::gp::Ok) {
    return picture;
  }
  picture.width = w;
  picture.height = h;
  picture.pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) {
    // Rows are found through Stride, which may be wider than w * 4 and may be negative for a
    // bottom-up image; hence the signed offset.
    const auto* row = reinterpret_cast<const std::uint32_t*>(
        static_cast<const BYTE*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride);
    for (int x = 0; x < w; ++x) {
      // Drops the alpha byte, so that the value has the 0x00RRGGBB form.
      picture.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                     static_cast<std::size_t>(x)] = row[x] & 0x00FFFFFFu;
    }
  }
  gfx::flat::GdipBitmapUnlockBits(bitmap, &data);
  return picture;
}

}  // namespace morvane::render
