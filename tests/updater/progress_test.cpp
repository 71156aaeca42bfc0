#include "updater/progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/number_format_decimal.h"

namespace morvane::updater {
namespace {

constexpr std::int64_t kMiB = 1048576;
const std::string kDot = "  \xC2\xB7  ";

// A number with one decimal as the user's regional settings write it: "1.5" -> "1,5" under
// Spanish settings.
std::string D(std::string number) {
  const auto point = number.find('.');
  if (point != std::string::npos) {
    number.replace(point, 1, platform::UserDecimalSeparator());
  }
  return number;
}

struct Report {
  std::string text;
  double fraction;
};

// A run with a clock the test moves by hand and a callback that keeps every report.
class ProgressTest : public ::testing::Test {
 protected:
  RunProgress& Start(std::int64_t totalBytes) {
    run_ = std::make_unique<RunProgress>(
        [this](const std::string& text, double fraction) {
          reports_.push_back({text, fraction});
        },
        totalBytes, [this] { return nowMs_; });
    return *run_;
  }
  void At(std::int64_t ms, const FileProgress& file, std::int64_t bytes) {
    nowMs_ = startMs_ + ms;
    file(bytes);
  }

  std::int64_t startMs_ = 987654321;  // the tick source's zero is arbitrary
  std::int64_t nowMs_ = startMs_;
  std::unique_ptr<RunProgress> run_;
  std::vector<Report> reports_;
};

TEST_F(ProgressTest, FirstCallReportsAtOnceWithoutSpeed) {
  FileProgress file(Start(4 * kMiB), "data/maps/world.pak", kMiB);
  At(0, file, kMiB / 2);
  ASSERT_EQ(reports_.size(), 1U);
  EXPECT_EQ(reports_[0].text, "Downloading world.pak  (" + D("1.5") + " MB / " + D("4.0") + " MB)");
  EXPECT_DOUBLE_EQ(reports_[0].fraction, 0.375);
}

TEST_F(ProgressTest, ReportsAtMostFourTimesASecondExceptTheLast) {
  FileProgress file(Start(10 * kMiB), "a.pak", 0);
  At(0, file, 1 * kMiB);
  At(100, file, 2 * kMiB);  // 0.1 s later, not done: throttled
  EXPECT_EQ(reports_.size(), 1U);
  At(250, file, 3 * kMiB);  // 0.25 s after the last report
  EXPECT_EQ(reports_.size(), 2U);
  At(260, file, 10 * kMiB);  // reaches the total 0.01 s later: never throttled
  ASSERT_EQ(reports_.size(), 3U);
  EXPECT_DOUBLE_EQ(reports_[2].fraction, 1.0);
  EXPECT_EQ(
      reports_[2].text.rfind("Downloading a.pak  (" + D("10.0") + " MB / " + D("10.0") + " MB)", 0),
      0U)
      << reports_[2].text;
}

TEST_F(ProgressTest, SpeedIsASmoothedAverageOfHalfSecondSamples) {
  FileProgress file(Start(4 * kMiB), "dir/b.pak", 0);
  At(0, file, 0);        // first sample, no speed
  At(1000, file, kMiB);  // 1 MiB in 1 s: the first measured speed is taken as it is
  ASSERT_EQ(reports_.size(), 2U);
  EXPECT_EQ(reports_[1].text, "Downloading b.pak  (" + D("1.0") + " MB / " + D("4.0") + " MB)" +
                                  kDot + D("1.0") + " MB/s" + kDot + "3s left");
  At(1300, file, kMiB + kMiB / 4);  // 0.3 s after the sample: speed unchanged
  ASSERT_EQ(reports_.size(), 3U);
  EXPECT_NE(reports_[2].text.find(kDot + D("1.0") + " MB/s" + kDot + "2s left"), std::string::npos)
      << reports_[2].text;
  // Sample 1 s after the last one with 0.5 MiB more: 0.3 x 0.5 + 0.7 x 1.0 = 0.85 MiB/s,
  // 870.4 KiB/s; 2.5 MiB left takes 2.94 s.
  At(2000, file, kMiB + kMiB / 2);
  ASSERT_EQ(reports_.size(), 4U);
  EXPECT_EQ(reports_[3].text, "Downloading b.pak  (" + D("1.5") + " MB / " + D("4.0") + " MB)" +
                                  kDot + "870 KB/s" + kDot + "2s left");
}

TEST_F(ProgressTest, AFileStartedAgainPullsTheSpeedDownButNotBelowZero) {
  FileProgress file(Start(4 * kMiB), "c.pak", 0);
  At(0, file, 0);
  At(1000, file, 2 * kMiB);  // 2 MiB/s
  At(2000, file, 0);         // checksum mismatch: the download restarts from zero
  ASSERT_EQ(reports_.size(), 3U);
  // 0.3 x 0 + 0.7 x 2 MiB/s = 1.4 MiB/s; 4 MiB left take 2.86 s.
  EXPECT_EQ(reports_[2].text, "Downloading c.pak  (" + D("0.0") + " MB / " + D("4.0") + " MB)" +
                                  kDot + D("1.4") + " MB/s" + kDot + "2s left");
  EXPECT_DOUBLE_EQ(reports_[2].fraction, 0.0);
}

TEST_F(ProgressTest, ANegativeFirstMeasurementLeavesNoSpeed) {
  FileProgress file(Start(4 * kMiB), "c.pak", 0);
  At(0, file, kMiB);
  At(1000, file, 0);
  ASSERT_EQ(reports_.size(), 2U);
  EXPECT_EQ(reports_[1].text, "Downloading c.pak  (" + D("0.0") + " MB / " + D("4.0") + " MB)");
}

// The language is asked at every report, so a change while the run goes on shows at its next
// report.
TEST_F(ProgressTest, TheLineFollowsThePlayersLanguageAtEveryReport) {
  bool spanish = true;
  RunProgress& run = Start(4 * kMiB);
  run.SetLanguage([&spanish] { return spanish; });
  FileProgress file(run, "dir/b.pak", 0);
  At(0, file, 0);
  At(1000, file, kMiB);
  ASSERT_EQ(reports_.size(), 2U);
  EXPECT_EQ(reports_[0].text, "Descargando b.pak  (" + D("0.0") + " MB / " + D("4.0") + " MB)");
  EXPECT_EQ(reports_[1].text, "Descargando b.pak  (" + D("1.0") + " MB / " + D("4.0") + " MB)" +
                                  kDot + D("1.0") + " MB/s" + kDot + "quedan 3s");
  spanish = false;
  At(1500, file, 2 * kMiB);
  ASSERT_EQ(reports_.size(), 3U);
  EXPECT_EQ(reports_[2].text.rfind("Downloading b.pak", 0), 0U) << reports_[2].text;
}

TEST_F(ProgressTest, LaterFilesCountFromTheBytesOfEarlierOnes) {
  RunProgress& run = Start(3 * kMiB);
  FileProgress first(run, "one.pak", 0);
  At(0, first, 2 * kMiB);
  FileProgress second(run, "sub/two.pak", ProgressBytes(2 * kMiB));
  At(500, second, kMiB / 2);
  ASSERT_EQ(reports_.size(), 2U);
  EXPECT_EQ(
      reports_[1].text.rfind("Downloading two.pak  (" + D("2.5") + " MB / " + D("3.0") + " MB)", 0),
      0U)
      << reports_[1].text;
  EXPECT_DOUBLE_EQ(reports_[1].fraction, 2.5 / 3.0);
}

TEST_F(ProgressTest, AllSizesInvalidMeansFractionZeroAndZeroTotal) {
  const std::int64_t total = ProgressBytes(-1) + ProgressBytes(0);
  EXPECT_EQ(total, 0);
  FileProgress file(Start(total), "bad-size.dat", 0);
  At(0, file, 0);
  At(100, file, 300000);  // at or past the total of 0: never throttled
  ASSERT_EQ(reports_.size(), 2U);
  EXPECT_EQ(reports_[0].text,
            "Downloading bad-size.dat  (" + D("0.0") + " MB / " + D("0.0") + " MB)");
  EXPECT_EQ(reports_[1].text,
            "Downloading bad-size.dat  (" + D("0.3") + " MB / " + D("0.0") + " MB)");
  for (const auto& r : reports_) {
    EXPECT_EQ(r.fraction, 0.0);
  }
}

TEST(FormatSize, MegabytesWithOneRoundedDecimal) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0.0 MB"},
      {1572864, "1.5 MB"},
      {kMiB, "1.0 MB"},
      {52428, "0.0 MB"},                   // 0.04999...
      {52429, "0.1 MB"},                   // 0.05000...
      {1310720, "1.3 MB"},                 // exactly 1.25: halves round away from zero
      {262144, "0.3 MB"},                  // exactly 0.25
      {1835008, "1.8 MB"},                 // exactly 1.75
      {10 * 1024 * kMiB, "10240.0 MB"},    // no digit grouping
      {kMiB * 999 + 996148, "1000.0 MB"},  // 999.95000076 carries into the thousands
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatSize(c.bytes), D(c.text)) << c.bytes;
  }
}

