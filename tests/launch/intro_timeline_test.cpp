#include "launch/intro_timeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace morvane::launch {
namespace {

TEST(SplashSize, ScalesToTheMonitorAndNeverEnlarges) {
  struct Case {
    int imageW, imageH, monitorW, monitorH;
    IntroSize expected;
  };
  const Case cases[] = {
      {1000, 500, 1920, 1080, {614, 307}},  // 1920 x 0.32 = 614.4, truncated
      {200, 100, 1920, 1080, {200, 100}},   // smaller than the limits: as it is
      {500, 1000, 1920, 1080, {194, 388}},  // tall: 1080 x 0.36 limits, 194.4 truncated
      {4, 5, 7, 1000, {2, 2}},              // 2.5 rounds to the even 2
      {4, 3, 7, 1000, {2, 2}},              // 1.5 rounds to the even 2
      {0, 100, 1920, 1080, {0, 0}},         // an image without size gives nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplashSize(c.imageW, c.imageH, c.monitorW, c.monitorH), c.expected)
        << c.imageW << "x" << c.imageH << " on " << c.monitorW << "x" << c.monitorH;
  }
}

TEST(SplashPosition, CentredAndRaisedByAFortiethOfTheHeight) {
  EXPECT_EQ(SplashPosition(0, 0, 1920, 1080, {614, 307}), (IntroPoint{653, 359}));
  // A second monitor left of the primary one, lower down.
  EXPECT_EQ(SplashPosition(-1920, 100, 1920, 1080, {614, 307}), (IntroPoint{-1267, 459}));
}

// The game as a function of the splash's clock.
struct Game {
  std::int64_t attachAt = 0;
  std::int64_t visibleAt = -1;  // -1: never
  std::int64_t cloakedAt = -1;  // cloaked from here until visibleAt
  std::int64_t exitAt = -1;
  std::int32_t settleMs = 1000;
  std::int64_t cancelAt = -1;

