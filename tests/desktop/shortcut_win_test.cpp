// The shell link itself, read back through IShellLinkW, and the apartment rules.
#include <windows.h>
// windows.h first: the shell headers rely on its types.
#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>
#include <thread>

#include "desktop/shortcut.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

namespace morvane::desktop {
namespace {

namespace fs = std::filesystem;

// Checks the Windows desktop shortcut by making real .lnk files in a temporary folder and loading
// them again through COM. The fixture lays out a fake launcher, an icon and a desktop folder, and
// Places() hands those paths to EnsureDesktopShortcut together with a callback into the real
// CreateShortcut. ReadLink then turns a saved link into plain strings for comparison, and
// ApartmentOfThisThread shows whether CreateShortcut changed its caller's COM state.
struct LinkContents {
  bool loaded = false;
  std::wstring path, workingDir, description, arguments, icon;
  // Starts at -1, so the index 0 that a test expects cannot come from a link that was never read.
  int iconIndex = -1;
};

// Read back on a thread of its own, so the caller's apartment stays untouched.
LinkContents ReadLink(const fs::path& file) {
  LinkContents out;
  std::thread([&] {
    // A failed CoInitializeEx must not be paired with CoUninitialize, so this leaves before any
    // cleanup and out.loaded stays false.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
      return;
    }
    IShellLinkW* link = nullptr;
    IPersistFile* persist = nullptr;
    // The && chain stops at the first failure, so link is not dereferenced unless it was created,
    // and a pointer whose step was never reached is still null for the Release checks below.
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
        SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) {
      out.loaded = true;
      wchar_t buffer[MAX_PATH * 2] = {};
      link->GetPath(buffer, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
      out.path = buffer;
      // Emptied before the next getter, so one that writes nothing yields an empty string rather
      // than the previous field's text.
      buffer[0] = 0;
      link->GetWorkingDirectory(buffer, MAX_PATH * 2);
      out.workingDir = buffer;
      buffer[0] = 0;
      link->GetDescription(buffer, MAX_PATH * 2);
      out.description = buffer;
      buffer[0] = 0;
      link->GetArguments(buffer, MAX_PATH * 2);
      out.arguments = buffer;
      buffer[0] = 0;
      link->GetIconLocation(buffer, MAX_PATH * 2, &out.iconIndex);
      out.icon = buffer;
    }
    // Both interfaces are released before CoUninitialize, since COM pointers must not be used once
    // the apartment is gone.
    if (persist != nullptr) {
      persist->Release();
    }
    if (link != nullptr) {
      link->Release();
    }
    CoUninitialize();
  }).join();
  return out;
}

// The calling thread's apartment: APTTYPE_STA, APTTYPE_MTA, ... or -1 when not initialised.
int ApartmentOfThisThread() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  // Fails on a thread without an apartment only while the process has no multi-threaded one;
  // otherwise such a thread is reported as implicitly MTA. The tests therefore join each thread
  // before going on.
  if (FAILED(CoGetApartmentType(&type, &qualifier))) {
    return -1;
  }
  return static_cast<int>(type);
}

class ShellLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop = tmp / "Desktop";
    dataDir = tmp / "data";
    exe = dataDir / "launcher" / "MorvaneLauncher.exe";
    fs::create_directories(desktop);
    fs::create_directories(exe.parent_path());
    test::WriteFileText(exe, "MZ");
    icon = tmp / "assets" / "shortcut.ico";
    fs::create_directories(icon.parent_path());
    test::WriteFileText(icon, "icon");
  }
  ShortcutPlaces Places() const {
    ShortcutPlaces p;
    p.dataDir = dataDir;
    p.executable = exe;
    p.desktopDir = desktop;
    p.resolveAsset = [this](std::string_view) { return icon; };
    p.createShortcut = [](const ShortcutSpec& s) {
      return CreateShortcut(s.file, s.target, s.workingDir, s.description, s.icon, s.iconIndex);
    };
    return p;
  }

  test::TempDir tmp;
  fs::path desktop, dataDir, exe, icon;
};

