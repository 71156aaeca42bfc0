/*
 * Checks how LauncherSettings and the functions around it turn small text files into values:
 * override files beside the launcher and one-value files in the MorvaneOnline data folder. The
 * fixture supplies both folders; a test writes files, builds a LauncherSettings and compares what
 * it reports, or calls a setter and reads the file back. The renderer, intro, language, link and
 * news files are read at construction, so they must be in place first, while update.url,
 * status.url and launcher_size.txt are read at each call. The language is one value for the whole
 * process and not part of the object. The last tests cover the platform's folder and language
 * lookups.
 */
#include "startup/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/text.h"
#include "platform/ui_language.h"
#include "startup/url.h"
#include "tests/support/test_support.h"

namespace morvane::startup {
namespace {
namespace fs = std::filesystem;
using test::ReadFileText;
using test::TempDir;
using test::WriteFileText;

// A launcher folder and a local application-data folder in a fresh temporary folder; the
// process-wide language goes back to "auto" around every test.
class SettingsTest : public ::testing::Test {
 protected:
  // Makes the two outer folders only; creating MorvaneOnline and its client folder is part of what
  // the LauncherSettings constructor is tested for.
  void SetUp() override {
    SetUiLanguage("auto");
    fs::create_directories(launcherDir);
    fs::create_directories(appData);
  }
  void TearDown() override { SetUiLanguage("auto"); }

  fs::path DataFile(const char* name) const { return appData / "MorvaneOnline" / name; }
  void WriteData(const char* name, std::string_view content) const {
    WriteFileText(DataFile(name), content);
  }
  void WriteLauncher(const char* name, std::string_view content) const {
    WriteFileText(launcherDir / name, content);
  }
  // Takes the data folder below appData away as well, so nothing written by an earlier round of a
  // loop can reach the next one.
  void RemoveAllFiles() const {
    fs::remove_all(launcherDir);
    fs::remove_all(appData);
    fs::create_directories(launcherDir);
    fs::create_directories(appData);
  }

