// The pictures built into MorvaneLauncher.exe. The launcher asks for each by its lower-case
// file name while the resource compiler stores the names upper-cased, so every lookup here uses
// the name exactly as the launcher writes it. The sizes are read from the files' own headers:
// the window lays each picture out at a fixed size, and the splash needs the logo's alpha.
// The application manifest is read back the way the system reads it, as an activation context.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace morvane::startup {
namespace {

enum class Kind { Png, Jpeg, Ico };

struct Asset {
  const wchar_t* name;
  Kind kind;
  std::uint32_t width;
  std::uint32_t height;
  bool alpha;  // PNG only: RGBA pixels
};

constexpr Asset kAssets[] = {
    {L"launcher_bg.png", Kind::Png, 1912, 1081, false},
    {L"logo.png", Kind::Png, 1600, 521, true},
    {L"splash_logo.png", Kind::Png, 1400, 456, true},
    {L"shortcut.ico", Kind::Ico, 0, 0, false},
    {L"news_1.jpg", Kind::Jpeg, 460, 316, false},
    {L"news_2.jpg", Kind::Jpeg, 460, 316, false},
    {L"news_3.jpg", Kind::Jpeg, 460, 316, false},
    {L"ic_home.png", Kind::Png, 64, 64, true},
    {L"ic_news.png", Kind::Png, 64, 64, true},
    {L"ic_wiki.png", Kind::Png, 64, 64, true},
    {L"ic_website.png", Kind::Png, 64, 64, true},
    {L"ic_options.png", Kind::Png, 64, 64, true},
    {L"ic_instagram.png", Kind::Png, 64, 64, true},
    {L"ic_facebook.png", Kind::Png, 64, 64, true},
    {L"ic_tiktok.png", Kind::Png, 64, 64, true},
};

std::uint32_t Be32(std::span<const std::byte> d, std::size_t at) {
  return (std::to_integer<std::uint32_t>(d[at]) << 24) |
         (std::to_integer<std::uint32_t>(d[at + 1]) << 16) |
         (std::to_integer<std::uint32_t>(d[at + 2]) << 8) |
         std::to_integer<std::uint32_t>(d[at + 3]);
}

std::uint32_t Be16(std::span<const std::byte> d, std::size_t at) {
  return (std::to_integer<std::uint32_t>(d[at]) << 8) | std::to_integer<std::uint32_t>(d[at + 1]);
}

std::uint32_t Le16(std::span<const std::byte> d, std::size_t at) {
  return std::to_integer<std::uint32_t>(d[at]) | (std::to_integer<std::uint32_t>(d[at + 1]) << 8);
}

struct PngHeader {
  std::uint32_t width;
  std::uint32_t height;
  bool alpha;
};

std::optional<PngHeader> ReadPng(std::span<const std::byte> d) {
  constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (d.size() < 33) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < sizeof kSignature; ++i) {
    if (std::to_integer<unsigned char>(d[i]) != kSignature[i]) {
      return std::nullopt;
    }
  }
  if (Be32(d, 12) != 0x49484452) {  // the first chunk must be IHDR
    return std::nullopt;
  }
  const auto colourType = std::to_integer<unsigned>(d[25]);
  return PngHeader{Be32(d, 16), Be32(d, 20), colourType == 6};
}

// The frame size from the first start-of-frame segment.
std::optional<std::pair<std::uint32_t, std::uint32_t>> ReadJpeg(std::span<const std::byte> d) {
  if (d.size() < 4 || Be16(d, 0) != 0xFFD8) {
    return std::nullopt;
  }
  std::size_t at = 2;
  while (at + 9 <= d.size() && std::to_integer<unsigned>(d[at]) == 0xFF) {
    const auto marker = std::to_integer<unsigned>(d[at + 1]);
    const std::uint32_t length = Be16(d, at + 2);
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      return std::pair{Be16(d, at + 7), Be16(d, at + 5)};
    }
    at += 2 + length;
  }
  return std::nullopt;
}

// The square sizes listed in an icon file's directory (a stored 0 means 256).
std::vector<std::uint32_t> ReadIcoSizes(std::span<const std::byte> d) {
  std::vector<std::uint32_t> sizes;
  if (d.size() < 6 || Le16(d, 0) != 0 || Le16(d, 2) != 1) {
    return sizes;
  }
  const std::uint32_t count = Le16(d, 4);
  for (std::uint32_t i = 0; i < count && 6 + 16 * (i + 1) <= d.size(); ++i) {
    const auto w = std::to_integer<std::uint32_t>(d[6 + 16 * i]);
    const auto h = std::to_integer<std::uint32_t>(d[6 + 16 * i + 1]);
    sizes.push_back(w == h ? (w == 0 ? 256 : w) : 0);
  }
  return sizes;
}

