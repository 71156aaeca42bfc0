#include "updater/download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/http.h"
#include "platform/number_format.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "startup/update_log.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"
#include "tests/updater/updater_test_support.h"
#include "updater/av_block.h"
#include "updater/http_status_error.h"

namespace morvane::updater {
namespace {

using std::chrono::milliseconds;
using test::Behavior;
using test::MakeBody;
using test::ReadFileText;
using test::TempDir;
using test::TestServer;
using test::WriteFileText;
using test_support::LogLines;
using test_support::RecordingSleeper;

constexpr const char* kAdvice =
    "If you use an antivirus, add the launcher and its folder as an exception: some antivirus "
    "products cut large downloads.";
constexpr const char* kRangeIgnored =
    " -> sin reanudacion. Probable antivirus/proxy interceptando.";

// A few write blocks, so that a whole download writes more than one block and its digest is
// taken on the pipe's thread, with the pipe's buffers going round.
constexpr std::size_t kSize = 5 * kDownloadBufferBytes + 12345;

std::string G(std::int64_t n) { return platform::FormatGroupedInteger(n); }

std::string SizeLine(int attempt, std::int64_t size, std::int64_t expected, bool noResume = false) {
  return "  [" + std::to_string(attempt) + "] " + G(size) + "/" + G(expected) + " B" +
         (noResume ? "  (sin resume)" : "");
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { startup::SetLogFolder(dir_.Path()); }

  DownloadOptions Options() {
    DownloadOptions options;
    options.sleep = sleeper_.AsSleeper();
    options.headersLimit = std::chrono::seconds(20);
    options.idleLimit = milliseconds(500);
    return options;
  }

  void Download(std::int64_t expected, const DownloadOptions& options) {
    digest_ = DownloadFile(
        client_, server_.Url("/file.bin"), tmp_, expected,
        [this](std::int64_t bytes) {
          bytes_.push_back(bytes);
          if (onBytes) onBytes(bytes);
        },
        options);
  }
  void Download(std::int64_t expected) { Download(expected, Options()); }

  std::vector<std::string> Ranges() const {
    std::vector<std::string> ranges;
    for (const auto& r : server_.Requests("/file.bin")) {
      ranges.push_back(r.Header("Range").value_or(""));
    }
    return ranges;
  }

  // The error the download ends with; fails the test when it succeeds.
  template <typename E>
  std::string ErrorOf(std::int64_t expected) {
    try {
      Download(expected);
    } catch (const E& e) {
      return e.what();
    }
    ADD_FAILURE() << "no error of the expected type";
    return {};
  }

  TestServer server_;
  TempDir dir_;
  std::filesystem::path tmp_ = dir_ / "file.bin.mrvtmp";
  RecordingSleeper sleeper_;
  platform::HttpClient client_;
  std::vector<std::int64_t> bytes_;
  std::function<void(std::int64_t)> onBytes;
  std::optional<platform::Sha256Digest> digest_;  // what the last Download returned
};

// One row: how the server answers each attempt, what the temporary file holds at the start,
// and what the client must ask, log and pause.
struct ServerCase {
  const char* name;
  std::size_t partial;  // the first bytes of the right content already downloaded
  std::vector<Behavior> behaviours;
  std::vector<std::string> ranges;  // the Range header of each request, "" for none
  std::vector<std::string> log;
  std::vector<std::int64_t> pauses;  // milliseconds
};

class DownloadServerCase : public DownloadTest, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(DownloadServerCase, EndsWithTheWholeFile) {
  const ServerCase& c = GetParam();
  const std::string body = MakeBody(kSize);
  server_.Serve("/file.bin", body, c.behaviours);
  if (c.partial > 0) {
    WriteFileText(tmp_, body.substr(0, c.partial));
  }
  Download(static_cast<std::int64_t>(kSize));

