// The launch under Wine: the real token, job, process and splash against the fake game client,
// with the shell's tray calls recorded. Tests that need windows (the splash, the game's window)
// use the display they are given and are skipped without one.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gfx/gfx.h"
#include "launch/game_launch.h"
#include "launch/intro_player_win.h"
#include "launch/intro_timeline.h"
#include "launch/launch_token.h"
#include "tests/launch/fake_client_win.h"
#include "tests/launch/launch_test_support.h"
#include "updater/av_block.h"

namespace morvane::launch {
namespace {

using namespace test_support;
using flow::LauncherState;
namespace fs = std::filesystem;
namespace flat = gfx::flat;
using Clock = std::chrono::steady_clock;

constexpr int kImageWidth = 400;
constexpr int kImageHeight = 200;

// A logo with a soft alpha edge, saved as PNG through GDI+.
void WriteSplashPng(const fs::path& path) {
  std::vector<std::uint32_t> pixels(kImageWidth * kImageHeight);
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      const std::uint32_t alpha = static_cast<std::uint32_t>(255 * x / (kImageWidth - 1));
      pixels[y * kImageWidth + x] = (alpha << 24) | 0x00C08020;
    }
  }
  Gdiplus::GpBitmap* bitmap = nullptr;
  ASSERT_EQ(flat::GdipCreateBitmapFromScan0(kImageWidth, kImageHeight, kImageWidth * 4,
                                            PixelFormat32bppARGB,
                                            reinterpret_cast<BYTE*>(pixels.data()), &bitmap),
            Gdiplus::Ok);
  const CLSID png = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
  EXPECT_EQ(flat::GdipSaveImageToFile(bitmap, path.c_str(), &png, nullptr), Gdiplus::Ok);
  flat::GdipDisposeImage(bitmap);
}

bool GameWindowVisible() {
  HWND game = FindWindowW(kGameWindowClass, nullptr);
  return game != nullptr && IsWindowVisible(game);
}

