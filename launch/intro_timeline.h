// The splash logo's decisions, apart from its window: how large it is and where it stands, how
// opaque each frame is, when it searches for the game's window, when it leaves and how long it
// sleeps between frames. All of it is a function of the elapsed time and of what the searches
// saw, so a test drives it with its own clock (intro_player_win.cpp drives it with the real one).
#pragma once

#include <cstdint>
#include <functional>

namespace morvane::launch {

inline constexpr std::int64_t kIntroFadeInMs = 250;
inline constexpr std::int64_t kIntroFadeOutMs = 300;
inline constexpr std::int64_t kIntroSearchEveryMs = 100;
// The game being ready does not end the splash before this much time on screen.
inline constexpr std::int64_t kIntroMinimumMs = 1800;
// After this the splash leaves whatever the game does.
inline constexpr std::int64_t kIntroLimitMs = 30000;
inline constexpr int kIntroIdleFrameMs = 50;          // fully opaque, not fading
inline constexpr int kIntroAnimateFrameMs = 8;        // fading in or out
inline constexpr double kIntroMaxWidthShare = 0.32;   // of the monitor's width
inline constexpr double kIntroMaxHeightShare = 0.36;  // of the monitor's height

struct IntroSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const IntroSize&, const IntroSize&) = default;
};
struct IntroPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const IntroPoint&, const IntroPoint&) = default;
};

// The image scaled to at most 32 % of the monitor's width and 36 % of its height, never
// enlarged, proportions kept (width truncated, height rounded with halves to even). Zero when
// the image has no size.
IntroSize SplashSize(int imageWidth, int imageHeight, int monitorWidth, int monitorHeight);
// Centred on the monitor (its full rectangle), raised by a fortieth of its height.
IntroPoint SplashPosition(int monitorLeft, int monitorTop, int monitorWidth, int monitorHeight,
                          IntroSize size);

// What one search for the game's window saw.
enum class GameWindowSeen {
  NotAttached,  // no game process handed over yet
  Exited,       // the game process has ended
  NoWindow,     // no window of the game of class "morvane", or the first one is hidden
  Cloaked,      // the first such window exists but the compositor still hides it
  Visible,      // the first such window is on screen
};

// One frame's outcome.
struct IntroFrame {
  int alpha = 0;                      // constant alpha to show, 0..255
  bool fadeOutStarted = false;        // this frame began the fade-out
  bool bringGameToFront = false;      // ... and the game's window, found and ready, gets the focus
  bool done = false;                  // the fade-out is over: the window goes away
  int waitMs = kIntroAnimateFrameMs;  // wait for input or messages before the next frame
};

class IntroTimeline {
 public:
  // One frame at `elapsed` ms since the splash started. `search` is called when a search is
  // due (at most every 100 ms) and says what it saw; `settleMs` is the attached game's settle
  // time; `cancelled` is the launch's "start failed" flag.
  IntroFrame Advance(std::int64_t elapsed, bool cancelled, std::int32_t settleMs,
                     const std::function<GameWindowSeen()>& search);

  std::int64_t FirstSeen() const { return firstSeen_; }
  bool SawCloaked() const { return sawCloaked_; }
  // When the fade-out began, or -1.
  std::int64_t FadeOutStart() const { return fadeOutStart_; }

 private:
  std::int64_t nextSearch_ = 0;
  std::int64_t firstSeen_ = -1;
  std::int64_t fadeOutStart_ = -1;
  bool sawCloaked_ = false;
  // The last search's answer; it holds until the next search.
  bool windowFound_ = false;
  bool ready_ = false;
  bool exited_ = false;
};

}  // namespace morvane::launch