  EXPECT_TRUE(ReadFileText(tmp_) == body) << "the temporary file differs from the body";
  EXPECT_EQ(Ranges(), c.ranges);
  EXPECT_EQ(LogLines(dir_.Path()), c.log);
  EXPECT_EQ(sleeper_.Pauses(), c.pauses);
  ASSERT_FALSE(bytes_.empty());
  EXPECT_EQ(bytes_.back(), static_cast<std::int64_t>(kSize));
  // Taken while receiving, kept bytes included: the file is not read again for it.
  EXPECT_EQ(digest_, platform::Sha256Of(platform::AsBytes(body)));
}

TEST_F(DownloadTest, AResumedFilesDigestCoversTheBytesItKept) {
  const std::string body = MakeBody(kSize);
  server_.Serve("/file.bin", body);
  // Kept bytes that are not the body's: the digest must be the file's, not the server's. Less
  // than one block, and more than the pipe holds at once, so that reading them back waits for
  // its buffers.
  for (const std::size_t kept : {std::size_t{100000}, 4 * kDownloadBufferBytes + 1}) {
    SCOPED_TRACE(kept);
    const std::size_t asked = Ranges().size();
    WriteFileText(tmp_, std::string(kept, 'x'));
    Download(static_cast<std::int64_t>(kSize));
    ASSERT_EQ(Ranges().size(), asked + 1);
    EXPECT_EQ(Ranges().back(), "bytes=" + std::to_string(kept) + "-");
    const std::string file = ReadFileText(tmp_);
    EXPECT_TRUE(file == std::string(kept, 'x') + body.substr(kept));
    EXPECT_EQ(digest_, platform::Sha256Of(platform::AsBytes(file)));
  }

  // Accepted as it is, without a request: no digest, the caller reads the file.
  Download(static_cast<std::int64_t>(kSize));
  EXPECT_EQ(digest_, std::nullopt);
  // A last attempt that was cut gives none either.
  server_.Serve("/file.bin", body, {Behavior::Cut(1000)});
  std::filesystem::remove(tmp_);
  Download(0);
  EXPECT_EQ(digest_, std::nullopt);
}

const std::int64_t S = static_cast<std::int64_t>(kSize);

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadServerCase,
    ::testing::Values(
        ServerCase{"Fresh", 0, {}, {""}, {SizeLine(1, S, S)}, {}},
        ServerCase{"Resumed", 100000, {}, {"bytes=100000-"}, {SizeLine(1, S, S)}, {}},
        ServerCase{"RangeAnsweredWith200",
                   100000,
                   {Behavior::IgnoreRange()},
                   {"bytes=100000-"},
                   {std::string("  [1] Range IGNORADO (status 200)") + kRangeIgnored,
                    SizeLine(1, S, S, true)},
                   {}},
        ServerCase{"PartialContentFromTheStart",
                   100000,
                   {Behavior::RangeElsewhere(0)},
                   {"bytes=100000-"},
                   {std::string("  [1] Range IGNORADO (status 206)") + kRangeIgnored,
                    SizeLine(1, S, S, true)},
                   {}},
        // The misplaced part is written from 0 and comes out short; resume stays off, so the
        // next attempt starts over without a range.
        ServerCase{"PartialContentFromElsewhere",
                   100000,
                   {Behavior::RangeElsewhere(50000)},
                   {"bytes=100000-", ""},
                   {std::string("  [1] Range IGNORADO (status 206)") + kRangeIgnored,
                    SizeLine(1, S - 50000, S, true), SizeLine(2, S, S, true)},
                   {1000}},
        ServerCase{"NotSatisfiable",
                   100000,
                   {Behavior::NotSatisfiable(), Behavior::Normal()},
                   {"bytes=100000-", ""},
                   {"  [1] 416: descarto el parcial y reempiezo", SizeLine(2, S, S)},
                   {}},
        ServerCase{"CutThenResumed",
                   0,
                   {Behavior::Cut(120000), Behavior::Normal()},
                   {"", "bytes=120000-"},
                   {"  [1] corte: NetworkError", SizeLine(1, 120000, S), SizeLine(2, S, S)},
                   {1000}},
        ServerCase{"StallThenResumed",
                   0,
                   {Behavior::Stall(120000), Behavior::Normal()},
                   {"", "bytes=120000-"},
                   {"  [1] corte: NetworkError", SizeLine(1, 120000, S), SizeLine(2, S, S)},
                   {1000}},
        ServerCase{"ServerErrorThenFine",
                   0,
                   {Behavior::Status(500), Behavior::Normal()},
                   {"", ""},
                   {"  [1] corte: HttpError", SizeLine(1, 0, S), SizeLine(2, S, S)},
                   {3000}},
        ServerCase{"SlowBody",
                   0,
                   {Behavior::Slow(16384, milliseconds(2))},
                   {""},
                   {SizeLine(1, S, S)},
                   {}}),
    [](const ::testing::TestParamInfo<ServerCase>& row) { return row.param.name; });

// A slow link: every read is on disk and reported at once, long before the body ends, so that
// a transfer cut at any moment keeps what arrived and the player sees it move.
TEST_F(DownloadTest, EachReadReachesTheFileAndTheCallerAtOnce) {
  constexpr std::int64_t kSlowSize = 200000;  // less than one read or one write block
  server_.Serve("/file.bin", MakeBody(kSlowSize), {Behavior::Slow(10000, milliseconds(20))});
  std::vector<std::int64_t> onDisk;
  onBytes = [&](std::int64_t) { onDisk.push_back(platform::File::FileSizeOrZero(tmp_)); };
  Download(kSlowSize);

  ASSERT_GE(bytes_.size(), 2u);
  EXPECT_LT(bytes_.front(), kSlowSize) << "reported before the end of the body";
  EXPECT_GT(bytes_.front(), 0);
  EXPECT_EQ(onDisk, bytes_) << "the file holds every byte reported";
  EXPECT_EQ(bytes_.back(), kSlowSize);
}

TEST_F(DownloadTest, AFileOfTheExpectedSizeNeedsNoRequest) {
  server_.Serve("/file.bin", MakeBody(1000));
  WriteFileText(tmp_, std::string(1000, 'x'));
  Download(1000);
  EXPECT_EQ(server_.RequestCount("/file.bin"), 0);
  EXPECT_EQ(ReadFileText(tmp_), std::string(1000, 'x'));
  EXPECT_TRUE(LogLines(dir_.Path()).empty());
}

TEST_F(DownloadTest, AFileLongerThanExpectedIsDownloadedAgainFromZero) {
  const std::string body = MakeBody(1000);
  server_.Serve("/file.bin", body);
  WriteFileText(tmp_, body + "trailing");
  Download(1000);
  EXPECT_EQ(Ranges(), std::vector<std::string>{""});
  EXPECT_EQ(ReadFileText(tmp_), body);
}

TEST_F(DownloadTest, ACutThatGrowsEveryTimeFailsAfterEightAttempts) {
  server_.Serve("/file.bin", MakeBody(100000), {Behavior::Cut(1000)});
  EXPECT_EQ(ErrorOf<platform::IoError>(100000), "Download failed after 8 attempts (" + G(8000) +
                                                    "/" + G(100000) + " bytes). " + kAdvice);
  EXPECT_EQ(sleeper_.Pauses(), std::vector<std::int64_t>(8, 1000));
  std::vector<std::string> ranges{""};
  std::vector<std::string> log;
  for (int n = 1; n <= 8; ++n) {
    if (n > 1) ranges.push_back("bytes=" + std::to_string((n - 1) * 1000) + "-");
    log.push_back("  [" + std::to_string(n) + "] corte: NetworkError");
    log.push_back(SizeLine(n, n * 1000, 100000));
  }
  EXPECT_EQ(Ranges(), ranges);
  EXPECT_EQ(LogLines(dir_.Path()), log);
  EXPECT_EQ(platform::File::FileSizeOrZero(tmp_), 8000) << "a failed call keeps the partial file";
}

// A listed file the server does not have is the publisher's fault, not the connection's: asked
// once, said in its own line, and no antivirus advice.
TEST_F(DownloadTest, AFileTheServerDoesNotHaveEndsTheCallAtOnce) {
  struct Row {
    int status;
    std::int64_t partial;
  };
  for (const Row row : {Row{404, 0}, Row{410, 0}, Row{404, 300}}) {
    SCOPED_TRACE(row.status);
    std::filesystem::remove(dir_ / "updater.log");
    std::filesystem::remove(tmp_);
    if (row.partial > 0) test::WriteFileText(tmp_, std::string(row.partial, 'x'));
    server_.Serve("/file.bin", MakeBody(5000), {Behavior::Status(row.status)});
    const int asked = server_.RequestCount("/file.bin");
    const std::string message = ErrorOf<MissingOnServerError>(5000);
    EXPECT_EQ(message,
              "GET " + server_.Url("/file.bin") + ": HTTP status " + std::to_string(row.status));
    EXPECT_TRUE(sleeper_.Pauses().empty());
    EXPECT_EQ(server_.RequestCount("/file.bin") - asked, 1);
    EXPECT_EQ(LogLines(dir_.Path()),
              std::vector<std::string>{"  [1] el servidor no tiene el archivo (status " +
                                       std::to_string(row.status) + "): falta en la publicacion"});
    EXPECT_EQ(platform::File::FileSizeOrZero(tmp_), row.partial) << "a partial file is kept";
  }
}

TEST_F(DownloadTest, AnotherErrorStatusStallsAfterFourAttempts) {
  server_.Serve("/file.bin", MakeBody(5000), {Behavior::Status(503)});
  EXPECT_EQ(ErrorOf<platform::IoError>(5000),
            "Download stalled at 0/" + G(5000) + " bytes. " + std::string(kAdvice));
  EXPECT_EQ(sleeper_.Pauses(), (std::vector<std::int64_t>{3000, 5000, 7000}));
  std::vector<std::string> log;
  for (int n = 1; n <= 4; ++n) {
    log.push_back("  [" + std::to_string(n) + "] corte: HttpError");
    log.push_back(SizeLine(n, 0, 5000));
  }
  EXPECT_EQ(LogLines(dir_.Path()), log);
}

TEST_F(DownloadTest, AServerAnsweringOnly416FailsWithoutPauses) {
  server_.Serve("/file.bin", MakeBody(1000), {Behavior::NotSatisfiable()});
  EXPECT_EQ(ErrorOf<platform::IoError>(1000),
            "Download failed after 8 attempts (0/" + G(1000) + " bytes). " + kAdvice);
  EXPECT_TRUE(sleeper_.Pauses().empty());
  EXPECT_EQ(server_.RequestCount("/file.bin"), 8);
}

TEST_F(DownloadTest, WithoutAnExpectedSizeTheFirstAttemptThatEndsCompletes) {
  struct Row {
    std::int64_t expected;
    Behavior behaviour;
    std::int64_t size;
    std::string firstLine;  // before the size line, if any
  };
  const std::vector<Row> rows = {
      {0, Behavior::Normal(), 2000, ""},
      {0, Behavior::Cut(700), 700, "  [1] corte: NetworkError"},
      {-1, Behavior::Status(500), 0, "  [1] corte: HttpError"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    std::filesystem::remove(dir_ / "updater.log");
    std::filesystem::remove(tmp_);
    server_.Serve("/file.bin", MakeBody(2000), {row.behaviour});
    Download(row.expected);
    std::vector<std::string> log;
    if (!row.firstLine.empty()) log.push_back(row.firstLine);
    log.push_back(SizeLine(1, row.size, row.expected));
    EXPECT_EQ(LogLines(dir_.Path()), log);
    EXPECT_EQ(platform::File::FileSizeOrZero(tmp_), row.size);
    EXPECT_EQ(server_.RequestCount("/file.bin"), 1);
  }
  EXPECT_TRUE(sleeper_.Pauses().empty());
}

TEST_F(DownloadTest, AWriteFailureWithAnAntivirusCodeIsABlockOfTheTemporaryFile) {
  server_.Serve("/file.bin", MakeBody(kSize));
  onBytes = [](std::int64_t) { throw platform::IoError("scanner refused the write", 0x800700E1); };
  try {
    Download(S);
    FAIL() << "no error";
  } catch (const AvBlockedException& e) {
    EXPECT_EQ(e.FilePath(), tmp_);
  }
  EXPECT_EQ(server_.RequestCount("/file.bin"), 1) << "a block is not retried";
}

// Failures half-way through, once blocks wait for the digest on its thread: the call ends as
// it would without that thread, the file keeps every byte reported, and an attempt that follows
// takes its digest from the kept bytes again.
TEST_F(DownloadTest, AFailureHalfWayThroughEndsTheAttemptAsBefore) {
  const std::int64_t failFrom = 3 * static_cast<std::int64_t>(kDownloadBufferBytes);
  const std::string body = MakeBody(kSize);
  enum class Ends { kBlock, kCancelled, kNextAttempt };
  struct Row {
    const char* name;
    Ends ends;
  };
  for (const Row& row : {Row{"antivirus code", Ends::kBlock}, Row{"cancelled", Ends::kCancelled},
                         Row{"any other error", Ends::kNextAttempt}}) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(tmp_);
    std::filesystem::remove(dir_ / "updater.log");
    bytes_.clear();
    digest_.reset();
    // A cancellation is seen between reads: the body comes slowly enough to leave some.
    server_.Serve("/file.bin", body,
                  {row.ends == Ends::kCancelled ? Behavior::Slow(65536, milliseconds(2))
                                                : Behavior::Normal()});
    platform::Cancellation cancel;
    DownloadOptions options = Options();
    options.cancel = &cancel;
    bool failed = false;
    onBytes = [&](std::int64_t bytes) {
      if (failed || bytes < failFrom) return;
      failed = true;
      switch (row.ends) {
        case Ends::kBlock:
          throw platform::IoError("scanner refused the write", 0x800700E1);
        case Ends::kCancelled:
          cancel.Cancel();
          return;
        case Ends::kNextAttempt:
          throw platform::IoError("disk went away", 0);
      }
    };
    std::string error;
    try {
      Download(S, options);
    } catch (const AvBlockedException& e) {
      error = "block of " + e.FilePath().filename().string();
    } catch (const platform::HttpCancelled&) {
      error = "cancelled";
    }
    ASSERT_TRUE(failed);
    switch (row.ends) {
      case Ends::kBlock:
        EXPECT_EQ(error, "block of file.bin.mrvtmp");
        break;
      case Ends::kCancelled:
        EXPECT_EQ(error, "cancelled");
        EXPECT_TRUE(LogLines(dir_.Path()).empty());
        break;
      case Ends::kNextAttempt: {
        EXPECT_EQ(error, "");
        const std::vector<std::string> log = LogLines(dir_.Path());
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[0], "  [1] corte: IoError");
        EXPECT_EQ(log[2], SizeLine(2, S, S));
        EXPECT_EQ(ReadFileText(tmp_), body);
        EXPECT_EQ(digest_, platform::Sha256Of(platform::AsBytes(body)));
        continue;
      }
    }
    EXPECT_EQ(digest_, std::nullopt);
    EXPECT_GE(platform::File::FileSizeOrZero(tmp_), failFrom);
    EXPECT_EQ(platform::File::FileSizeOrZero(tmp_), bytes_.back())
        << "every byte reported is on disk";
    EXPECT_TRUE(ReadFileText(tmp_) == body.substr(0, static_cast<std::size_t>(bytes_.back())));
  }
}

