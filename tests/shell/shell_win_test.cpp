// The window shell on a real window (Wine with a display): the sizing bands and the drag area,
// aspect-ratio sizing for each edge, the tracking limits, Esc, hover and the hand cursor,
// clicks, the tray round trip, its menu (and its question while the game runs) and a restarted
// taskbar, the window's shape after every resize, a new monitor scale, the stored width, the
// clipboard and the built-in pictures.
#include "shell/shell_win.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "shell/shell_rules.h"
#include "startup/settings.h"
#include "startup/version.h"
#include "tests/flow/flow_test_support.h"
#include "tests/shell/shell_test_support_win.h"
#include "tests/support/test_support.h"

namespace morvane::shell {
namespace {

namespace fs = std::filesystem;

// Under Wine the notification area belongs to the desktop's own process, which a loaded machine
// may leave without an answer for a while (each call then gives up after 2 s): the tray tests
// wait for it to take and drop a probe icon first, so that they judge the launcher, not it.
bool NotificationAreaAnswers(HWND hwnd) {
  constexpr UINT kProbeId = 0x7E57;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = hwnd;
    data.uID = kProbeId;
    if (Shell_NotifyIconW(NIM_ADD, &data) != FALSE) {
      Shell_NotifyIconW(NIM_DELETE, &data);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

using test_support::DrainMessages;
using test_support::HaveDisplay;

class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDisplay()) {
      GTEST_SKIP() << "no display: the window tests need one (scripts/test gives them Xvfb)";
    }
    fs::create_directories(tmp / "local" / "MorvaneOnline");
    test::WriteFileText(tmp / "local" / "MorvaneOnline" / "language.txt", "en");
  }
  void TearDown() override {
    test_support::CloseShell(shell, window);
    startup::SetUiLanguage("en");
  }

  // The window open, with three regions registered as a painter would: Play, the inert
  // status line and Settings.
  void Open() {
    binding = std::make_shared<WindowBinding>();
    flow::LauncherServices base;
    base.antiBot = std::make_shared<flow::test_support::FakeAntiBot>();
    window = flow::Launcher::Create(
        std::make_unique<startup::LauncherSettings>(tmp / "launcher", tmp / "local"),
        ShellServices(binding, {}, base));
    ShellOptions options;
    options.shellOpen = [this](const std::string& target) { opened.push_back(target); };
    options.trackTrayMenu = [this](HWND, HMENU menu) {
      wchar_t item[32] = {};
      for (UINT id : {kTrayMenuOpen, kTrayMenuQuit}) {
        GetMenuStringW(menu, id, item, 32, MF_BYCOMMAND);
        menuItems.push_back(platform::WideToUtf8(item));
      }
      return menuChoice;
    };
    options.roundCorners = roundCorners;
    options.confirmQuit = [this](HWND owner) {
      EXPECT_EQ(owner, hwnd);
      ++questions;
      return quitAnswer;
    };
    shell = std::make_unique<LauncherShell>(window, binding, std::move(options));
    ASSERT_TRUE(shell->Open());
    hwnd = shell->Hwnd();
    ASSERT_NE(hwnd, nullptr);
    ASSERT_TRUE(NotificationAreaAnswers(hwnd))
        << "the notification area of this desktop took no icon for 30 s";
    DrainMessages();
    view::HitRegions& regions = shell->Parts().hitRegions;
    regions.Add(view::Hit::Play, 100, 100, 200, 150);
    regions.Add(view::Hit::Security, 300, 300, 400, 320);
    regions.Add(view::Hit::Settings, 16, 512, 36, 532);
  }

  RECT Client() const {
    RECT r{};
    GetClientRect(hwnd, &r);
    return r;
  }

  LRESULT NcHitTest(int clientX, int clientY) const {
    POINT p{clientX, clientY};
    ClientToScreen(hwnd, &p);
    return SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
  }

  void SetState(flow::LauncherState state) {
    std::lock_guard<std::mutex> hold(window->stateLock);
    window->state = state;
  }

