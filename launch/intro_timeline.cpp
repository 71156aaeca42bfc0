/*
 * Computes the splash's geometry and frame states from plain numbers, without touching a window.
 * Advance keeps its state in members and works in a fixed order: it refreshes the search result
 * when one is due, decides whether to leave, then derives opacity and waiting time. Elapsed times
 * must therefore not run backwards between calls, and one object serves one splash.
 */
#include "launch/intro_timeline.h"

#include <algorithm>
#include <cmath>

namespace morvane::launch {

IntroSize SplashSize(int imageWidth, int imageHeight, int monitorWidth, int monitorHeight) {
  if (imageWidth <= 0 || imageHeight <= 0 || monitorWidth <= 0 || monitorHeight <= 0) {
    return {};
  }
  // A 1000x500 image on a 1920x1080 monitor is limited to 614.4 by width and 777.6 by height,
  // giving 614x307.
  const double w = std::min({static_cast<double>(imageWidth), monitorWidth * kIntroMaxWidthShare,
                             imageWidth * (monitorHeight * kIntroMaxHeightShare) / imageHeight});
  IntroSize size;
  size.width = static_cast<int>(w);
  // nearbyint rounds in the default mode, to nearest with halves to even.
  size.height =
      static_cast<int>(std::nearbyint(static_cast<double>(size.width) * imageHeight / imageWidth));
  return size;
}

IntroPoint SplashPosition(int monitorLeft, int monitorTop, int monitorWidth, int monitorHeight,
                          IntroSize size) {
  return {monitorLeft + (monitorWidth - size.width) / 2,
          monitorTop + (monitorHeight - size.height) / 2 - monitorHeight / 40};
}

IntroFrame IntroTimeline::Advance(std::int64_t elapsed, bool cancelled, std::int32_t settleMs,
                                  const std::function<GameWindowSeen()>& search) {
  IntroFrame frame;
  if (elapsed >= nextSearch_) {
    const GameWindowSeen seen = search ? search() : GameWindowSeen::NotAttached;
    // Each search replaces the last answer, but firstSeen_ and sawCloaked_ survive, so a window
    // that briefly vanishes does not restart its settle time.
    windowFound_ = false;
    ready_ = false;
    exited_ = seen == GameWindowSeen::Exited;
    if (seen == GameWindowSeen::Cloaked) {
      sawCloaked_ = true;
    } else if (seen == GameWindowSeen::Visible) {
      windowFound_ = true;
      if (firstSeen_ < 0) {
        firstSeen_ = elapsed;
      }
      // A game that uncloaks its window has finished its own start; one that shows it at once
      // is given its settle time.
      ready_ = sawCloaked_ || elapsed - firstSeen_ >= settleMs;
    }
    nextSearch_ = elapsed + kIntroSearchEveryMs;
  }

  // The negative start marks "not leaving yet", so the fade-out begins once and cannot be reversed
  // by later searches.
  if (fadeOutStart_ < 0 &&
      (cancelled || exited_ || (ready_ && elapsed >= kIntroMinimumMs) || elapsed > kIntroLimitMs)) {
    frame.fadeOutStarted = true;
    frame.bringGameToFront = ready_ && windowFound_;
    fadeOutStart_ = elapsed;
  }

  std::int64_t alpha = 0;
  if (fadeOutStart_ < 0) {
    alpha = std::min<std::int64_t>(255, elapsed * 255 / kIntroFadeInMs);
  } else {
    // At 150 ms into the fade, 150 * 255 / 300 truncates to 127, leaving alpha 128; at 300 ms it
    // reaches 0.
    alpha = 255 - (elapsed - fadeOutStart_) * 255 / kIntroFadeOutMs;
    if (alpha <= 0) {
      frame.done = true;
    }
  }
  frame.alpha = static_cast<int>(std::clamp<std::int64_t>(alpha, 0, 255));
  frame.waitMs = frame.alpha == 255 && fadeOutStart_ < 0 ? kIntroIdleFrameMs : kIntroAnimateFrameMs;
  return frame;
}

}  // namespace morvane::launch