struct ModuleCloser {
  void operator()(HMODULE m) const noexcept { FreeLibrary(m); }
};

TEST(LauncherResources, EveryBuiltInPictureIsThereAtItsSize) {
  const std::wstring exe = std::filesystem::path(MORVANE_LAUNCHER_EXE).wstring();
  const std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleCloser> module(LoadLibraryExW(
      exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  ASSERT_NE(module, nullptr) << "error " << GetLastError();

  for (const Asset& asset : kAssets) {
    SCOPED_TRACE(std::filesystem::path(asset.name).string());
    HRSRC res = FindResourceW(module.get(), asset.name, RT_RCDATA);
    ASSERT_NE(res, nullptr) << "not found";
    HGLOBAL loaded = LoadResource(module.get(), res);
    ASSERT_NE(loaded, nullptr);
    const auto* bytes = static_cast<const std::byte*>(LockResource(loaded));
    const std::span<const std::byte> data(bytes, SizeofResource(module.get(), res));
    ASSERT_FALSE(data.empty());

    switch (asset.kind) {
      case Kind::Png: {
        const auto png = ReadPng(data);
        ASSERT_TRUE(png.has_value()) << "not a PNG";
        EXPECT_EQ(png->width, asset.width);
        EXPECT_EQ(png->height, asset.height);
        if (asset.alpha) {
          EXPECT_TRUE(png->alpha) << "no alpha channel";
        }
        break;
      }
      case Kind::Jpeg: {
        const auto jpeg = ReadJpeg(data);
        ASSERT_TRUE(jpeg.has_value()) << "not a JPEG";
        EXPECT_EQ(jpeg->first, asset.width);
        EXPECT_EQ(jpeg->second, asset.height);
        break;
      }
      case Kind::Ico:
        EXPECT_EQ(ReadIcoSizes(data), (std::vector<std::uint32_t>{16, 24, 32, 48, 64, 128, 256}));
        break;
    }
  }
}

struct ActCtxCloser {
  void operator()(HANDLE h) const noexcept { ReleaseActCtx(h); }
};

// One setting of the manifest's windowsSettings, as the system answers it; empty when absent.
std::wstring ManifestSetting(HANDLE context, const wchar_t* space, const wchar_t* name) {
  wchar_t value[64] = {};
  SIZE_T written = 0;
  if (!QueryActCtxSettingsW(0, context, space, name, value, 64, &written)) {
    return {};
  }
  return value;
}

// Without the manifest Windows stretches the window as a bitmap on scaled screens, treats the
// launcher as a program of an older system and may ask to elevate it.
TEST(LauncherResources, ManifestDeclaresPerMonitorDpiTheSupportedSystemsAndNoElevation) {
  const std::wstring exe = std::filesystem::path(MORVANE_LAUNCHER_EXE).wstring();
  const std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleCloser> module(LoadLibraryExW(
      exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  ASSERT_NE(module, nullptr) << "error " << GetLastError();
  HRSRC res = FindResourceW(module.get(), CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST);
  ASSERT_NE(res, nullptr) << "no application manifest";
  HGLOBAL loaded = LoadResource(module.get(), res);
  ASSERT_NE(loaded, nullptr);
  const std::string_view text(static_cast<const char*>(LockResource(loaded)),
                              SizeofResource(module.get(), res));
  // One identifier stands for Windows 10 and Windows 11.
  EXPECT_NE(text.find(R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)"),
            std::string_view::npos);

  ACTCTXW request{};
  request.cbSize = sizeof request;
  request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  request.lpSource = exe.c_str();
  request.lpResourceName = CREATEPROCESS_MANIFEST_RESOURCE_ID;
  HANDLE made = CreateActCtxW(&request);
  ASSERT_NE(made, INVALID_HANDLE_VALUE) << "the system refuses the manifest: " << GetLastError();
  const std::unique_ptr<void, ActCtxCloser> context(made);

  EXPECT_EQ(ManifestSetting(made, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                            L"dpiAwareness"),
            L"PerMonitorV2");
  EXPECT_EQ(
      ManifestSetting(made, L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware"),
      L"true/pm");

  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level{};
  ASSERT_TRUE(QueryActCtxW(0, made, nullptr, RunlevelInformationInActivationContext, &level,
                           sizeof level, nullptr));
  EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
  EXPECT_EQ(level.UiAccess, 0u);
}

}  // namespace
}  // namespace morvane::startup