  bool TrayIconShown() {
    ShellParts& parts = shell->Parts();
    std::lock_guard<std::mutex> hold(parts.trayLock);
    return parts.trayIconShown;
  }

  // Whether a repaint was requested since the window was last validated.
  bool RepaintPending() const {
    RECT r{};
    return GetUpdateRect(hwnd, &r, FALSE) != FALSE;
  }

  test::TempDir tmp;
  std::shared_ptr<WindowBinding> binding;
  std::shared_ptr<flow::Launcher> window;
  std::unique_ptr<LauncherShell> shell;
  HWND hwnd = nullptr;
  std::vector<std::string> opened;
  std::vector<std::string> menuItems;
  UINT menuChoice = 0;
  std::function<bool(HWND)> roundCorners;  // empty: the system's answer
  int questions = 0;
  bool quitAnswer = false;
};

TEST_F(Shell, OpensCentredBorderlessAtTheDefaultSize) {
  Open();
  const RECT client = Client();
  const startup::WindowSize expected = FitToScreen(
      startup::WindowSize{}, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  EXPECT_EQ(client.right, expected.width);
  EXPECT_EQ(client.bottom, expected.height);
  RECT outer{};
  GetWindowRect(hwnd, &outer);
  // The whole window is client area: no frame is drawn.
  EXPECT_EQ(outer.right - outer.left, expected.width);
  EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - expected.width) / 2);
  EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYSCREEN) - expected.height) / 2);
  // The system adds WS_CLIPSIBLINGS itself.
  const auto style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  EXPECT_EQ(style & 0x900E0000u, 0x900E0000u);
  EXPECT_EQ(style & WS_CAPTION, 0u);
  EXPECT_TRUE(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_APPWINDOW);
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  EXPECT_STREQ(name, L"MorvaneLauncherWin");
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(window->clientWidth, expected.width);
}

TEST_F(Shell, StoredWidthSetsTheOpeningSize) {
  test::WriteFileText(tmp / "local" / "MorvaneOnline" / "launcher_size.txt", "300");
  Open();
  EXPECT_EQ(Client().right, 573);
  EXPECT_EQ(Client().bottom, 336);
}

struct NcCase {
  int x;  // from the left (>= 0) or the right edge (< 0: width + x)
  int y;  // likewise from the top or the bottom
  LRESULT expected;
};

TEST_F(Shell, NonClientHitTestBandsRegionsAndDragArea) {
  Open();
  const RECT c = Client();
  const NcCase cases[] = {
      {0, 0, HTTOPLEFT},
      {8, 8, HTTOPLEFT},
      {-1, 0, HTTOPRIGHT},
      {0, -1, HTBOTTOMLEFT},
      {-1, -1, HTBOTTOMRIGHT},
      {-8, -8, HTBOTTOMRIGHT},
      {8, 300, HTLEFT},
      {9, 300, HTCAPTION},
      {-8, 300, HTRIGHT},
      {-9, 300, HTCAPTION},
      {250, 8, HTTOP},
      {250, 9, HTCAPTION},
      {250, -8, HTBOTTOM},
      {250, -9, HTCAPTION},
      // Play is clickable, the status line is inert: neither drags the window.
      {150, 120, HTCLIENT},
      {200, 150, HTCLIENT},
      {201, 150, HTCAPTION},
      {350, 310, HTCLIENT},
  };
  for (const NcCase& k : cases) {
    const int x = k.x >= 0 ? k.x : c.right + k.x;
    const int y = k.y >= 0 ? k.y : c.bottom + k.y;
    EXPECT_EQ(NcHitTest(x, y), k.expected) << x << "," << y;
  }
}

