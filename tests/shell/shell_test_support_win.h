// Windows only. What the window tests that paint or open real windows share: GDI+ for the
// whole test program (a test program that includes this header has it started before its
// first test and ended after its last), whether there is a display, the thread's waiting
// messages taken, and a shell's window closed with its record.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <memory>

#include "flow/launcher.h"
#include "gfx/gfx.h"
#include "shell/shell_win.h"

namespace morvane::shell::test_support {

class GdiplusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { session_ = std::make_unique<gfx::GdiplusSession>(); }
  void TearDown() override { session_.reset(); }

 private:
  std::unique_ptr<gfx::GdiplusSession> session_;
};
[[maybe_unused]] inline ::testing::Environment* const kGdiplus =
    ::testing::AddGlobalTestEnvironment(new GdiplusEnvironment);

inline bool HaveDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

// Takes every message waiting for this thread, so a WM_QUIT of one test does not reach the
// next; true when one of them was WM_QUIT.
inline bool DrainMessages() {
  bool quit = false;
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      quit = true;
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return quit;
}

// The shell's window (when one was made) torn down and the messages of its end taken, then the
// record let go.
inline void CloseShell(std::unique_ptr<LauncherShell>& shell,
                       std::shared_ptr<flow::Launcher>& window) {
  if (shell) {
    shell->TearDown();
    DrainMessages();
    shell.reset();
  }
  window.reset();
}

}  // namespace morvane::shell::test_support
