#include "platform/clock.h"

#include <gtest/gtest.h>

#include <regex>

namespace morvane::platform {
namespace {

TEST(Clock, TimeStampPadsEveryFieldOnA24HourClock) {
  struct Case {
    LocalDateTime t;
    const char* text;
  } cases[] = {
      {{2024, 1, 2, 3, 4, 5}, "2024-01-02 03:04:05"},
      {{1999, 12, 31, 23, 59, 59}, "1999-12-31 23:59:59"},
      {{2030, 6, 15, 0, 0, 0}, "2030-06-15 00:00:00"},
      {{2016, 12, 31, 23, 59, 60}, "2016-12-31 23:59:60"},  // leap second as the OS reports it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatTimeStamp(c.t), c.text);
  }
}

TEST(Clock, LocalTimeStampHasTheLogFormat) {
  const std::string stamp = LocalTimeStamp();
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")))
      << stamp;
  const LocalDateTime now = LocalNow();
  EXPECT_GE(now.year, 2020);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12);
  EXPECT_TRUE(now.hour >= 0 && now.hour <= 23);
}

TEST(Clock, SleepAdvancesTheMonotonicTick) {
  const std::int64_t before = TickCountMs();
  SleepMs(60);
  const std::int64_t after = TickCountMs();
  // Windows ticks have a granularity of up to about 16 ms.
  EXPECT_GE(after - before, 60 - 16);
  SleepMs(0);
  SleepMs(-5);  // returns at once instead of sleeping "forever"
  EXPECT_GE(TickCountMs(), after);
}

}  // namespace
}  // namespace morvane::platform