TEST_F(Shell, SizingKeepsTheProportionForEveryEdge) {
  Open();
  const std::pair<int, RECT> cases[] = {
      {WMSZ_LEFT, {100, 100, 1100, 686}},       {WMSZ_RIGHT, {100, 100, 1100, 686}},
      {WMSZ_TOP, {100, 100, 1124, 700}},        {WMSZ_TOPLEFT, {100, 114, 1100, 700}},
      {WMSZ_TOPRIGHT, {100, 114, 1100, 700}},   {WMSZ_BOTTOM, {100, 100, 1124, 700}},
      {WMSZ_BOTTOMLEFT, {100, 100, 1100, 686}}, {WMSZ_BOTTOMRIGHT, {100, 100, 1100, 686}},
  };
  for (const auto& [edge, expected] : cases) {
    RECT r{100, 100, 1100, 700};
    EXPECT_EQ(SendMessageW(hwnd, WM_SIZING, edge, reinterpret_cast<LPARAM>(&r)), TRUE);
    EXPECT_EQ(r.left, expected.left) << edge;
    EXPECT_EQ(r.top, expected.top) << edge;
    EXPECT_EQ(r.right, expected.right) << edge;
    EXPECT_EQ(r.bottom, expected.bottom) << edge;
  }
}

TEST_F(Shell, TrackingLimits) {
  Open();
  MINMAXINFO info{};
  EXPECT_EQ(SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info)), 0);
  EXPECT_EQ(info.ptMinTrackSize.x, 573);
  EXPECT_EQ(info.ptMinTrackSize.y, 336);
  EXPECT_EQ(info.ptMaxTrackSize.x, 1912);
  EXPECT_EQ(info.ptMaxTrackSize.y, 1120);
}

TEST_F(Shell, EscapeClosesOpenPanelsOnly) {
  Open();
  ValidateRect(hwnd, nullptr);
  SendMessageW(hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_FALSE(RepaintPending());
  EXPECT_FALSE(window->settingsOpen || window->avPanelOpen);

  for (bool settings : {true, false}) {
    window->settingsOpen = settings;
    window->avPanelOpen = !settings;
    SendMessageW(hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_FALSE(window->settingsOpen || window->avPanelOpen);
    EXPECT_TRUE(RepaintPending());
    ValidateRect(hwnd, nullptr);
  }
  // Another key leaves an open panel alone.
  window->avPanelOpen = true;
  SendMessageW(hwnd, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_TRUE(window->avPanelOpen);
}

TEST_F(Shell, TabMarksTheClickableItemsAndEnterOrSpaceClicksTheMarkedOne) {
  Open();
  SetState(flow::LauncherState::Ready);
  auto press = [&](WPARAM key, bool shift = false, bool repeat = false) {
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_SHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(keys);
    SendMessageW(hwnd, WM_KEYDOWN, key, repeat ? (LPARAM{1} << 30) | 1 : 1);
  };
  ValidateRect(hwnd, nullptr);
  press(VK_TAB);
  EXPECT_EQ(shell->Parts().focusHit, view::Hit::Play);
  EXPECT_TRUE(RepaintPending()) << "the mark is drawn at once";
  press(VK_TAB);
  EXPECT_EQ(shell->Parts().focusHit, view::Hit::Settings) << "the inert status line is passed over";
  press(VK_TAB);
  EXPECT_EQ(shell->Parts().focusHit, view::Hit::Play);
  press(VK_TAB, true);
  EXPECT_EQ(shell->Parts().focusHit, view::Hit::Settings);
  press(VK_SPACE, false, true);
  EXPECT_FALSE(window->settingsOpen) << "a held key clicks once, on its first press";
  press(VK_RETURN);
  EXPECT_TRUE(window->settingsOpen);
  window->settingsOpen = false;
  press(VK_SPACE);
  EXPECT_TRUE(window->settingsOpen);
  press(VK_SHIFT);
}

TEST_F(Shell, HoverFollowsTheMouseAndTheHandShowsOnlyWherePlayCanAct) {
  Open();
  SendMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(150, 120));
  EXPECT_EQ(shell->Parts().hoverHit, view::Hit::Play);
  const LPARAM overClient = MAKELPARAM(HTCLIENT, WM_MOUSEMOVE);
  SetState(flow::LauncherState::Checking);
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  SendMessageW(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), overClient);
  EXPECT_NE(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
  SetState(flow::LauncherState::Ready);
  EXPECT_EQ(SendMessageW(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), overClient), TRUE);
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));

  // The inert status line keeps the arrow.
  SendMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(350, 310));
  EXPECT_EQ(shell->Parts().hoverHit, view::Hit::Security);
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  SendMessageW(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), overClient);
  EXPECT_NE(GetCursor(), LoadCursorW(nullptr, IDC_HAND));

  SendMessageW(hwnd, WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(shell->Parts().hoverHit, view::Hit::None);
  EXPECT_FALSE(shell->Parts().mouseLeaveArmed);
}