std::int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class GameLaunchTest : public LaunchFixture {
 protected:
  void SetUp() override {
    LaunchFixture::SetUp();
    gdiplus_.emplace();
    ASSERT_TRUE(gdiplus_->Started());
    splashPng = tmp / "assets" / "splash_logo.png";
    fs::create_directories(splashPng.parent_path());
    WriteSplashPng(splashPng);
    hooks.minimizeToTray = [this] { ++trayCalls; };
    hooks.restoreFromTray = [this] { ++restoreCalls; };
    hooks.resolveAsset = [this](std::string_view name) {
      return name == kSplashAsset ? splashPng : fs::path();
    };
    hooks.showErrorBox = [this](std::string_view, std::string_view) { ++errorBoxes; };
    updater::ClearLastBlockedFile();
  }
  void TearDown() override {
    LaunchFixture::TearDown();
    SetEnv(kSessionVariable, "");
    updater::ClearLastBlockedFile();
    gdiplus_.reset();
  }

  // Whether the launch token appears in any file of the data folder.
  bool TokenStoredAnywhere(const std::string& token) const {
    for (const auto& entry : fs::recursive_directory_iterator(dataDir)) {
      if (entry.is_regular_file() &&
          test::ReadFileText(entry.path()).find(token) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  std::optional<gfx::GdiplusSession> gdiplus_;
  fs::path splashPng;
  ShellHooks hooks;
  std::atomic<int> trayCalls{0};
  std::atomic<int> restoreCalls{0};
  std::atomic<int> errorBoxes{0};
};

// Play from a Ready window: the splash comes, waits for the game's window and goes; the window
// goes to the tray; the game has its token, folder and job; when it ends the window comes back
// and a plain check and a news fetch follow. A second launch has a new token.
TEST_F(GameLaunchTest, PlayRoundTripWithTheSplash) {
  if (!HaveDisplay()) {
    GTEST_SKIP() << "no DISPLAY: the splash and the game's window need an X display";
  }
  flow::Launcher& w = MakeReady();
  InstallFakeClient(w.glExePath);
  const fs::path reportPath = tmp / "first.txt";
  std::string firstToken;
  {
    FakeClientSetup setup(reportPath, 4000, 500);
    const Clock::time_point start = Clock::now();
    LaunchGame(w, hooks);
    EXPECT_EQ(w.Snapshot().state, LauncherState::Playing);
    EXPECT_EQ(w.Snapshot().statusText,
              "Playing \xE2\x80\x94 launcher in the system tray (monitoring active).");
    EXPECT_EQ(trayCalls, 1);

    std::int64_t splashSeen = -1;
    std::int64_t gameSeen = -1;
    std::int64_t splashGone = -1;
    LONG_PTR exStyle = 0;
    while (MsSince(start) < 20000) {
      HWND splash = FindWindowW(kIntroClassName, nullptr);
      if (splash != nullptr && splashSeen < 0) {
        splashSeen = MsSince(start);
        exStyle = GetWindowLongPtrW(splash, GWL_EXSTYLE);
      }
      if (gameSeen < 0 && GameWindowVisible()) {
        gameSeen = MsSince(start);
      }
      if (splashSeen >= 0 && splash == nullptr) {
        splashGone = MsSince(start);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(splashSeen, 0) << "no window of class MorvaneIntro appeared";
    EXPECT_LT(splashSeen, 5000);
    const LONG_PTR wanted = WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
    EXPECT_EQ(exStyle & wanted, wanted);
    EXPECT_EQ(exStyle & WS_EX_TRANSPARENT, 0);
    ASSERT_GE(gameSeen, 0) << "the fake client's window never showed";
    ASSERT_GE(splashGone, 0) << "the splash did not go";
    // It stays its minimum time, and the game's window for its settle time, then fades.
    EXPECT_GE(splashGone, kIntroMinimumMs + kIntroFadeOutMs);
    EXPECT_GE(splashGone, gameSeen + kSettleMsOpenGl);
    EXPECT_LT(splashGone, 10000);

    const Report report = WaitForReport(reportPath);
    firstToken = One(report, "token");
    EXPECT_TRUE(IsWellFormedLaunchToken(firstToken));
    // Only the game has it: a browser this launcher opens later inherits no token.
    EXPECT_EQ(GetEnv(kSessionVariable), "");
    EXPECT_EQ(One(report, "args"), "0");
    EXPECT_TRUE(fs::equivalent(platform::PathFromUtf8(One(report, "cwd")), w.clientDir));
    EXPECT_EQ(One(report, "in_job"), "1");

    // The game ends by itself: the watcher brings the window back and checks again.
    ASSERT_TRUE(w.WaitForBackgroundWork(std::chrono::seconds(60)));
    EXPECT_EQ(restoreCalls, 1);
    EXPECT_EQ(newsFetches, 1);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(errorBoxes, 0);
    EXPECT_EQ(w.Snapshot().state, LauncherState::Ready);
    EXPECT_FALSE(TokenStoredAnywhere(firstToken));
    // The log says where the game started, as which process, and how it ended.
    const std::string log = LogText();
    EXPECT_NE(log.find("juego iniciado: " + platform::PathToUtf8(w.glExePath) + " (pid " +
                       One(report, "pid") + ")"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("juego terminado: codigo de salida 0"), std::string::npos) << log;
  }

  // The second launch, without the splash: the window goes to the tray the same way.
  w.Settings().SetIntro("off");
  const fs::path secondPath = tmp / "second.txt";
  FakeClientSetup setup(secondPath, 1500);
  LaunchGame(w, hooks);
  EXPECT_EQ(trayCalls, 2);
  const Report second = WaitForReport(secondPath);
  EXPECT_TRUE(IsWellFormedLaunchToken(One(second, "token")));
  EXPECT_NE(One(second, "token"), firstToken);
  EXPECT_EQ(One(second, "in_job"), "1");
  EXPECT_EQ(FindWindowW(kIntroClassName, nullptr), nullptr);
  ASSERT_TRUE(w.WaitForBackgroundWork(std::chrono::seconds(60)));
  EXPECT_EQ(restoreCalls, 2);
  EXPECT_EQ(newsFetches, 2);
  EXPECT_FALSE(TokenStoredAnywhere(One(second, "token")));
}

// The game killed by the watcher because of detections: the box, then the way back.
TEST_F(GameLaunchTest, WatcherClosesTheGameOnDetections) {
  struct Detecting final : antibot::AntiBotMonitor {
    bool DebuggerAttached() override { return false; }
    std::vector<antibot::Detection> Scan() override { return {{"AutoClicker.exe", "clicker"}}; }
  };
  otherAntiBot = std::make_shared<Detecting>();
  flow::Launcher& w = MakeReady();
  w.Settings().SetIntro("off");
  InstallFakeClient(w.glExePath);
  const fs::path reportPath = tmp / "closed.txt";
  FakeClientSetup setup(reportPath, 60000);
  LaunchGame(w, hooks);
  const Report report = WaitForReport(reportPath);
  ASSERT_FALSE(report.empty());
  const DWORD pid = static_cast<DWORD>(std::stoul(One(report, "pid")));
  ASSERT_TRUE(w.WaitForBackgroundWork(std::chrono::seconds(60)));
  EXPECT_EQ(errorBoxes, 1);
  EXPECT_EQ(restoreCalls, 1);
  EXPECT_TRUE(ProcessEnds(pid, std::chrono::seconds(5)));
  EXPECT_NE(LogText().find("juego cerrado por el anti-bot: codigo de salida 1"), std::string::npos)
      << LogText();
}

// A Morvane.exe that is no program (empty, or another platform's file): both creations fail with
// the system's reason in the log, the player reads that the client could not be started, and no
// token reaches the log or the launcher's environment.
TEST_F(GameLaunchTest, FileThatIsNoProgramIsLoggedWithTheSystemsReason) {
  flow::Launcher& w = MakeReady();
  w.Settings().SetIntro("off");
  fs::create_directories(w.clientDir);
  test::WriteFileText(w.glExePath, "");
  LaunchGame(w, hooks);
  EXPECT_EQ(w.Snapshot().state, LauncherState::Blocked);
  EXPECT_EQ(w.Snapshot().statusText, "The client could not be started.");
  EXPECT_EQ(trayCalls, 0);
  const std::string log = LogText();
  const std::string shown = platform::PathToUtf8(w.glExePath);
  const std::size_t hardened =
      log.find("no se pudo iniciar " + shown + " con la proteccion de inicio: ");
  const std::size_t plain = log.find("no se pudo iniciar " + shown + ": ");
  EXPECT_NE(hardened, std::string::npos) << log;
  ASSERT_NE(plain, std::string::npos) << log;
  // The reason is the system's own text and code, not an empty one.
  const std::string reason = log.substr(plain, log.find('\r', plain) - plain);
  EXPECT_GT(reason.size(), ("no se pudo iniciar " + shown + ": ").size() + 4) << reason;
  EXPECT_EQ(reason.back(), ')') << reason;
  EXPECT_EQ(log.find("juego iniciado"), std::string::npos);
  EXPECT_EQ(GetEnv(kSessionVariable), "");
}

// The executable vanished between the verification and the launch.
TEST_F(GameLaunchTest, VanishedExecutableGivesTheAntivirusPath) {
  flow::Launcher& w = MakeReady();
  LaunchGame(w, hooks);
  EXPECT_EQ(w.Snapshot().state, LauncherState::Blocked);
  EXPECT_EQ(w.Snapshot().statusText,
            "Windows Defender blocked Morvane.exe \xC2\xB7 follow the steps on screen");
  EXPECT_TRUE(w.avPanelOpen.load());
  EXPECT_EQ(copied, (std::vector<std::string>{platform::PathToUtf8(w.dataDir)}));
  EXPECT_TRUE(w.recheckAfterFlow.load());
  EXPECT_EQ(trayCalls, 0);
  EXPECT_NE(LogText().find("ANTIVIRUS bloqueo Morvane.exe: launch failed"), std::string::npos);
  // A splash that had come is cancelled and goes within its fade-out.
  const Clock::time_point start = Clock::now();
  while (FindWindowW(kIntroClassName, nullptr) != nullptr && MsSince(start) < 3000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(FindWindowW(kIntroClassName, nullptr), nullptr);
}

TEST_F(GameLaunchTest, NoSplashWithoutItsImage) {
  EXPECT_EQ(IntroPlayer::Show(nullptr, fs::path()), nullptr);
  EXPECT_EQ(IntroPlayer::Show(nullptr, tmp / "assets" / "missing.png"), nullptr);
}

TEST_F(GameLaunchTest, SplashIgnoresInputHidesTheCursorAndLeavesWhenCancelled) {
  if (!HaveDisplay()) {
    GTEST_SKIP() << "no DISPLAY: the splash needs an X display";
  }
  const std::shared_ptr<IntroPlayer> splash = IntroPlayer::Show(nullptr, splashPng);
  ASSERT_NE(splash, nullptr);
  HWND hwnd = nullptr;
  const Clock::time_point start = Clock::now();
  while ((hwnd = FindWindowW(kIntroClassName, nullptr)) == nullptr && MsSince(start) < 3000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(hwnd, nullptr);
  wchar_t title[64] = {};
  GetWindowTextW(hwnd, title, 64);
  EXPECT_EQ(std::wstring(title), kIntroTitle);
  RECT rect{};
  GetWindowRect(hwnd, &rect);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi);
  const int mw = mi.rcMonitor.right - mi.rcMonitor.left;
  const int mh = mi.rcMonitor.bottom - mi.rcMonitor.top;
  const IntroSize size = SplashSize(kImageWidth, kImageHeight, mw, mh);
  EXPECT_EQ(rect.right - rect.left, size.width);
  EXPECT_EQ(rect.bottom - rect.top, size.height);
  EXPECT_EQ((IntroPoint{rect.left, rect.top}),
            SplashPosition(mi.rcMonitor.left, mi.rcMonitor.top, mw, mh, size));

  EXPECT_EQ(SendMessageW(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), HTCLIENT), 1);
  EXPECT_EQ(SendMessageW(hwnd, WM_LBUTTONDOWN, 0, 0), 0);
  EXPECT_EQ(SendMessageW(hwnd, WM_KEYDOWN, VK_ESCAPE, 0), 0);
  EXPECT_TRUE(IsWindow(hwnd));  // a click or Escape does not end it

  splash->cancelled = true;
  EXPECT_TRUE(splash->WaitUntilGone(std::chrono::seconds(3)));
  EXPECT_FALSE(IsWindow(hwnd));
}

// A window below the splash that counts the clicks it gets.
class ClickCounter {
 public:
  explicit ClickCounter(RECT at) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"MorvaneTestBelowSplash";
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    RegisterClassW(&wc);
    hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"below", WS_POPUP | WS_VISIBLE, at.left, at.top,
                            at.right - at.left, at.bottom - at.top, nullptr, nullptr, wc.hInstance,
                            nullptr);
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~ClickCounter() {
    if (hwnd_ != nullptr) {
      DestroyWindow(hwnd_);
    }
  }
  ClickCounter(const ClickCounter&) = delete;
  ClickCounter& operator=(const ClickCounter&) = delete;
  HWND Hwnd() const { return hwnd_; }
  int clicks = 0;

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<ClickCounter*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr && (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP)) {
      ++self->clicks;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  HWND hwnd_ = nullptr;
};

void PumpFor(std::chrono::milliseconds time) {
  const Clock::time_point until = Clock::now() + time;
  while (Clock::now() < until) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A real click, through the system's input queue, at the splash's centre, over a window of
// this test lying below it: the splash takes the click (and does nothing with it), the window
// below never hears of it.
TEST_F(GameLaunchTest, ARealClickOnTheSplashDoesNotFallThrough) {
  if (!HaveDisplay()) {
    GTEST_SKIP() << "no DISPLAY: the splash needs an X display";
  }
  const std::shared_ptr<IntroPlayer> splash = IntroPlayer::Show(nullptr, splashPng);
  ASSERT_NE(splash, nullptr);
  HWND hwnd = nullptr;
  const Clock::time_point start = Clock::now();
  while ((hwnd = FindWindowW(kIntroClassName, nullptr)) == nullptr && MsSince(start) < 3000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(hwnd, nullptr);
  RECT rect{};
  GetWindowRect(hwnd, &rect);
  ClickCounter below(rect);
  ASSERT_NE(below.Hwnd(), nullptr);
  // Put the splash back on top of the new window, and wait until it is opaque.
  SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  PumpFor(std::chrono::milliseconds(400));

  // The centre is fully opaque in the test picture only on its right half; click there.
  const POINT centre{(rect.left + rect.right) / 2 + (rect.right - rect.left) / 4,
                     (rect.top + rect.bottom) / 2};
  EXPECT_EQ(WindowFromPoint(centre), hwnd);
  SetCursorPos(centre.x, centre.y);
  PumpFor(std::chrono::milliseconds(100));
  INPUT clicks[2] = {};
  clicks[0].type = INPUT_MOUSE;
  clicks[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  clicks[1].type = INPUT_MOUSE;
  clicks[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  ASSERT_EQ(SendInput(2, clicks, sizeof(INPUT)), 2u);
  PumpFor(std::chrono::milliseconds(400));
  EXPECT_EQ(below.clicks, 0) << "the click fell through the splash";
  EXPECT_TRUE(IsWindow(hwnd));

  // The same click with the splash gone reaches the window: the test can see a click at all.
  splash->cancelled = true;
  ASSERT_TRUE(splash->WaitUntilGone(std::chrono::seconds(3)));
  PumpFor(std::chrono::milliseconds(100));
  ASSERT_EQ(SendInput(2, clicks, sizeof(INPUT)), 2u);
  PumpFor(std::chrono::milliseconds(400));
  EXPECT_EQ(below.clicks, 2);
}

}  // namespace
}  // namespace morvane::launch