TEST(FormatSpeed, MegabytesFromOneUpKilobytesBelow) {
  struct Case {
    double bytesPerSecond;
    const char* text;
  };
  const Case cases[] =
      {
          {900000, "879 KB/s"},   {1048576, "1.0 MB/s"},
          {1048575, "1024 KB/s"},  // just under 1 MB/s stays in kilobytes
          {1310720, "1.3 MB/s"},   // exactly 1.25
          {512, "1 KB/s"},         // exactly half a kilobyte rounds up
          {511, "0 KB/s"},        {1536, "2 KB/s"},
          {1, "0 KB/s"},          {52428800, "50.0 MB/s"},
      };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatSpeed(c.bytesPerSecond), D(c.text)) << c.bytesPerSecond;
  }
}

TEST(FormatRemaining, HoursMinutesOrSecondsLeft) {
  struct Case {
    double seconds;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {3725, "1h 2m left"},   {125, "2m 5s left"}, {59.9, "59s left"},   {90000, ""},
      {86400, "24h 0m left"}, {86400.001, ""},     {3600, "1h 0m left"}, {3599.99, "59m 59s left"},
      {60, "1m 0s left"},     {0.5, "0s left"},    {0, "0s left"},       {-0.001, ""},
      {std::nan(""), ""},     {inf, ""},           {-inf, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRemaining(c.seconds), c.text) << c.seconds;
  }
  // The Spanish forms, and the same empty text outside the range.
  const Case spanish[] = {
      {3725, "quedan 1h 2m"}, {125, "quedan 2m 5s"}, {59.9, "quedan 59s"}, {90000, ""}, {-1, ""},
  };
  for (const auto& c : spanish) {
    EXPECT_EQ(FormatRemaining(c.seconds, true), c.text) << c.seconds;
  }
}