TEST_F(Shell, ReleaseActsOnTheRegionUnderThePointer) {
  Open();
  SendMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(20, 520));
  EXPECT_TRUE(window->settingsOpen);
  // A press does nothing by itself.
  window->settingsOpen = false;
  SendMessageW(hwnd, WM_LBUTTONDOWN, 0, MAKELPARAM(20, 520));
  EXPECT_FALSE(window->settingsOpen);

  shell->Parts().hitRegions.Add(view::Hit::AvSecurity, 500, 400, 600, 440);
  SendMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(550, 420));
  EXPECT_EQ(opened, (std::vector<std::string>{"windowsdefender://threat/"}));
}

TEST_F(Shell, MinimiseGoesToTheTrayAndComesBack) {
  Open();
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0), 0);
    ASSERT_TRUE(TrayIconShown()) << "the notification-area icon could not be added";
    EXPECT_FALSE(IsWindowVisible(hwnd));
    const UINT restore = round == 0 ? WM_LBUTTONUP : WM_LBUTTONDBLCLK;
    SendMessageW(hwnd, kWmTrayIcon, kTrayIconId, MAKELPARAM(restore, 0));
    EXPECT_FALSE(TrayIconShown());
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_FALSE(IsIconic(hwnd));
  }
  // Other tray notifications are ignored.
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  SendMessageW(hwnd, kWmTrayIcon, kTrayIconId, MAKELPARAM(WM_MOUSEMOVE, 0));
  EXPECT_TRUE(TrayIconShown());
  EXPECT_FALSE(IsWindowVisible(hwnd));
}

// Whether the notification area holds the window's icon: only an existing icon can be changed.
bool IconInNotificationArea(HWND hwnd) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd;
  data.uID = kTrayIconId;
  data.uFlags = NIF_TIP;
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// A restarted Explorer starts with an empty notification area and tells every top-level window
// so; a launcher waiting in the tray must put its icon back, or nothing can reach it.
TEST_F(Shell, NewTaskbarGetsTheTrayIconAgain) {
  Open();
  const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  ASSERT_NE(taskbarCreated, 0u);

  // Not in the tray: no icon appears.
  SendMessageW(hwnd, taskbarCreated, 0, 0);
  EXPECT_FALSE(TrayIconShown());
  EXPECT_FALSE(IconInNotificationArea(hwnd));
  EXPECT_TRUE(IsWindowVisible(hwnd));

  SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  ASSERT_TRUE(TrayIconShown());
  ASSERT_TRUE(IconInNotificationArea(hwnd));
  // A taskbar that kept its icons (it only changed its scale) sends the message too.
  SendMessageW(hwnd, taskbarCreated, 0, 0);
  EXPECT_TRUE(TrayIconShown());
  EXPECT_TRUE(IconInNotificationArea(hwnd));
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_FALSE(IsIconic(hwnd));
  // What the old taskbar's end does to the icon.
  NOTIFYICONDATAW gone{};
  gone.cbSize = sizeof gone;
  gone.hWnd = hwnd;
  gone.uID = kTrayIconId;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &gone));
  ASSERT_FALSE(IconInNotificationArea(hwnd));

  SendMessageW(hwnd, taskbarCreated, 0, 0);
  EXPECT_TRUE(IconInNotificationArea(hwnd));
  EXPECT_TRUE(TrayIconShown());
  EXPECT_FALSE(IsWindowVisible(hwnd));
  // And the icon still brings the window back.
  SendMessageW(hwnd, kWmTrayIcon, kTrayIconId, MAKELPARAM(WM_LBUTTONUP, 0));
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_FALSE(IconInNotificationArea(hwnd));
}