TEST_F(ShellLinkTest, CreatedOnceWithTargetFolderDescriptionAndIcon) {
  EnsureDesktopShortcut(Places());
  const fs::path link = desktop / "Morvane Online.lnk";
  const LinkContents c = ReadLink(link);
  ASSERT_TRUE(c.loaded);
  EXPECT_TRUE(fs::equivalent(fs::path(c.path), exe)) << platform::WideToUtf8(c.path);
  EXPECT_TRUE(fs::equivalent(fs::path(c.workingDir), exe.parent_path()));
  EXPECT_EQ(c.description, L"Play Morvane Online");
  EXPECT_EQ(c.arguments, L"");
  // The link has to name the icon in the data folder, not the file under assets that resolveAsset
  // returned.
  EXPECT_TRUE(fs::equivalent(fs::path(c.icon), dataDir / "shortcut.ico"));
  EXPECT_EQ(c.iconIndex, 0);
  EXPECT_EQ(test::ReadFileText(dataDir / "shortcut.done"), "1");

  // Deleted by the player: not made again.
  fs::remove(link);
  EnsureDesktopShortcut(Places());
  EXPECT_FALSE(fs::exists(link));
}

TEST_F(ShellLinkTest, ExistingShortcutIsNotRepointed) {
  const fs::path link = desktop / "Morvane Online.lnk";
  const fs::path other = tmp / "other" / "Elsewhere.exe";
  fs::create_directories(other.parent_path());
  test::WriteFileText(other, "MZ");
  ASSERT_TRUE(CreateShortcut(link, other, other.parent_path(), "", fs::path(), 0));
  // The whole file is kept for comparison, so a change to any stored field would show, not just a
  // new target.
  const std::string before = test::ReadFileText(link);
  EnsureDesktopShortcut(Places());
  EXPECT_EQ(test::ReadFileText(link), before);
  EXPECT_TRUE(fs::equivalent(fs::path(ReadLink(link).path), other));
  EXPECT_TRUE(fs::exists(dataDir / "shortcut.done"));
}

TEST_F(ShellLinkTest, ApartmentOfTheCallingThreadIsLeftAsItWas) {
  // Not initialised: initialised for the call and undone afterwards.
  std::thread([&] {
    EXPECT_EQ(ApartmentOfThisThread(), -1);
    EXPECT_TRUE(CreateShortcut(desktop / "plain.lnk", exe, exe.parent_path(), "d", icon, 0));
    EXPECT_EQ(ApartmentOfThisThread(), -1);
  }).join();
  // In the multi-threaded apartment already: still made, still that apartment.
  std::thread([&] {
    // A failed ASSERT leaves just this lambda, here before CoUninitialize, which is right when
    // CoInitializeEx did not succeed.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    EXPECT_TRUE(CreateShortcut(desktop / "mta.lnk", exe, exe.parent_path(), "d", icon, 0));
    EXPECT_EQ(ApartmentOfThisThread(), static_cast<int>(APTTYPE_MTA));
    CoUninitialize();
    EXPECT_EQ(ApartmentOfThisThread(), -1);
  }).join();
  EXPECT_TRUE(ReadLink(desktop / "mta.lnk").loaded);
  EXPECT_TRUE(ReadLink(desktop / "plain.lnk").loaded);
  // Empty working folder, description and icon are simply not set.
  EXPECT_TRUE(CreateShortcut(desktop / "bare.lnk", exe, fs::path(), "", fs::path(), 0));
  const LinkContents bare = ReadLink(desktop / "bare.lnk");
  EXPECT_TRUE(bare.loaded);
  EXPECT_EQ(bare.description, L"");
  // A target that cannot be saved to: false.
  EXPECT_FALSE(
      CreateShortcut(tmp / "no such folder" / "x.lnk", exe, fs::path(), "", fs::path(), 0));
}

// Asks for the real desktop of the account running the tests, without the fixture's folders, so it
// passes only where that folder's last path part is "Desktop".
TEST(UserDesktop, IsAFolderOfThisUser) {
  const fs::path desktop = UserDesktopDir();
  EXPECT_FALSE(desktop.empty());
  EXPECT_EQ(platform::PathToUtf8(desktop.filename()), "Desktop");
}

}  // namespace
}  // namespace morvane::desktop