// Files in flight side by side: bytes done are the verified files' listed sizes plus what each
// file in flight has now; the name is the last reporter's; a file that starts over pulls the
// total down by what it had.
TEST_F(ProgressTest, APlanCountsEveryFileInFlightTogether) {
  PlanProgress plan(Start(4 * kMiB));
  const auto at = [&](std::int64_t ms, std::size_t key, const char* path, std::int64_t bytes) {
    nowMs_ = startMs_ + ms;
    plan.FileBytes(key, path, bytes);
  };
  at(0, 0, "a/one.bin", kMiB / 2);
  at(300, 1, "a/two.bin", kMiB / 2);
  at(310, 0, "a/one.bin", kMiB);  // throttled, but counted
  at(600, 1, "a/two.bin", kMiB);
  plan.FileDone(0, kMiB);
  at(900, 1, "a/two.bin", 0);  // two starts over
  plan.FileDone(1, 2 * kMiB);  // a listed size other than what was seen
  at(1200, 2, "b/three.bin", 2 * kMiB);

  ASSERT_EQ(reports_.size(), 5U) << "four a second, and the one that reaches the total";
  const auto starts = [&](std::size_t i, const std::string& text) {
    return reports_[i].text.rfind(text, 0) == 0;
  };
  EXPECT_TRUE(starts(0, "Downloading one.bin  (" + D("0.5") + " MB / "));
  EXPECT_TRUE(starts(1, "Downloading two.bin  (" + D("1.0") + " MB / "));
  EXPECT_TRUE(starts(2, "Downloading two.bin  (" + D("2.0") + " MB / "));
  EXPECT_TRUE(starts(3, "Downloading two.bin  (" + D("1.0") + " MB / "));
  EXPECT_TRUE(starts(4, "Downloading three.bin  (" + D("5.0") + " MB / "));
  EXPECT_DOUBLE_EQ(reports_[3].fraction, 0.25);
}

}  // namespace
}  // namespace morvane::updater