  GameWindowSeen At(std::int64_t t) const {
    if (t < attachAt) {
      return GameWindowSeen::NotAttached;
    }
    if (exitAt >= 0 && t >= exitAt) {
      return GameWindowSeen::Exited;
    }
    if (visibleAt >= 0 && t >= visibleAt) {
      return GameWindowSeen::Visible;
    }
    if (cloakedAt >= 0 && t >= cloakedAt) {
      return GameWindowSeen::Cloaked;
    }
    return GameWindowSeen::NoWindow;
  }
};

struct Outcome {
  std::int64_t fadeOutStart = -1;
  std::int64_t end = -1;
  bool broughtToFront = false;
  int searches = 0;
  int searchesInFirstSecond = 0;
  int alphaAt125 = -1;
  bool alphaNeverRoseDuringFadeOut = true;
};

// Runs the timeline the way the splash thread does, with a clock that advances by exactly the
// frame waits it asks for.
Outcome Play(const Game& game) {
  IntroTimeline timeline;
  Outcome out;
  std::int64_t t = 0;
  int lastAlpha = 0;
  while (t < 60000) {
    const IntroFrame frame = timeline.Advance(t, game.cancelAt >= 0 && t >= game.cancelAt,
                                              t >= game.attachAt ? game.settleMs : 1000, [&] {
                                                ++out.searches;
                                                if (t < 1000) {
                                                  ++out.searchesInFirstSecond;
                                                }
                                                return game.At(t);
                                              });
    if (frame.fadeOutStarted) {
      out.fadeOutStart = t;
      out.broughtToFront = frame.bringGameToFront;
    }
    if (out.alphaAt125 < 0 && t >= 125) {
      out.alphaAt125 = frame.alpha;
    }
    if (out.fadeOutStart >= 0 && !frame.fadeOutStarted && frame.alpha > lastAlpha) {
      out.alphaNeverRoseDuringFadeOut = false;
    }
    if (frame.done) {
      out.end = t;
      break;
    }
    lastAlpha = frame.alpha;
    t += frame.waitMs;
  }
  return out;
}

TEST(IntroTimeline, WhenTheFadeOutBegins) {
  struct Case {
    std::string name;
    Game game;
    std::int64_t earliest, latest;
    bool front;
  };
  Game glAt500;
  glAt500.visibleAt = 500;
  Game dxAt500 = glAt500;
  dxAt500.settleMs = 3800;
  Game exitedWhenAttached;
  exitedWhenAttached.attachAt = 1000;
  exitedWhenAttached.exitAt = 900;
  Game neverShows;
  neverShows.attachAt = 200;
  Game cloakedFirstDx;
  cloakedFirstDx.cloakedAt = 300;
  cloakedFirstDx.visibleAt = 2000;
  cloakedFirstDx.settleMs = 3800;
  Game cloakedEarly;
  cloakedEarly.cloakedAt = 100;
  cloakedEarly.visibleAt = 400;
  Game cancelled;
  cancelled.attachAt = 1000000;
  cancelled.cancelAt = 100;
  Game visibleThenGone = glAt500;
  visibleThenGone.exitAt = 1200;

  const Case cases[] = {
      // 500 + 1000 < 1800: the minimum time on screen decides.
      {"opengl build visible at 500 ms", glAt500, 1800, 1850, true},
      // 500 + 3800, at the next search after it.
      {"directx build visible at 500 ms", dxAt500, 4300, 4420, true},
      {"game already gone when attached", exitedWhenAttached, 1000, 1100, false},
      {"no game window ever", neverShows, 30001, 30050, false},
      // Uncloaked: ready at once, without the 3800 ms settle time.
      {"directx build cloaked first, uncloaked at 2000 ms", cloakedFirstDx, 2000, 2110, true},
      {"cloaked first, uncloaked before the minimum", cloakedEarly, 1800, 1850, true},
      {"start failed", cancelled, 100, 108, false},
      {"game ends before it is ready", visibleThenGone, 1200, 1310, false},
  };
  for (const Case& c : cases) {
    const Outcome out = Play(c.game);
    EXPECT_GE(out.fadeOutStart, c.earliest) << c.name;
    EXPECT_LE(out.fadeOutStart, c.latest) << c.name;
    EXPECT_EQ(out.broughtToFront, c.front) << c.name;
    // The fade-out lasts 300 ms, give or take one animation frame, and only ever darkens.
    EXPECT_GE(out.end - out.fadeOutStart, kIntroFadeOutMs) << c.name;
    EXPECT_LE(out.end - out.fadeOutStart, kIntroFadeOutMs + kIntroAnimateFrameMs) << c.name;
    EXPECT_TRUE(out.alphaNeverRoseDuringFadeOut) << c.name;
  }
}

TEST(IntroTimeline, FadesInOverAQuarterSecondAndSearchesEveryTenthOfASecond) {
  Game game;
  game.visibleAt = 500;
  const Outcome out = Play(game);
  EXPECT_EQ(out.alphaAt125, 128 * 255 / 250);  // the first frame at or after 125 ms is 128
  EXPECT_GE(out.searchesInFirstSecond, 9);
  EXPECT_LE(out.searchesInFirstSecond, 10);
}

TEST(IntroTimeline, FrameWaitsAndFirstSeen) {
  IntroTimeline t;
  const auto visible = [] { return GameWindowSeen::Visible; };
  EXPECT_EQ(t.Advance(0, false, 1000, visible).waitMs, kIntroAnimateFrameMs);
  EXPECT_EQ(t.FirstSeen(), 0);
  IntroFrame opaque = t.Advance(300, false, 1000, visible);
  EXPECT_EQ(opaque.alpha, 255);
  EXPECT_EQ(opaque.waitMs, kIntroIdleFrameMs);
  // Found again later: the first sighting stays.
  t.Advance(450, false, 1000, visible);
  EXPECT_EQ(t.FirstSeen(), 0);
  const IntroFrame leaving = t.Advance(1800, false, 1000, visible);
  EXPECT_TRUE(leaving.fadeOutStarted);
  EXPECT_EQ(leaving.alpha, 255);
  EXPECT_EQ(leaving.waitMs, kIntroAnimateFrameMs);
  EXPECT_EQ(t.Advance(1950, false, 1000, visible).alpha, 255 - 150 * 255 / 300);
  EXPECT_TRUE(t.Advance(2100, false, 1000, visible).done);
}

}  // namespace
}  // namespace morvane::launch