TEST_F(Shell, TrayMenuOpensOrQuits) {
  Open();
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  ASSERT_TRUE(TrayIconShown());

  menuChoice = 0;  // dismissed
  SendMessageW(hwnd, kWmTrayIcon, kTrayIconId, MAKELPARAM(WM_RBUTTONUP, 0));
  EXPECT_EQ(menuItems, (std::vector<std::string>{"Open", "Quit"}));
  startup::SetUiLanguage("es");
  menuItems.clear();
  SendMessageW(hwnd, kWmTrayIcon, kTrayIconId, MAKELPARAM(WM_RBUTTONUP, 0));
  EXPECT_EQ(menuItems, (std::vector<std::string>{"Abrir", "Salir"}));
  startup::SetUiLanguage("en");
  menuItems.clear();
  EXPECT_TRUE(TrayIconShown());
  EXPECT_FALSE(IsWindowVisible(hwnd));

  menuChoice = kTrayMenuOpen;
  SendMessageW(hwnd, kWmTrayIcon, kTrayIconId, MAKELPARAM(WM_RBUTTONUP, 0));
  EXPECT_FALSE(TrayIconShown());
  EXPECT_TRUE(IsWindowVisible(hwnd));

  SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  menuChoice = kTrayMenuQuit;
  SendMessageW(hwnd, kWmTrayIcon, kTrayIconId, MAKELPARAM(WM_RBUTTONUP, 0));
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(TrayIconShown());
  EXPECT_EQ(shell->Hwnd(), nullptr);
  EXPECT_EQ(binding->Get(), nullptr);
  EXPECT_TRUE(DrainMessages()) << "the message loop is told to end";
}

// The job ends the game with the launcher, so "Salir" asks first while the game runs; without
// a game it quits at once.
TEST_F(Shell, QuitWhileTheGameRunsAsksFirst) {
  Open();
  SetState(flow::LauncherState::Playing);
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  menuChoice = kTrayMenuQuit;
  quitAnswer = false;  // Cancel
  SendMessageW(hwnd, kWmTrayIcon, kTrayIconId, MAKELPARAM(WM_RBUTTONUP, 0));
  EXPECT_EQ(questions, 1);
  ASSERT_TRUE(IsWindow(hwnd));
  EXPECT_TRUE(TrayIconShown());
  EXPECT_FALSE(IsWindowVisible(hwnd));

  quitAnswer = true;
  SendMessageW(hwnd, kWmTrayIcon, kTrayIconId, MAKELPARAM(WM_RBUTTONUP, 0));
  EXPECT_EQ(questions, 2);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_TRUE(DrainMessages());
}

TEST_F(Shell, QuitWithoutAGameAsksNothing) {
  for (const flow::LauncherState state :
       {flow::LauncherState::Ready, flow::LauncherState::Blocked}) {
    SCOPED_TRACE(std::string(flow::StateName(state)));
    Open();
    SetState(state);
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    menuChoice = kTrayMenuQuit;
    SendMessageW(hwnd, kWmTrayIcon, kTrayIconId, MAKELPARAM(WM_RBUTTONUP, 0));
    EXPECT_EQ(questions, 0);
    EXPECT_FALSE(IsWindow(hwnd));
    test_support::CloseShell(shell, window);
  }
}

// The close button while the game runs sends the window back to the tray; the game goes on.
TEST_F(Shell, CloseButtonWhilePlayingGoesToTheTray) {
  Open();
  shell->Parts().hitRegions.Add(view::Hit::Close, 910, 10, 940, 40);
  RestoreFromTray(*window, true);
  SetState(flow::LauncherState::Playing);
  SendMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(920, 20));
  ASSERT_TRUE(IsWindow(hwnd));
  EXPECT_TRUE(TrayIconShown());
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_EQ(questions, 0);
}