TEST_F(DownloadTest, AFileRemovedRightAfterItsLastWriteIsABlock) {
  if (test::kWindows) {
    GTEST_SKIP() << "the open file has no delete sharing on Windows; the scanner acts later";
  }
  server_.Serve("/file.bin", MakeBody(kSize));
  onBytes = [this](std::int64_t bytes) {
    if (bytes == S) std::filesystem::remove(tmp_);
  };
  try {
    Download(S);
    FAIL() << "no error";
  } catch (const AvBlockedException& e) {
    EXPECT_EQ(e.FilePath(), tmp_);
  }
}

// A mirror that answers a small listed file with far more: nothing past the listed size reaches
// the disk, neither when the Content-Length says so before the body (refused, the file left as
// it was) nor when the body simply goes on (cut at the listed size at once).
TEST_F(DownloadTest, NothingPastTheListedSizeReachesTheDisk) {
  constexpr std::int64_t kListed = 6;
  constexpr std::int64_t kMore = std::int64_t{200} * 1024 * 1024;
  const std::string body = MakeBody(1024 * 1024);
  const std::string refused = "  [{1}] Content-Length " + G(kListed + kMore) + " B supera los " +
                              G(kListed) + " B que faltan del tamano listado, rechazado";
  struct Row {
    const char* name;
    std::string partial;  // already in the temporary file
    Behavior behaviour;
    std::vector<std::string> log;  // "{1}" stands for each attempt's number
    std::string error;             // empty: the call ends with the file
    std::string file;              // what the temporary file holds at the end ("": none)
    int attempts;                  // four without growth end the call
  };
  const std::vector<Row> rows = {
      {"announced by Content-Length",
       "",
       Behavior::Endless(kListed + kMore),
       {refused, "  [{1}] 0/" + G(kListed) + " B"},
       "Download stalled at 0/" + G(kListed) + " bytes. " + kAdvice,
       "",
       4},
      {"a body without Content-Length that does not end",
       "",
       Behavior::Endless(),
       {"  [{1}] el cuerpo pasa del tamano listado (" + G(kListed) + " B), cortado",
        "  [{1}] " + G(kListed) + "/" + G(kListed) + " B"},
       "",
       body.substr(0, kListed),
       1},
      // The partial answer's length is judged against what is still missing; the kept bytes
      // stay for a later attempt.
      {"a resumed file",
       body.substr(0, 3),
       Behavior::Normal(),
       {"  [{1}] Content-Length " + G(static_cast<std::int64_t>(body.size()) - 3) +
            " B supera los " + G(kListed - 3) + " B que faltan del tamano listado, rechazado",
        "  [{1}] 3/" + G(kListed) + " B"},
       "Download stalled at 3/" + G(kListed) + " bytes. " + kAdvice,
       body.substr(0, 3),
       5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(dir_ / "updater.log");
    std::filesystem::remove(tmp_);
    if (!row.partial.empty()) {
      WriteFileText(tmp_, row.partial);
    }
    bytes_.clear();
    server_.Serve("/file.bin", body, {row.behaviour});
    std::int64_t mostOnDisk = 0;
    onBytes = [&](std::int64_t) {
      mostOnDisk = std::max(mostOnDisk, platform::File::FileSizeOrZero(tmp_));
    };
    std::string error;
    try {
      Download(kListed);
    } catch (const platform::IoError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, row.error);
    EXPECT_LE(mostOnDisk, kListed);
    EXPECT_EQ(std::filesystem::exists(tmp_) ? ReadFileText(tmp_) : "", row.file);
    std::vector<std::string> log;
    for (int n = 1; n <= row.attempts; ++n) {
      for (const std::string& line : row.log) {
        log.push_back(platform::FillHoles(line, {std::to_string(n)}));
      }
    }
    EXPECT_EQ(LogLines(dir_.Path()), log);
  }
}

// A server that trickles never falls silent for the idle limit; below the minimum rate the
// attempt ends all the same and the next one resumes. The window is shortened so that the
// test need not wait minutes; a transfer above the rate is never cut by it.
TEST_F(DownloadTest, ATransferBelowTheMinimumRateEndsTheAttempt) {
  constexpr std::int64_t kBodySize = 100000;
  const std::string body = MakeBody(kBodySize);
  DownloadOptions options = Options();
  options.minimumRate = MinimumRate{1024, milliseconds(400)};
  struct Row {
    const char* name;
    Behavior first;
    bool cut;
  };
  for (const Row& row :
       {Row{"a byte every 20 ms", Behavior::Slow(1, milliseconds(20)), true},
        Row{"10 KB every 20 ms", Behavior::Slow(10000, milliseconds(20)), false}}) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(dir_ / "updater.log");
    std::filesystem::remove(tmp_);
    server_.Serve("/file.bin", body, {row.first, Behavior::Normal()});
    const std::size_t pausesBefore = sleeper_.Pauses().size();
    Download(kBodySize, options);
    EXPECT_TRUE(ReadFileText(tmp_) == body);
    const std::vector<std::string> log = LogLines(dir_.Path());
    const std::vector<std::string> ranges = Ranges();
    if (!row.cut) {
      EXPECT_EQ(log, std::vector<std::string>{SizeLine(1, kBodySize, kBodySize)});
      EXPECT_EQ(sleeper_.Pauses().size(), pausesBefore);
      continue;
    }
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].rfind("  [1] demasiado lento: ", 0), 0u) << log[0];
    EXPECT_NE(log[0].find(" (minimo 1024 B/s), cortado"), std::string::npos) << log[0];
    EXPECT_EQ(log[2], SizeLine(2, kBodySize, kBodySize));
    ASSERT_GE(ranges.size(), 2u);
    EXPECT_EQ(ranges.back().rfind("bytes=", 0), 0u) << "the next attempt resumes";
    ASSERT_EQ(sleeper_.Pauses().size(), pausesBefore + 1);
    EXPECT_EQ(sleeper_.Pauses().back(), 1000) << "a failed attempt that grew the file";
  }
}