  // Has to stay ahead of the two paths: members are initialised in the order of declaration, and
  // both paths are built from this one.
  TempDir tmp;
  fs::path launcherDir = tmp / "exe";
  fs::path appData = tmp / "appdata";
};

TEST(IsAllowedUrl, HttpsAlwaysPlainHttpOnlyForLoopback) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://updates.morvane.example/update/", true},
      {"HTTPS://updates.morvane.example/update/", true},
      {"HtTpS://x", true},
      // Parsed whole, https too: a host is required, and neither white space nor user
      // information (which hides the real host behind a trusted name) passes.
      {"https://", false},
      {"https:///update/", false},
      {"https://x@evil.example/", false},
      {"https://updates.morvane.example@127.0.0.1:18310/", false},
      {"https://updates.morvane.example/up date/", false},
      {"https://updates.morvane.example/update/\t", false},
      {"https://updates.morvane.example:0/", false},
      {"https://[::1]:8443/update/", true},
      {"http://localhost:8080/update/", true},
      {"http://LOCALHOST/", true},
      {"http://127.0.0.1/update/", true},
      {"http://[::1]:8080/update/", true},
      {"HTTP://[0:0:0:0:0:0:0:1]/", true},
      {"http://192.168.1.20/update/", false},
      {"http://10.0.0.1:8080/", false},
      {"ftp://localhost/update/", false},
      {"https:/updates.morvane.example/update/", false},
      {"http:/localhost/", false},
      {"http://localhost.evil.example/", false},
      {"http://127.0.0.1.evil.example/", false},
      {"http://localhost@evil.example/", false},
      {"http://evil.example#@localhost/", false},
      {"http://localhost:99999/", false},
      {"http://[::2]/", false},
      {"http://", false},
      {"http:", false},
      {"", false},
      {" https://updates.morvane.example/", false},  // callers trim; the rule does not
      {"file:///C:/update/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAllowedUrl(c.url), c.allowed) << c.url;
  }
}

// The hosts depend on the build, so they are not written out: the test parses the two base URLs
// and works out the other addresses from them. The order of the list counts, as the first entry
// belongs to the update host and the second to the web host.
TEST(DefaultEndpoints, FixedPathsOnTheBuildsHosts) {
  const auto defaults = DefaultUpdateBaseUrls();
  ASSERT_EQ(defaults.size(), 2u);
  const auto update = ParseAbsoluteUrl(defaults[0]);
  const auto web = ParseAbsoluteUrl(defaults[1]);
  // Stops the test if either address fails to parse, because the lines below dereference both
  // results.
  ASSERT_TRUE(update && web);
  EXPECT_EQ(update->scheme, "https");
  EXPECT_EQ(update->path, "/update/");
  EXPECT_EQ(web->path, "/static_assets/client_update/");
  // The closing slash is part of the contract: the status address below is this text with a
  // relative path put straight behind it.
  EXPECT_EQ(DefaultWebUrl(), "https://" + web->host + "/");
  EXPECT_EQ(DefaultNewsUrl(), defaults[0] + "news.json");
  EXPECT_EQ(DefaultStatusUrl(), DefaultWebUrl() + "layout/ajax/check_server_status.php");
  EXPECT_TRUE(IsAllowedUrl(DefaultInviteUrl()));
}

// Each line is judged by itself and a rejected one drops out. The defaults come back only when no
// line is left, and they are not mixed with accepted ones: in the third row the http line goes and
// the https mirror stands alone. Order and repeated lines are kept, so the last row yields three
// entries, two of them equal.
TEST_F(SettingsTest, UpdateBaseUrlsFromUpdateUrlFile) {
  const std::vector<std::string> defaults = DefaultUpdateBaseUrls();
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no update.url
    std::vector<std::string> expected;
  } cases[] = {
      {"absent", std::nullopt, defaults},
      {"empty", "", defaults},
      {"plain http elsewhere, then https",
       "http://updates.corp.example/update/\nhttps://mirror.example/update/\n",
       {"https://mirror.example/update/"}},
      {"every line rejected", "http://10.0.0.1/u/\nftp://localhost/u/\n\n   \n", defaults},
      {"bom, trimming, mixed line ends, duplicates, loopback",
       "\xEF\xBB\xBF  https://a.example/u/ \r\nhttps://a.example/u/\r\n\rhttp://127.0.0.1:8000/u/",
       {"https://a.example/u/", "https://a.example/u/", "http://127.0.0.1:8000/u/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(launcherDir / "update.url");
    if (c.file) {
      WriteLauncher("update.url", *c.file);
    }
    EXPECT_EQ(GetUpdateBaseUrls(launcherDir), c.expected);
  }

  // Unreadable counts as absent.
  fs::remove(launcherDir / "update.url");
  // A folder under the file's name cannot be read as a file, whoever runs the test; taking away
  // permissions would not stop root.
  fs::create_directory(launcherDir / "update.url");
  EXPECT_EQ(GetUpdateBaseUrls(launcherDir), defaults);
  // The folder must go before a file can be written under the same name.
  fs::remove(launcherDir / "update.url");

  // Read afresh on every call.
  WriteLauncher("update.url", "https://first.example/u/");
  EXPECT_EQ(GetUpdateBaseUrls(launcherDir), std::vector<std::string>{"https://first.example/u/"});
  WriteLauncher("update.url", "https://second.example/u/");
  EXPECT_EQ(GetUpdateBaseUrls(launcherDir), std::vector<std::string>{"https://second.example/u/"});
}

// After decoding and trimming, the text has to match letter for letter. Anything but "dx" means
// OpenGL, anything but "off" leaves the intro on, and a language other than "es" or "en" becomes
// "auto". The UTF-16 rows pass their length because the zero bytes would otherwise end the string
// early: 8 bytes are the byte order mark, d, x and a carriage return at two bytes each.
TEST_F(SettingsTest, OneValueSettingsFilesAreTrimmedAndComparedExactly) {
  struct Case {
    const char* file;
    std::optional<std::string> content;  // nothing: no file
    const char* expected;                // "dx"/"gl", "on"/"off", or the language
  } cases[] = {
      {"renderer.txt", "dx\r\n", "dx"},
      {"renderer.txt", "DX", "gl"},
      {"renderer.txt", "gl", "gl"},
      {"renderer.txt", std::nullopt, "gl"},
      {"renderer.txt", "\xEF\xBB\xBF dx \t", "dx"},
      {"renderer.txt",
       std::string("\xFF\xFE"
                   "d\0x\0\r\0\n\0",
                   8),
       "dx"},                                                    // UTF-16 LE
      {"renderer.txt", std::string("\xFE\xFF\0d\0x", 6), "dx"},  // UTF-16 BE
      {"renderer.txt", "d x", "gl"},
      {"intro.txt", "off\n", "off"},
      {"intro.txt", "Off", "on"},
      {"intro.txt", "", "on"},
      {"intro.txt", std::nullopt, "on"},
      {"intro.txt", "\xC2\xA0off\xE3\x80\x80", "off"},  // Unicode white space trimmed too
      {"language.txt", "es", "es"},
      {"language.txt", "en\r\n", "en"},
      {"language.txt", "auto", "auto"},
      {"language.txt", "fr", "auto"},
      {"language.txt", "ES", "auto"},
      {"language.txt", std::nullopt, "auto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " = " + c.content.value_or("(absent)"));
    RemoveAllFiles();
    SetUiLanguage("es");  // the load must not inherit an earlier value
    if (c.content) {
      WriteData(c.file, *c.content);
    }
    // Construction also sets the process-wide language, which is why the last branch asks
    // UiLanguage() and not this object.
    const LauncherSettings s(launcherDir, appData);
    const std::string file = c.file;
    if (file == "renderer.txt") {
      EXPECT_EQ(s.UseDirectX() ? "dx" : "gl", std::string(c.expected));
    } else if (file == "intro.txt") {
      EXPECT_EQ(s.IntroSetting(), c.expected);
    } else {
      EXPECT_EQ(UiLanguage(), c.expected);
    }
  }
}

TEST_F(SettingsTest, IsSpanishFollowsTheLanguageSetting) {
  SetUiLanguage("es");
  EXPECT_TRUE(IsSpanish());
  SetUiLanguage("en");
  EXPECT_FALSE(IsSpanish());
  SetUiLanguage("auto");
  // With "auto" the answer depends on the machine, so it is compared with the system lookup and
  // not with a fixed value.
  EXPECT_EQ(IsSpanish(), SystemLanguageIsSpanish());
  EXPECT_EQ(SystemLanguageIsSpanish(), platform::SystemUiLanguageIsSpanish());
  // An unknown code is not stored: it replaces the earlier setting with "auto".
  SetUiLanguage("fr");
  EXPECT_EQ(UiLanguage(), "auto");
}

TEST_F(SettingsTest, FoldersAndDerivedPaths) {
  const LauncherSettings s(launcherDir, appData);
  const fs::path data = appData / "MorvaneOnline";
  EXPECT_EQ(s.launcherDir, launcherDir);
  EXPECT_EQ(s.dataDir, data);
  EXPECT_EQ(s.clientDir, data / "client");
  EXPECT_EQ(s.installDir, data / "launcher");
  EXPECT_EQ(s.glExePath, data / "client" / "Morvane.exe");
  EXPECT_EQ(s.dxExePath, data / "client" / "Morvane_DX.exe");
  EXPECT_EQ(s.manifestPath, data / "manifest.bin");
  EXPECT_EQ(s.signaturePath, data / "manifest.sig");
  EXPECT_TRUE(fs::is_directory(s.dataDir));
  EXPECT_TRUE(fs::is_directory(s.clientDir));
  EXPECT_FALSE(fs::exists(s.installDir));  // made by the start-up relocation, not here
  EXPECT_EQ(s.webUrl, DefaultWebUrl());
  EXPECT_EQ(s.discordUrl, DefaultInviteUrl());
  EXPECT_EQ(s.newsUrl, DefaultNewsUrl());
  EXPECT_EQ(s.ReadStatusUrl(), DefaultStatusUrl());

  EXPECT_FALSE(s.DxClientPresent());
  const LauncherSettings again(launcherDir, appData);  // folders exist now: no failure
  EXPECT_FALSE(again.DxClientPresent());
  // Two bytes are enough, since the test for the client looks at the file's presence and not at
  // its content. The answer is taken at construction, so a new object is needed to see it.
  WriteFileText(s.dxExePath, "MZ");
  EXPECT_TRUE(LauncherSettings(launcherDir, appData).DxClientPresent());
}

// DxClientPresent gives the answer remembered from construction, and RefreshDxClientPresent looks
// at the disk again, remembers the result and returns it. Code that has just put the client in
// place must therefore refresh before it asks.
TEST_F(SettingsTest, DxClientPresentIsTestedAgainOnRequest) {
  LauncherSettings s(launcherDir, appData);
  EXPECT_FALSE(s.DxClientPresent());
  WriteFileText(s.dxExePath, "MZ");
  EXPECT_FALSE(s.DxClientPresent());
  EXPECT_TRUE(s.RefreshDxClientPresent());
  EXPECT_TRUE(s.DxClientPresent());
}

// Only a regular file counts as the DirectX client; Play then starts the client the renderer
// setting and that answer choose.
TEST_F(SettingsTest, TheDirectXClientIsPresentOnlyAsARegularFile) {
  // The column present depends on the disk alone, while playsDx needs both the file and the "dx"
  // setting: in the third row the file is there, yet PlayExePath is the OpenGL client.
  struct Case {
    const char* name;
    const char* renderer;
    bool dxFile;
    bool dxFolder;
    bool present;
    bool playsDx;
  };
  const Case cases[] = {
      {"nothing", "dx", false, false, false, false},
      {"a file", "dx", true, false, true, true},
      {"a file, OpenGL chosen", "gl", true, false, true, false},
      {"a folder of that name", "dx", false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path data = appData / "MorvaneOnline";
    // Without this the file made for the third row would still be there in the fourth, where a
    // folder of the same name has to be created.
    fs::remove_all(data);
    fs::create_directories(data / "client");
    WriteData("renderer.txt", c.renderer);
    const fs::path dx = data / "client" / "Morvane_DX.exe";
    if (c.dxFile) {
      WriteFileText(dx, "MZ");
    }
    if (c.dxFolder) {
      // Creates the folder with a child in it. It exists under the right name, so a check for bare
      // existence would wrongly report the client as present.
      fs::create_directories(dx / "inside");
    }
    LauncherSettings s(launcherDir, appData);
    EXPECT_EQ(s.DxClientPresent(), c.present);
    EXPECT_EQ(s.RefreshDxClientPresent(), c.present);
    EXPECT_EQ(s.PlayExePath(), c.playsDx ? s.dxExePath : s.glExePath);
  }
}

// A folder that ends in a separator is joined without a second one, and launcherDir loses
// its trailing separators except at a root.
TEST_F(SettingsTest, TrailingSeparators) {
  std::vector<fs::path::string_type> endings = {fs::path("/").native(), fs::path("//").native()};
  if (test::kWindows) {
    endings.push_back(fs::path("\\").native());
    endings.push_back(fs::path("\\/").native());
  }
  WriteLauncher("links.cfg", "https://web.example/");
  for (const auto& end : endings) {
    // Joined as text, because operator/ with a right side such as "/" would drop the folder and
    // start again from the root.
    const fs::path withEnd(launcherDir.native() + end);
    const fs::path appWithEnd(appData.native() + end);
    const LauncherSettings s(withEnd, appWithEnd);
    // Compared as native text: path equality goes element by element and would hide a doubled
    // separator, or a slash in place of a backslash on Windows.
    EXPECT_EQ(s.launcherDir.native(), launcherDir.native());
    // Normalised on both sides, so the data folder, unlike launcherDir, may still carry the
    // separators it was given.
    EXPECT_EQ(s.dataDir.lexically_normal(), (appData / "MorvaneOnline").lexically_normal());
    // Proves that links.cfg is still found when the launcher folder arrives with extra separators.
    EXPECT_EQ(s.webUrl, "https://web.example/");
  }
  const fs::path dataEndingInSlash = test::kWindows ? "C:\\data/" : "/data/";
  EXPECT_EQ((dataEndingInSlash / "x").native(),
            fs::path(dataEndingInSlash.native() + fs::path("x").native()).native());
  if (test::kWindows) {
    EXPECT_EQ((fs::path("C:\\data\\") / "x").native(), fs::path("C:\\data\\x").native());
    EXPECT_EQ((fs::path("C:\\data") / "x").native(), fs::path("C:\\data\\x").native());
  }

  struct Case {
    const char* in;
    const char* out;
  };
  // A root keeps its separator, because "C:" without it means the current folder of that drive.
  // All trailing separators go, not just the last: "C:\\Games/\\" becomes "C:\\Games". On Linux a
  // backslash is an ordinary character in a name, so "/opt/morvane\\" stays as it is.
  const std::vector<Case> cases =
      test::kWindows ? std::vector<Case>{{"C:\\", "C:\\"},
                                         {"C:/", "C:/"},
                                         {"C:\\Games\\", "C:\\Games"},
                                         {"C:\\Games/\\", "C:\\Games"},
                                         {"C:\\Games", "C:\\Games"},
                                         {"\\\\server\\share\\dir\\", "\\\\server\\share\\dir"}}
                     : std::vector<Case>{{"/", "/"},
                                         {"/opt/morvane/", "/opt/morvane"},
                                         {"/opt/morvane//", "/opt/morvane"},
                                         {"/opt/morvane\\", "/opt/morvane\\"}};  // a name char
  for (const auto& c : cases) {
    EXPECT_EQ(WithoutTrailingSeparators(c.in).native(), fs::path(c.out).native()) << c.in;
  }

  // An executable at the root of a drive: its folder must stay the root, not become "C:".
  const fs::path rootExe = test::kWindows ? "C:\\MorvaneLauncher.exe" : "/MorvaneLauncher";
  const fs::path root = test::kWindows ? "C:\\" : "/";
  EXPECT_EQ(LauncherDirOf(rootExe).native(), root.native());
  EXPECT_EQ((LauncherDirOf(rootExe) / "update.url").native(), (root / "update.url").native());
  // No executable path gives an empty folder, not "." or a root; MissingFoldersFallBack shows what
  // the settings make of that.
  EXPECT_TRUE(LauncherDirOf("").empty());
}

// The first line is the web address, the second the invite, and later lines are ignored. A blank
// line keeps its default but also its place: with "   " first and the invite second, only the
// invite changes. This is unlike update.url, where blank lines simply drop out.
TEST_F(SettingsTest, LinksFileLinesOverrideOnlyWhenNonEmpty) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    bool webChanged;
    bool inviteChanged;
  } cases[] = {
      {"absent", std::nullopt, false, false},
      {"empty first line", "\nhttps://chat.example/invite", false, true},
      {"blank first line", "   \r\nhttps://chat.example/invite\r\n", false, true},
      {"first line only", "https://web.example/\n", true, false},
      {"both and more", " https://web.example/ \r\n https://chat.example/invite \nignored\n", true,
       true},
      {"nothing but line breaks", "\n\n\n", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveAllFiles();
    if (c.file) {
      WriteLauncher("links.cfg", *c.file);
    }
    const LauncherSettings s(launcherDir, appData);
    EXPECT_EQ(s.webUrl, c.webChanged ? "https://web.example/" : DefaultWebUrl());
    EXPECT_EQ(s.discordUrl, c.inviteChanged ? "https://chat.example/invite" : DefaultInviteUrl());
  }

  // No URL rule here: opening a link checks it later.
  RemoveAllFiles();
  // Neither line would pass IsAllowedUrl, as the first is plain http to a host that is not
  // loopback and the second no URL, yet both are taken as they stand.
  WriteLauncher("links.cfg", "http://web.example/\nnot a url");
  const LauncherSettings s(launcherDir, appData);
  EXPECT_EQ(s.webUrl, "http://web.example/");
  EXPECT_EQ(s.discordUrl, "not a url");
}

TEST_F(SettingsTest, NewsAndStatusUrlOverrides) {
  struct Case {
    const char* content;
    bool accepted;
  } cases[] = {
      {"https://news.example/feed.json\r\n", true}, {"http://localhost:8000/news.json", true},
      {"http://news.example/feed.json", false},     {"  ", false},
      {"ftp://localhost/news.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    RemoveAllFiles();
    WriteLauncher("news.url", c.content);
    WriteLauncher("status.url", c.content);
    const LauncherSettings s(launcherDir, appData);
    // The line break of the first row must not end up in the address, so the expected value is
    // trimmed as well.
    const std::string trimmed(platform::Trim(c.content));
    EXPECT_EQ(s.newsUrl, c.accepted ? trimmed : DefaultNewsUrl());
    EXPECT_EQ(s.ReadStatusUrl(), c.accepted ? trimmed : DefaultStatusUrl());
  }

  // The news default does not follow update.url; status.url is read when polling starts.
  RemoveAllFiles();
  WriteLauncher("update.url", "https://mirror.example/update/");
  const LauncherSettings s(launcherDir, appData);
  EXPECT_EQ(s.newsUrl, DefaultNewsUrl());
  EXPECT_EQ(s.ReadStatusUrl(), DefaultStatusUrl());
  WriteLauncher("status.url", "https://status.example/s.php");
  EXPECT_EQ(s.ReadStatusUrl(), "https://status.example/s.php");
  // The field stays at the default even after the call above returned the override: ReadStatusUrl
  // hands back what the file says without storing it. Code that wants the override has to call the
  // method.
  EXPECT_EQ(s.statusUrl, DefaultStatusUrl());
}

// Two of the sources are folders and cannot be read. The constructor must neither throw nor stop
// there: the unreadable ones give their defaults, and the intro, language and news values still
// come from their files.
TEST_F(SettingsTest, EachReadIsIndependent) {
  fs::create_directories(DataFile("renderer.txt"));  // unreadable: a folder
  WriteData("intro.txt", "off");
  WriteData("language.txt", "en");
  fs::create_directories(launcherDir / "links.cfg");
  WriteLauncher("news.url", "https://news.example/n.json");
  const LauncherSettings s(launcherDir, appData);
  EXPECT_FALSE(s.UseDirectX());
  EXPECT_EQ(s.IntroSetting(), "off");
  EXPECT_EQ(UiLanguage(), "en");
  EXPECT_EQ(s.webUrl, DefaultWebUrl());
  EXPECT_EQ(s.newsUrl, "https://news.example/n.json");
}

TEST_F(SettingsTest, SettersRewriteTheWholeFileWithoutBomOrLineBreak) {
  // Longer than "dx" on purpose: a setter that wrote over the start of the file without cutting it
  // would leave the rest of this text behind.
  WriteData("renderer.txt", "gl\r\n\r\nsomething longer than the new value");
  LauncherSettings s(launcherDir, appData);
  s.SetRenderer(true);
  s.SetIntro("off");
  s.SetLanguage("es");
  // Only the width is saved; the height is worked out again when the size is read.
  s.SaveLauncherSize(1234);
  EXPECT_TRUE(s.UseDirectX());
  EXPECT_EQ(s.IntroSetting(), "off");
  EXPECT_EQ(UiLanguage(), "es");
  EXPECT_EQ(ReadFileText(DataFile("renderer.txt")), "dx");
  EXPECT_EQ(ReadFileText(DataFile("intro.txt")), "off");
  EXPECT_EQ(ReadFileText(DataFile("language.txt")), "es");
  EXPECT_EQ(ReadFileText(DataFile("launcher_size.txt")), "1234");

  s.SetRenderer(false);
  s.SetIntro("on");
  s.SetLanguage("auto");
  EXPECT_EQ(ReadFileText(DataFile("renderer.txt")), "gl");
  EXPECT_EQ(ReadFileText(DataFile("intro.txt")), "on");
  EXPECT_EQ(ReadFileText(DataFile("language.txt")), "auto");
  s.SetLanguage("fr");  // not a language of the launcher: "auto"
  EXPECT_EQ(ReadFileText(DataFile("language.txt")), "auto");

  // No temporary files stay behind.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(s.dataDir)) {
    files += entry.is_regular_file() ? 1 : 0;
  }
  // The files are renderer.txt, intro.txt, language.txt and launcher_size.txt. The client folder
  // is in there too but is not a regular file, so it does not count.
  EXPECT_EQ(files, 4u);

  // A fresh process reads back what was written.
  s.SetRenderer(true);
  s.SetIntro("off");
  s.SetLanguage("en");
  // Clears what SetLanguage left in this process. Otherwise "en" below could come from memory and
  // say nothing about language.txt.
  SetUiLanguage("auto");
  const LauncherSettings next(launcherDir, appData);
  EXPECT_TRUE(next.UseDirectX());
  EXPECT_EQ(next.IntroSetting(), "off");
  EXPECT_EQ(UiLanguage(), "en");
  // 1234 x 560 / 956 = 722.8..., which rounds to 723.
  EXPECT_EQ(next.ReadLauncherSize(), (WindowSize{1234, 723}));
}

// A write that fails changes the value for this run only and leaves the old file alone.
TEST_F(SettingsTest, WriteFailuresKeepTheNewValueForThisRunOnly) {
  // Two ways to make the write fail: no folder to write into, or a folder standing where the file
  // should go.
  enum class Fault { DataDirMissing, FileIsAFolder };
  for (Fault fault : {Fault::DataDirMissing, Fault::FileIsAFolder}) {
    SCOPED_TRACE(static_cast<int>(fault));
    RemoveAllFiles();
    // Built before the fault is arranged, because the constructor makes the data folder and would
    // undo the first fault.
    LauncherSettings s(launcherDir, appData);
    const fs::path file = DataFile("intro.txt");
    if (fault == Fault::DataDirMissing) {
      fs::remove_all(s.dataDir);
    } else {
      fs::create_directory(file);
    }
    s.SetIntro("off");
    EXPECT_EQ(s.IntroSetting(), "off");
    // Also shows that SetIntro does not bring a missing data folder back: a file written into a
    // new one would be found here, and the next run would read "off".
    EXPECT_FALSE(fs::is_regular_file(file));
    // The next run starts from the defaults again.
    EXPECT_EQ(LauncherSettings(launcherDir, appData).IntroSetting(), "on");
  }
}

// Only the folder loses its write permission; intro.txt itself can still be written. Opening it in
// place would therefore succeed and turn "on" into "off", so the test holds only while a setter
// needs to create a new file in the folder before the old one is touched.
TEST_F(SettingsTest, ReadOnlyDataFolderLeavesTheFileUnchanged) {
  WriteData("intro.txt", "on");
  LauncherSettings s(launcherDir, appData);
  const auto writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  fs::permissions(s.dataDir, writable, fs::perm_options::remove);
  // Gives the owner's permissions back on every way out, the skip included; otherwise the
  // temporary folder could not be emptied afterwards. The error goes into ec because a destructor
  // must not throw.
  struct Restore {
    fs::path dir;
    ~Restore() {
      std::error_code ec;
      fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    }
  } restore{s.dataDir};
  // Root ignores permissions, and Windows ignores a folder's read-only flag: find out whether
  // this folder really refuses new files before relying on it.
  if (std::ofstream(s.dataDir / "probe")) {
    fs::remove(s.dataDir / "probe");
    GTEST_SKIP() << "this system lets the folder be written despite its permissions";
  }
  s.SetIntro("off");
  EXPECT_EQ(s.IntroSetting(), "off");
  EXPECT_EQ(ReadFileText(DataFile("intro.txt")), "on");
  EXPECT_EQ(LauncherSettings(launcherDir, appData).IntroSetting(), "on");
}

// The file holds a width, which is limited to 573 to 1912; the height is then width x 560 / 956,
// rounded. So "400" is first raised to 573 and gives 336. A sign in front is accepted, and "-800"
// is a number below the range, not a mistake. The same goes for a number too long for an int,
// which ends at the upper limit. Text that is not wholly a number gives 956 x 560.
TEST_F(SettingsTest, LauncherSizeFile) {
  struct Case {
    std::optional<std::string> content;
    int width;
    int height;
  } cases[] = {
      {std::nullopt, 956, 560},
      {"956", 956, 560},
      {"400", 573, 336},  // 335.65... rounds up
      {"5000", 1912, 1120},
      {"not a number", 956, 560},
      {"", 956, 560},
      {"\xEF\xBB\xBF 1000 \r\n", 1000, 586},
      {"+800", 800, 469},
      {"-800", 573, 336},
      {"99999999999999999999", 1912, 1120},
      {"12px", 956, 560},
      {"1.5e3", 956, 560},
      {"0x400", 956, 560},
      {"+", 956, 560},
      {"- 5", 956, 560},
      {"1 000", 956, 560},
      {"573", 573, 336},
      {"1912", 1912, 1120},
      // width x 560 / 956 = width x 140 / 239 is a whole number exactly at the multiples of
      // 239, so no width in range falls on a half and halves-to-even never decides; these
      // check that the rounding is exact there.
      {"717", 717, 420},
      {"1195", 1195, 700},
      {"1673", 1673, 980},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.value_or("(absent)"));
    fs::remove(DataFile("launcher_size.txt"));
    // Built before the file is written, so the result shows that ReadLauncherSize goes to the disk
    // when called.
    const LauncherSettings s(launcherDir, appData);
    if (c.content) {
      WriteData("launcher_size.txt", *c.content);
    }
    EXPECT_EQ(s.ReadLauncherSize(), (WindowSize{c.width, c.height}));
  }
}

// With no local application-data folder the data folder is "MorvaneOnline" in the working
// folder; with no launcher folder no override file is read from the working folder.
TEST_F(SettingsTest, MissingFoldersFallBack) {
  const fs::path work = tmp / "work";
  fs::create_directories(work);
  // Bait: an empty launcher folder joined with "links.cfg" is a relative path, which would find
  // this file in the working folder. The update.url below does the same for GetUpdateBaseUrls.
  WriteFileText(work / "links.cfg", "https://from-working-folder.example/");
  WriteFileText(work / "update.url", "https://from-working-folder.example/u/");
  const fs::path saved = fs::current_path();
  fs::current_path(work);
  {
    // The braces matter: with round brackets this line would declare a function named s instead of
    // an object.
    const LauncherSettings s{fs::path(), fs::path()};
    EXPECT_TRUE(fs::is_directory(work / "MorvaneOnline" / "client"));
    // A relative data folder would move along with any later change of the working folder.
    EXPECT_TRUE(s.dataDir.is_absolute());
    // Asks the file system whether both are the same folder, so a temporary folder reached through
    // a link still matches where the text would differ.
    EXPECT_TRUE(fs::equivalent(s.dataDir, work / "MorvaneOnline"));
    EXPECT_EQ(s.webUrl, DefaultWebUrl());
    EXPECT_EQ(GetUpdateBaseUrls(fs::path()), DefaultUpdateBaseUrls());
  }
  // The working folder belongs to the whole process, so later tests would inherit it, and Windows
  // does not delete a folder that is some process's working folder.
  fs::current_path(saved);
}

TEST(PlatformFolders, ExecutableAndLocalAppData) {
  const fs::path exe = platform::ExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(exe.is_absolute());
  EXPECT_TRUE(fs::is_regular_file(exe));
  // The stem leaves out ".exe", so one name serves both systems. Renaming the test program means
  // changing it here.
  EXPECT_EQ(exe.stem(), "startup_tests");
  EXPECT_EQ(LauncherDirOf(exe), exe.parent_path());

  const fs::path appData = platform::LocalAppDataDir();
  // Outside Windows an empty path is a valid answer, for example when neither XDG_DATA_HOME nor
  // HOME is set; a relative one is not.
  EXPECT_TRUE(appData.empty() || appData.is_absolute()) << appData;
  if (test::kWindows) {
    EXPECT_FALSE(appData.empty());
  }
}

#ifndef _WIN32
// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
 public:
  // The old value is saved only the first time a name comes up, so a second Set of the same name
  // cannot replace it with a test's own value. A null value removes the variable, which is not the
  // same as setting it to "".
  void Set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      // Copied at once, since the text getenv points to may change with the next setenv. An empty
      // optional records that the variable did not exist.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Variables that did not exist before are removed again, not left behind as empty ones.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// XDG_DATA_HOME is used when it holds an absolute path, otherwise HOME with .local/share added.
// HOME has to be absolute too: "relative" gives an empty path, the same as no HOME at all.
TEST(PlatformFolders, LinuxDataHome) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/data/xdg", "/home/p", "/data/xdg"},
      {nullptr, "/home/p", "/home/p/.local/share"},
      {"", "/home/p", "/home/p/.local/share"},
      {"relative/xdg", "/home/p", "/home/p/.local/share"},  // relative values are ignored
      {nullptr, nullptr, ""},
      {nullptr, "relative", ""},
  };
  for (const auto& c : cases) {
    // Made inside the loop, so the variables of one row are back at their old values before the
    // next row sets its own.
    ScopedEnv env;
    env.Set("XDG_DATA_HOME", c.xdg);
    env.Set("HOME", c.home);
    EXPECT_EQ(platform::LocalAppDataDir(), fs::path(c.expected))
        << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

// LC_ALL comes before LC_MESSAGES and LANG, and the first one that is not empty settles the
// matter, even if its language is neither Spanish nor English: fr_FR.UTF-8 in LC_ALL gives 0
// although LANG says es_ES. Only the language part is compared, without regard to case, so
// ES_ar.utf8@euro counts as Spanish.
TEST(PlatformUiLanguage, LinuxLocaleVariables) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    unsigned expected;
  } cases[] = {
      {nullptr, nullptr, "es_ES.UTF-8", platform::kPrimaryLanguageSpanish},
      {nullptr, nullptr, "es_MX", platform::kPrimaryLanguageSpanish},
      {nullptr, nullptr, "es", platform::kPrimaryLanguageSpanish},
      {nullptr, nullptr, "ES_ar.utf8@euro", platform::kPrimaryLanguageSpanish},
      {nullptr, nullptr, "en_US.UTF-8", platform::kPrimaryLanguageEnglish},
      {nullptr, nullptr, "est_EE", 0},  // Estonian: only the letters match
      {nullptr, nullptr, "C", 0},
      {nullptr, nullptr, nullptr, 0},
      {nullptr, "es_ES.UTF-8", "en_US.UTF-8", platform::kPrimaryLanguageSpanish},
      {"en_GB.UTF-8", "es_ES.UTF-8", "es_ES.UTF-8", platform::kPrimaryLanguageEnglish},
      {"", "", "es_CL.UTF-8", platform::kPrimaryLanguageSpanish},  // empty counts as unset
      {"fr_FR.UTF-8", nullptr, "es_ES.UTF-8", 0},                  // the first set one wins
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.Set("LC_ALL", c.lcAll);
    env.Set("LC_MESSAGES", c.lcMessages);
    env.Set("LANG", c.lang);
    EXPECT_EQ(platform::UserUiPrimaryLanguage(), c.expected)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}
#endif

}  // namespace
}  // namespace morvane::startup