// The real question: in the chosen language, over the launcher window, with Cancel as the
// button Enter presses. A thread reads the box while it waits and presses Enter on it.
TEST_F(Shell, QuitQuestionDefaultsToCancelInTheChosenLanguage) {
  Open();
  for (const bool spanish : {false, true}) {
    SCOPED_TRACE(spanish ? "es" : "en");
    startup::SetUiLanguage(spanish ? "es" : "en");
    std::atomic<int> focusId{0};
    std::atomic<bool> focusIsDefault{false};
    std::atomic<HWND> owner{nullptr};
    std::wstring text;
    std::thread answer([&] {
      HWND box = nullptr;
      GUITHREADINFO gui{};
      gui.cbSize = sizeof gui;
      for (int i = 0; i < 500; ++i) {
        box = FindWindowW(L"#32770", L"Morvane Online");
        if (box != nullptr &&
            GetGUIThreadInfo(GetWindowThreadProcessId(box, nullptr), &gui) != FALSE &&
            gui.hwndFocus != nullptr) {
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (box == nullptr || gui.hwndFocus == nullptr) {
        if (box != nullptr) {
          PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        }
        return;
      }
      owner = GetWindow(box, GW_OWNER);
      focusId = GetDlgCtrlID(gui.hwndFocus);
      focusIsDefault = (GetWindowLongW(gui.hwndFocus, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON;
      wchar_t buffer[256] = {};
      GetDlgItemTextW(box, 0xFFFF, buffer, 256);  // the message box's text control
      text = buffer;
      PostMessageW(gui.hwndFocus, WM_KEYDOWN, VK_RETURN, 0);
      PostMessageW(gui.hwndFocus, WM_KEYUP, VK_RETURN, 0);
    });
    const bool quit = ConfirmQuitWhilePlaying(hwnd);
    answer.join();
    EXPECT_FALSE(quit);
    EXPECT_EQ(focusId.load(), IDCANCEL);
    EXPECT_TRUE(focusIsDefault.load());
    EXPECT_EQ(owner.load(), hwnd);
    EXPECT_EQ(platform::WideToUtf8(text),
              spanish ? "El juego tambi\xC3\xA9n se cerrar\xC3\xA1. \xC2\xBFSalir del launcher?"
                      : "The game will close too. Quit the launcher?");
  }
}

TEST_F(Shell, MinimiseButtonUsesTheTrayToo) {
  Open();
  shell->Parts().hitRegions.Add(view::Hit::Min, 870, 10, 900, 40);
  SendMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(880, 20));
  EXPECT_TRUE(TrayIconShown());
  EXPECT_FALSE(IsWindowVisible(hwnd));
  RestoreFromTray(*window, true);
  EXPECT_TRUE(IsWindowVisible(hwnd));
}

TEST_F(Shell, CloseRequestEndsTheLoop) {
  Open();
  window->Invalidate();  // the record's repaint reaches the window through the binding
  EXPECT_TRUE(RepaintPending());
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  MSG msg{};
  int dispatched = 0;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0 && dispatched < 1000) {
    DispatchMessageW(&msg);
    ++dispatched;
  }
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_FALSE(IsWindow(hwnd));
}

// The window's shape after each size: no region at all when the system rounds the corners,
// otherwise the rounded rectangle of exactly that size. Growing past the first shape and
// shrinking below it both count, since either is what a stale region shows.
TEST_F(Shell, EveryResizeKeepsTheShapeOfTheNewSize) {
  struct Rounding {
    const char* name;
    std::function<bool(HWND)> ask;  // empty: the system's own answer
  };
  const Rounding roundings[] = {
      {"system", {}},
      {"system rounds", [](HWND) { return true; }},
      {"no rounding", [](HWND) { return false; }},
  };
  const std::pair<int, int> sizes[] = {{1056, 619}, {1146, 671}, {700, 410}, {573, 336}};
  for (const Rounding& rounding : roundings) {
    SCOPED_TRACE(rounding.name);
    test_support::CloseShell(shell, window);
    roundCorners = rounding.ask;
    Open();
    const bool rounded = shell->Parts().dwmRounded;
    if (rounding.ask) {
      EXPECT_EQ(rounded, rounding.ask(hwnd));
    }
    for (const auto& [width, height] : sizes) {
      SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
      SetWindowPos(hwnd, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
      DrainMessages();
      EXPECT_EQ(window->clientWidth, width);
      EXPECT_EQ(window->clientHeight, height);
      HRGN region = CreateRectRgn(0, 0, 0, 0);
      const int kind = GetWindowRgn(hwnd, region);
      if (rounded) {
        EXPECT_EQ(kind, ERROR) << "a window the system rounds has no region";
      } else {
        RECT box{};
        ASSERT_NE(kind, ERROR) << "no region";
        GetRgnBox(region, &box);
        EXPECT_EQ(box.right, width);
        EXPECT_EQ(box.bottom, height);
        // The edges are in, the very corners are cut by the radius.
        EXPECT_TRUE(PtInRegion(region, width - 1, height / 2));
        EXPECT_TRUE(PtInRegion(region, width / 2, height - 1));
        for (POINT corner : {POINT{0, 0}, POINT{width - 1, 0}, POINT{0, height - 1},
                             POINT{width - 1, height - 1}}) {
          EXPECT_FALSE(PtInRegion(region, corner.x, corner.y)) << corner.x << "," << corner.y;
        }
      }
      DeleteObject(region);
    }
  }
}

TEST_F(Shell, NewMonitorScaleTakesTheSuggestedRectangleInProportion) {
  Open();
  struct DpiCase {
    RECT suggested;
    RECT expected;
  };
  const DpiCase cases[] = {
      {{40, 30, 1474, 871}, {40, 30, 1474, 870}},  // 150 %, one pixel off the proportion
      {{60, 20, 540, 301}, {60, 20, 633, 356}},    // below the minimum
  };
  for (const DpiCase& c : cases) {
    RECT suggested = c.suggested;
    EXPECT_EQ(SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144),
                           reinterpret_cast<LPARAM>(&suggested)),
              0);
    DrainMessages();
    RECT r{};
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
    EXPECT_EQ(window->clientWidth, c.expected.right - c.expected.left);
  }
}

TEST_F(Shell, StoredWidthFollowsTheResize) {
  Open();
  SetWindowPos(hwnd, nullptr, 0, 0, 1146, 671, SWP_NOMOVE | SWP_NOZORDER);
  SendMessageW(hwnd, WM_EXITSIZEMOVE, 0, 0);
  EXPECT_EQ(test::ReadFileText(window->dataDir / "launcher_size.txt"), "1146");
  // A minimised size changes nothing.
  SendMessageW(hwnd, WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(0, 0));
  EXPECT_EQ(window->clientWidth, 1146);
}

TEST_F(Shell, ClipboardHoldsTheWholeText) {
  Open();
  const std::string path = "C:\\Users\\Jos\xC3\xA9\\AppData\\Local\\MorvaneOnline";
  for (const std::string& text : {path, std::string()}) {
    ASSERT_TRUE(CopyTextToClipboard(hwnd, text));
    ASSERT_TRUE(OpenClipboard(hwnd));
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(data, nullptr);
    const auto* wide = static_cast<const wchar_t*>(GlobalLock(data));
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(platform::WideToUtf8(wide), text);
    GlobalUnlock(data);
    CloseClipboard();
  }
}

TEST_F(Shell, BuiltInPictureIsExtractedIntoTheVersionCache) {
  Open();
  const fs::path found = ResolveAsset(*window, "shell_test.png");
  EXPECT_EQ(found, window->dataDir / "assets" /
                       platform::PathFromUtf8(AssetCacheFolder(startup::CurrentVersion())) /
                       "shell_test.png");
  EXPECT_EQ(test::ReadFileText(found), "built-in test bytes");
  EXPECT_EQ(ResolveAsset(*window, "not_built_in.png"), fs::path());
  EXPECT_FALSE(BuiltInResource(GetModuleHandleW(nullptr), "not_built_in.png"));
}

}  // namespace
}  // namespace morvane::shell