TEST_F(DownloadTest, CancellationsPassThroughWithoutRetry) {
  server_.Serve("/file.bin", MakeBody(1000), {Behavior::DelayHeaders(milliseconds(3000))});
  {
    DownloadOptions options = Options();
    options.headersLimit = milliseconds(200);
    EXPECT_THROW(Download(1000, options), platform::HttpCancelled);
  }
  {
    platform::Cancellation cancelled;
    cancelled.Cancel();
    DownloadOptions options = Options();
    options.cancel = &cancelled;
    EXPECT_THROW(Download(1000, options), platform::HttpCancelled);
  }
  EXPECT_LE(server_.RequestCount("/file.bin"), 1);
  EXPECT_TRUE(LogLines(dir_.Path()).empty());
  EXPECT_TRUE(sleeper_.Pauses().empty());
}

TEST_F(DownloadTest, NobodyElseMayOpenTheFileWhileItIsWritten) {
  if (!test::kWindows) {
    GTEST_SKIP() << "Linux has no sharing modes to enforce";
  }
  server_.Serve("/file.bin", MakeBody(kSize));
  bool refused = false;
  onBytes = [&](std::int64_t bytes) {
    if (bytes < S) {
      try {
        platform::File::OpenRead(tmp_, platform::FileShare::ReadWriteDelete);
      } catch (const platform::IoError&) {
        refused = true;
      }
    }
  };
  Download(S);
  EXPECT_TRUE(refused);
}

TEST(RetryPauseTest, GrowsWithTheStallsUpToEightSeconds) {
  const std::vector<std::int64_t> expected = {1000, 3000, 5000, 7000, 8000, 8000};
  for (int stalls = 0; stalls < 6; ++stalls) {
    EXPECT_EQ(RetryPause(stalls).count(), expected[static_cast<std::size_t>(stalls)]);
  }
}

}  // namespace
}  // namespace morvane::updater
