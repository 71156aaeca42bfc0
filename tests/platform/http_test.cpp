/*
 * Drives HttpClient, its sinks and ParseContentRange against a local server whose scripted
 * Behavior decides how an answer is delayed, cut or bent. A test registers a path with Serve,
 * builds a request with the Request helper and hands it to Get with a sink. It then compares up to
 * three views of the exchange: the returned response, what the sink gathered and what the server
 * logged. Expected failures go through ExpectNetworkError, which turns the exception into a plain
 * Failure with its duration. Limits, scripted delays and the asserted time bounds depend on one
 * another and have to be changed together.
 */
#include "platform/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "tests/support/nginx.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"

namespace morvane::platform {
namespace {

using std::chrono::milliseconds;
using test::Behavior;
using test::TestServer;

using Clock = std::chrono::steady_clock;

// Keeps what a request delivered, in the order it came.
struct Recorder : HttpSink {
  // Returned from OnResponse; false declines the body while the request itself still succeeds.
  bool takeBody = true;
  // A count rather than a flag, so a redirect whose intermediate answer leaked to the sink would
  // show as 2.
  int responses = 0;
  HttpResponse response;
  std::string body;
  std::vector<std::size_t> chunks;
  bool bodyBeforeResponse = false;
  std::size_t readEnds = 0;
  std::size_t bytesBeforeLastReadEnd = 0;  // body bytes that had reached the sink by then
  // Runs after the chunk has been recorded, so the chunk that triggers a throw is still counted in
  // chunks.
  std::function<void()> afterChunk;        // may throw to stop the transfer

  bool OnResponse(const HttpResponse& r) override {
    ++responses;
    response = r;
    return takeBody;
  }
  void OnBody(ByteView chunk) override {
    // The flag is set once and stays set, so one early chunk is enough to fail the order check,
    // whatever follows.
    if (responses == 0) bodyBeforeResponse = true;
    chunks.push_back(chunk.size());
    body.append(AsText(chunk));
    if (afterChunk) afterChunk();
  }
  void OnReadEnd() override {
    ++readEnds;
    // Overwritten at each read end, not summed. If it equals the final body size, no bytes came in
    // after the last notice and a sink that buffers would have been told to flush everything.
    bytesBeforeLastReadEnd = body.size();
  }
};

// Both limits are 20 s, far above what a healthy local answer needs, so a hang ends as a failed
// test instead of blocking the run. Tests about a limit lower it themselves.
HttpRequest Request(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  r.headersLimit = std::chrono::seconds(20);
  r.idleLimit = std::chrono::seconds(20);
  return r;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the request expecting a failure; returns the error, and whether it was a cancellation.
struct Failure {
  std::string message;
  // Holds OsCode() of the caught exception; it stays 0 when nothing was thrown.
  std::int64_t code = 0;
  bool cancelled = false;
  double seconds = 0;
};

// Catches the cancellation type ahead of NetworkError, because the general handler would otherwise
// take cancellations too and leave cancelled false. An exception of another type escapes and fails
// the test. When Get succeeds, the failure is recorded without ending the test, and the caller
// receives default values with the elapsed time.
Failure ExpectNetworkError(HttpClient& client, const HttpRequest& request, HttpSink& sink) {
  Failure f;
  const auto start = Clock::now();
  try {
    client.Get(request, sink);
    ADD_FAILURE() << "no error for " << request.url;
  } catch (const HttpCancelled& e) {
    // The trailing 0 is a placeholder: seconds is filled in below, once for both handlers.
    f = {e.what(), e.OsCode(), true, 0};
    // A cancellation reports the general type name, so code that goes by the name sees an ordinary
    // network error; the C++ type is what tells them apart.
    EXPECT_STREQ(e.TypeName(), "NetworkError");
  } catch (const NetworkError& e) {
    f = {e.what(), e.OsCode(), false, 0};
  }
  f.seconds = SecondsSince(start);
  return f;
}

// The offsets and the "/100000" totals in the tables below are written out for this size and must
// change with it.
constexpr std::size_t kFileSize = 100000;

// The test framework builds a new fixture for each test, so served paths and request counts start
// empty. Within one test the loops reuse the same client, which also checks that a failed request
// leaves it able to make the next one. The client is declared after the server and is therefore
// destroyed before it.
class HttpTest : public ::testing::Test {
 protected:
  TestServer server;
  HttpClient client;
  const std::string file = test::MakeBody(kFileSize);
};

// Both ends of a range are inclusive: "0-99/100" is a whole file of 100 bytes, while "0-100/100"
// names byte 100, which does not exist. Either the range or the total may be "*", but not both.
// The unit ignores case and outer blanks are dropped, but trailing text rejects the header.
TEST(ContentRange, Parses) {
  struct Case {
    const char* text;
    std::optional<ContentRange> want;
  } cases[] = {
      {"bytes 0-99/100", ContentRange{0, 99, 100}},
      {"bytes 40000-99999/100000", ContentRange{40000, 99999, 100000}},
      {"  BYTES 5-9/*  ", ContentRange{5, 9, std::nullopt}},
      {"bytes */100", ContentRange{std::nullopt, std::nullopt, 100}},
      {"bytes 7-7/8", ContentRange{7, 7, 8}},
      {"bytes 9-5/100", std::nullopt},    // inverted
      {"bytes 0-100/100", std::nullopt},  // past the total
      {"bytes */*", std::nullopt},
      {"items 0-1/2", std::nullopt},
      {"bytes 0-/10", std::nullopt},
      {"bytes -5/10", std::nullopt},
      {"bytes 1-2/3 x", std::nullopt},
      {"bytes=1-2/3", std::nullopt},
      {"bytes 1-99999999999999999999/*", std::nullopt},  // overflow
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseContentRange(c.text), c.want) << c.text;
  }
}

// Well-formed answers: what the server sends, what the client asks, what comes back.
TEST_F(HttpTest, AnswersAreReturnedWithTheirHeadersAndBody) {
  // One row of the table: rangeFrom and rangeTo are what the client asks, the remaining fields are
  // what must come back. The size of body also serves as the expected content length.
  struct Case {
    const char* name;
    Behavior behavior;
    std::optional<std::int64_t> rangeFrom;
    std::optional<std::int64_t> rangeTo;
    int status;
    std::string contentRange;  // raw header, "" when absent
    std::optional<ContentRange> parsed;
    std::string body;
  };
  const std::string tail = file.substr(40000);
  // Fills the rangeTo column for a range without an end, so such rows read differently from those
  // without a start.
  const std::nullopt_t open = std::nullopt;
  // A 206 for other bytes than those asked is not an error here: "bounded-shifted" asks for
  // 40000-40999, gets 40010-41009, and the client reports what the server said. Comparing the two
  // is left to the caller. "range-at-end" starts at 100000, one past the last byte 99999, and gets
  // 416, whereas "bounded-past-the-end" is shortened to the 1000 bytes that exist.
  const Case cases[] = {
      {"plain", Behavior::Normal(), std::nullopt, open, 200, "", std::nullopt, file},
      {"range", Behavior::Normal(), 40000, open, 206, "bytes 40000-99999/100000",
       ContentRange{40000, 99999, 100000}, tail},
      {"range-at-end", Behavior::Normal(), 100000, open, 416, "bytes */100000",
       ContentRange{std::nullopt, std::nullopt, 100000}, "416 Range Not Satisfiable\n"},
      {"range-ignored", Behavior::IgnoreRange(), 40000, open, 200, "", std::nullopt, file},
      {"range-elsewhere", Behavior::RangeElsewhere(0), 40000, open, 206, "bytes 0-99999/100000",
       ContentRange{0, 99999, 100000}, file},
      {"always-416", Behavior::NotSatisfiable(), 10, open, 416, "bytes */100000",
       ContentRange{std::nullopt, std::nullopt, 100000}, "416 Range Not Satisfiable\n"},
      {"bounded", Behavior::Normal(), 40000, 40999, 206, "bytes 40000-40999/100000",
       ContentRange{40000, 40999, 100000}, file.substr(40000, 1000)},
      {"bounded-one-byte", Behavior::Normal(), 0, 0, 206, "bytes 0-0/100000",
       ContentRange{0, 0, 100000}, file.substr(0, 1)},
      {"bounded-past-the-end", Behavior::Normal(), 99000, 200000, 206, "bytes 99000-99999/100000",
       ContentRange{99000, 99999, 100000}, file.substr(99000)},
      {"bounded-ignored", Behavior::IgnoreRange(), 40000, 40999, 200, "", std::nullopt, file},
      {"bounded-shifted", Behavior::RangeShifted(10), 40000, 40999, 206, "bytes 40010-41009/100000",
       ContentRange{40010, 41009, 100000}, file.substr(40010, 1000)},
      {"not-found", Behavior::Status(404), std::nullopt, open, 404, "", std::nullopt,
       "404 Not Found\n"},
      {"server-error", Behavior::Status(500), std::nullopt, open, 500, "", std::nullopt,
       "500 Internal Server Error\n"},
      {"redirect", Behavior::Redirect(302, "/file"), std::nullopt, open, 200, "", std::nullopt,
       file},
  };
  // The redirect row points here, so the target has to be served before the loop.
  server.Serve("/file", file);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("/") + c.name;
    // A path per row keeps the server's log separate, so exactly one request can be demanded
    // below.
    server.Serve(path, file, {c.behavior});
    auto request = Request(server.Url(path));
    request.rangeFrom = c.rangeFrom;
    request.rangeTo = c.rangeTo;
    Recorder rec;
    const HttpResponse got = client.Get(request, rec);

    EXPECT_EQ(got.status, c.status);
    // For the redirect row this means that the 302 stayed inside the client and the sink saw just
    // the final 200.
    EXPECT_EQ(rec.responses, 1);
    EXPECT_EQ(rec.response.status, c.status);
    EXPECT_FALSE(rec.bodyBeforeResponse);
    EXPECT_EQ(got.contentRangeText, c.contentRange);
    EXPECT_EQ(got.contentRange, c.parsed);
    EXPECT_EQ(got.contentLength, static_cast<std::int64_t>(c.body.size()));
    // Compared with == inside EXPECT_TRUE so that a mismatch prints two sizes instead of 100000
    // bytes of data.
    EXPECT_TRUE(rec.body == c.body) << rec.body.size() << " bytes, want " << c.body.size();

    const auto sent = server.Requests(path);
    // Fatal on purpose, because sent[0] is read right after it.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].Header("User-Agent"), std::string(kHttpUserAgent));
    if (c.rangeFrom) {
      // An open range ends in a bare dash: 40000 without an end gives "bytes=40000-", with the end
      // 40999 it gives "bytes=40000-40999".
      EXPECT_EQ(sent[0].Header("Range"),
                "bytes=" + std::to_string(*c.rangeFrom) + "-" +
                    (c.rangeTo ? std::to_string(*c.rangeTo) : std::string()));
    } else {
      EXPECT_EQ(sent[0].Header("Range"), std::nullopt);
    }
  }
}

// A range no server could answer as asked is the caller's mistake, refused before anything is
// sent.
TEST_F(HttpTest, ARangeThatCannotBeAskedIsRefusedBeforeTheRequest) {
  // Served so that a request wrongly sent would be answered and counted; the final count of 0 then
  // proves that nothing left the client.
  server.Serve("/file", file);
  struct Case {
    const char* name;
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> to;
  };
  // 10 to 9 is the smallest inverted range. Since ends are inclusive, 10 to 10 would still ask for
  // one byte.
  const Case cases[] = {
      {"negative start", -1, std::nullopt},
      {"end before start", 10, 9},
      {"end without start", std::nullopt, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = Request(server.Url("/file"));
    request.rangeFrom = c.from;
    request.rangeTo = c.to;
    Recorder rec;
    // The type matters: a caller that retries on NetworkError must not retry a request that can
    // never be sent.
    EXPECT_THROW(client.Get(request, rec), std::invalid_argument);
  }
  EXPECT_EQ(server.RequestCount("/file"), 0);
}

// A plain-http request (the launcher allows one only for this machine) follows a redirect only
// to this machine; one that would leave it is refused before anything is asked there, so the
// unroutable address below never costs the time limit.
TEST_F(HttpTest, APlainHttpRedirectStaysOnThisMachine) {
  const std::string port = std::to_string(server.Port());
  struct Case {
    const char* name;
    std::string location;
    bool followed;
  };
  // The row starting with "//" has no scheme and inherits http from the request, so its host must
  // be checked like that of a full URL. "localhost.example" begins with a loopback name but is a
  // different host, which a prefix comparison would let through.
  const Case cases[] = {
      {"same server, relative", "/file", true},
      {"another host without a scheme", "//192.0.2.1/file", false},
      {"loopback by name", "http://localhost:" + port + "/file", true},
      {"loopback by address", "http://127.0.0.1:" + port + "/file", true},
      {"another host", "http://192.0.2.1/file", false},
      {"another host over https", "https://192.0.2.1/file", false},
      {"a name that only starts like loopback", "http://localhost.example/file", false},
  };
  server.Serve("/file", file);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The loop variable is a reference into cases, so the pointer difference is the row's index
    // and gives the paths "/to-0", "/to-1" and so on.
    const std::string path = std::string("/to-") + std::to_string(&c - cases);
    server.Serve(path, "", {Behavior::Redirect(302, c.location)});
    HttpRequest request = Request(server.Url(path));
    // Kept above the 10 s bound checked below: an attempt to connect that waited out this limit
    // would break that bound.
    request.headersLimit = std::chrono::seconds(20);
    Recorder rec;
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    try {
      client.Get(request, rec);
    } catch (const NetworkError& e) {
      error = e.what();
    }
    if (c.followed) {
      EXPECT_EQ(error, "");
      EXPECT_TRUE(rec.body == file);
    } else {
      EXPECT_NE(error.find("refused (a plain-http request stays on this machine)"),
                std::string::npos)
          << error;
      EXPECT_EQ(rec.responses, 0) << "the answer of another host reached the sink";
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
  }
}

TEST_F(HttpTest, BodyComesInChunksOfAtMost256KiB) {
  // 3 MiB is exactly twelve chunks of 256 KiB; the extra 17 bytes force at least a thirteenth,
  // shorter one, so the tail is covered as well.
  const std::string big = test::MakeBody(3 * 1024 * 1024 + 17, 7);
  server.Serve("/big", big);
  Recorder rec;
  client.Get(Request(server.Url("/big")), rec);
  EXPECT_TRUE(rec.body == big);
  ASSERT_FALSE(rec.chunks.empty());
  for (const auto n : rec.chunks) {
    EXPECT_GT(n, 0u);
    EXPECT_LE(n, kHttpMaxChunk);
  }
  // A sink that gathers the pieces is told to pass them on, the last ones included.
  EXPECT_GE(rec.readEnds, 1u);
  // One read may be handed over as several chunks but ends once, so there can be fewer read ends
  // than chunks but not more.
  EXPECT_LE(rec.readEnds, rec.chunks.size());
  EXPECT_EQ(rec.bytesBeforeLastReadEnd, big.size());
}

// Broken transfers are NetworkErrors, never cancellations, and what arrived first reached the
// sink: a resuming downloader keeps it.
TEST_F(HttpTest, BrokenBodiesFailAfterDeliveringWhatArrived) {
  // arrives is the number of body bytes the sink must hold after the failure, and says is a
  // fragment the message must contain.
  struct Case {
    const char* name;
    Behavior behavior;
    std::size_t arrives;
    const char* says;
  } cases[] = {
      {"cut", Behavior::Cut(30000), 30000, "30000 of 100000"},
      {"cut-before-body", Behavior::Cut(0), 0, "0 of 100000"},
      {"stalled", Behavior::Stall(20000), 20000, "stalled"},
      {"stalled-at-once", Behavior::Stall(0), 0, "stalled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("/") + c.name;
    server.Serve(path, file, {c.behavior});
    auto request = Request(server.Url(path));
    // The stalled rows wait this long before they fail; with the helper's 20 s they would break
    // the 10 s bound below.
    request.idleLimit = milliseconds(1000);
    Recorder rec;
    const Failure f = ExpectNetworkError(client, request, rec);
    // Running into the idle limit counts as a broken transfer, unlike running into the headers
    // limit, which is reported as a cancellation.
    EXPECT_FALSE(f.cancelled) << f.message;
    EXPECT_NE(f.message.find(c.says), std::string::npos) << f.message;
    EXPECT_NE(f.code, 0);
    EXPECT_LT(f.seconds, 10.0);
    // The headers were complete in each row, so the sink has its 200 even where no body byte
    // followed.
    EXPECT_EQ(rec.responses, 1);
    EXPECT_EQ(rec.response.status, 200);
    EXPECT_TRUE(rec.body == file.substr(0, c.arrives)) << rec.body.size() << " bytes";
    EXPECT_EQ(rec.bytesBeforeLastReadEnd, c.arrives) << "a gathering sink keeps all of it";
  }
}

TEST_F(HttpTest, PausesShorterThanTheIdleLimitAreFine) {
  Behavior pause = Behavior::Stall(20000, milliseconds(300));
  server.Serve("/pause", file, {pause});
  // A body slower than the headers limit: that limit ends when the headers are in.
  server.Serve("/slow", file, {Behavior::Slow(20000, milliseconds(150))});
  for (const char* path : {"/pause", "/slow"}) {
    auto request = Request(server.Url(path));
    request.idleLimit = milliseconds(3000);
    // "/slow" sends 100000 bytes in pieces of 20000 with 150 ms for each, about 750 ms in total.
    // That exceeds these 400 ms, so the request would fail if the headers limit went on counting
    // during the body.
    request.headersLimit = milliseconds(400);
    Recorder rec;
    EXPECT_EQ(client.Get(request, rec).status, 200) << path;
    EXPECT_TRUE(rec.body == file) << path;
  }
}

TEST_F(HttpTest, HeadersLimitCancelsAWaitForTheHeaders) {
  server.Serve("/late", file, {Behavior::DelayHeaders(milliseconds(8000))});
  server.Serve("/soon", file, {Behavior::DelayHeaders(milliseconds(200))});
  auto request = Request(server.Url("/late"));
  request.headersLimit = milliseconds(500);
  Recorder rec;
  const Failure f = ExpectNetworkError(client, request, rec);
  EXPECT_TRUE(f.cancelled) << f.message;
  // The lower bound shows that the client really waited for the limit of 0.5 s; the upper one lies
  // well below the server's delay of 8 s.
  EXPECT_GE(f.seconds, 0.4);
  EXPECT_LT(f.seconds, 4.0);
  EXPECT_EQ(rec.responses, 0);

  request.url = server.Url("/soon");
  request.headersLimit = milliseconds(5000);
  EXPECT_EQ(client.Get(request, rec).status, 200);
}

TEST_F(HttpTest, SharedDeadlineCancelsTheRequestRunningWhenItPasses) {
  server.Serve("/quick", file);
  server.Serve("/slow", file, {Behavior::Slow(2000, milliseconds(100))});  // about 5 s
  // Its time runs from construction, not from the first request that uses it. It is built just
  // before start is taken, so the bounds below leave some room under 1.5 s.
  const Cancellation deadline(milliseconds(1500));
  const auto start = Clock::now();

  auto first = Request(server.Url("/quick"));
  first.cancel = &deadline;
  Recorder rec1;
  EXPECT_EQ(client.Get(first, rec1).status, 200);

  auto second = Request(server.Url("/slow"));
  second.cancel = &deadline;
  Recorder rec2;
  const Failure f = ExpectNetworkError(client, second, rec2);
  EXPECT_TRUE(f.cancelled) << f.message;
  // Measured from the common start, so the time spent on the first request counts against the same
  // deadline.
  EXPECT_GE(SecondsSince(start), 1.4);
  EXPECT_LT(SecondsSince(start), 4.5);
  // At 2000 bytes per 100 ms, roughly 30000 of the 100000 bytes are in when the deadline passes:
  // the transfer was stopped midway, neither before its body nor after it.
  EXPECT_GT(rec2.body.size(), 0u);
  EXPECT_LT(rec2.body.size(), file.size());

  // Once passed, it stops the next request before it connects.
  const Failure again = ExpectNetworkError(client, first, rec1);
  // The count below stays at 1 from the successful request, so this attempt did not reach the
  // server.
  EXPECT_TRUE(again.cancelled);
  EXPECT_EQ(server.RequestCount("/quick"), 1);
}

TEST_F(HttpTest, CancelStopsARequestFromAnotherThread) {
  server.Serve("/stall", file, {Behavior::Stall(1000)});
  server.Serve("/late", file, {Behavior::DelayHeaders(milliseconds(8000))});
  // The two paths cover both places a request can block: "/stall" waits inside the body, "/late"
  // waits for the headers.
  for (const char* path : {"/stall", "/late"}) {
    Cancellation cancel;
    auto request = Request(server.Url(path));
    request.cancel = &cancel;
    std::thread canceller([&] {
      std::this_thread::sleep_for(milliseconds(300));
      cancel.Cancel();
    });
    Recorder rec;
    const Failure f = ExpectNetworkError(client, request, rec);
    // The thread holds a reference to cancel, so it must end before cancel goes out of scope, and
    // destroying an unjoined std::thread would terminate the program. ExpectNetworkError absorbs
    // the network error, which lets control get here.
    canceller.join();
    EXPECT_TRUE(f.cancelled) << path << ": " << f.message;
    EXPECT_LT(f.seconds, 3.0) << path;
  }

  Cancellation cancelled;
  // Cancelled before Get is called: the request must fail without the server seeing it.
  cancelled.Cancel();
  server.Serve("/never", file);
  auto request = Request(server.Url("/never"));
  request.cancel = &cancelled;
  Recorder rec;
  EXPECT_TRUE(ExpectNetworkError(client, request, rec).cancelled);
  EXPECT_EQ(server.RequestCount("/never"), 0);
}

// A type of the test's own, so catching it proves that the sink's exception came out of Get
// unchanged and not wrapped in a NetworkError.
struct StopHere : std::runtime_error {
  StopHere() : std::runtime_error("sink stops") {}
};

TEST_F(HttpTest, SinkCanSkipOrStopTheBody) {
  // 2 MiB needs at least eight chunks of 256 KiB, so a single recorded chunk means the transfer
  // really stopped early.
  const std::string big = test::MakeBody(2 * 1024 * 1024, 3);
  server.Serve("/big", big);

  {  // OnResponse declines the body: the answer comes back without it
    Recorder rec;
    rec.takeBody = false;
    const HttpResponse got = client.Get(Request(server.Url("/big")), rec);
    EXPECT_EQ(got.status, 200);
    // The announced length is still reported, so a caller can learn the size of a file without
    // receiving it.
    EXPECT_EQ(got.contentLength, static_cast<std::int64_t>(big.size()));
    EXPECT_TRUE(rec.chunks.empty());
  }
  {  // OnBody throws: the same exception comes out, and the transfer stops there
    Recorder rec;
    rec.afterChunk = [] { throw StopHere(); };
    EXPECT_THROW(client.Get(Request(server.Url("/big")), rec), StopHere);
    EXPECT_EQ(rec.chunks.size(), 1u);
  }
  {  // OnReadEnd throws (a gathering sink failing to write what it holds)
    struct FailsToPassOn : Recorder {
      void OnReadEnd() override {
        Recorder::OnReadEnd();
        throw StopHere();
      }
    } rec;
    EXPECT_THROW(client.Get(Request(server.Url("/big")), rec), StopHere);
    // After a throw the notice is not repeated, although other broken transfers do end with one. A
    // sink that failed to write is not asked to write again.
    EXPECT_EQ(rec.readEnds, 1u);
  }
  {  // OnResponse throws
    struct Refuses : Recorder {
      // The base method is skipped, so the recorder notes nothing and the throw is the sink's
      // first reaction.
      bool OnResponse(const HttpResponse&) override { throw StopHere(); }
    } rec;
    EXPECT_THROW(client.Get(Request(server.Url("/big")), rec), StopHere);
    EXPECT_TRUE(rec.chunks.empty());
  }
  // The client is still usable afterwards.
  Recorder rec;
  client.Get(Request(server.Url("/big")), rec);
  EXPECT_TRUE(rec.body == big);
}

// The memory sink keeps an answer up to its limit and hands every refusal to its caller: a
// status outside 200 to 299, an answer announced or found to be longer than the limit.
TEST_F(HttpTest, MemorySinkKeepsUpToItsLimitAndLetsTheCallerNameRefusals) {
  // What a handler was told: the status for an unwanted answer, or tooLarge with status 0 for one
  // over the limit.
  struct Refused {
    int status = 0;
    bool tooLarge = false;
  };
  struct Case {
    const char* name;
    std::size_t size;
    Behavior behavior;
    std::optional<Refused> want;  // nothing: the body comes back whole
  } cases[] = {
      {"empty", 0, Behavior::Normal(), std::nullopt},
      {"at the limit", 4096, Behavior::Normal(), std::nullopt},
      {"one byte over, announced", 4097, Behavior::Normal(), Refused{0, true}},
      {"over, found while receiving", 4096, Behavior::Endless(), Refused{0, true}},
      {"not found", 10, Behavior::Status(404), Refused{404, false}},
      {"no content", 0, Behavior::Status(204), std::nullopt},
  };
  // Unrelated to the client's own exceptions, so catching it shows that the handler's throw
  // travelled through Get to the caller.
  struct Thrown {
    Refused what;
  };
  for (const Case& c : cases) {
    const std::string body = test::MakeBody(c.size);
    // The path is served anew for each row, and the new body and behaviour take the place of the
    // previous ones.
    server.Serve("/m", body, {c.behavior});
    MemorySink sink(
        4096,
        [](int status) {
          throw Thrown{{status, false}};
        },
        [] {
          throw Thrown{{0, true}};
        });
    try {
      client.Get(Request(server.Url("/m")), sink);
      EXPECT_FALSE(c.want) << c.name;
      // Rows with a scripted status skip the comparison, so for 204 the check is that neither
      // handler was called, since both throw.
      if (c.behavior.status == 0) {
        EXPECT_EQ(AsText(sink.Take()), body) << c.name;
      }
    } catch (const Thrown& t) {
      // Fatal because want is dereferenced next; a refusal in a row that expects a whole body ends
      // the test here.
      ASSERT_TRUE(c.want) << c.name;
      EXPECT_EQ(t.what.status, c.want->status) << c.name;
      EXPECT_EQ(t.what.tooLarge, c.want->tooLarge) << c.name;
    }
  }
  // A caller whose handler does not throw still gets an error, never a short or foreign body.
  server.Serve("/m", "x", {Behavior::Status(500)});
  // Both handlers simply return, so the error expected below has to come from the sink or the
  // client.
  MemorySink quiet(
      4096, [](int) {}, [] {});
  EXPECT_THROW(client.Get(Request(server.Url("/m")), quiet), NetworkError);
  server.Serve("/m", test::MakeBody(5000));
  MemorySink small(
      4096, [](int) {}, [] {});
  EXPECT_THROW(client.Get(Request(server.Url("/m")), small), NetworkError);
}

TEST_F(HttpTest, ConnectionAndUrlFailuresAreNetworkErrors) {
  std::string refused;
  {
    // The inner scope ends the server and leaves a well-formed URL with nobody listening on its
    // port.
    TestServer gone;
    refused = gone.Url("/x");
  }
  // One address that refuses the connection, one unsupported scheme, one malformed URL and one
  // empty one. Bad URLs arrive as NetworkError, unlike a bad range, which is
  // std::invalid_argument.
  for (const std::string& url :
       {refused, std::string("ftp://127.0.0.1/x"), std::string("not a url"), std::string()}) {
    Recorder rec;
    const Failure f = ExpectNetworkError(client, Request(url), rec);
    EXPECT_FALSE(f.cancelled) << url << ": " << f.message;
    // A code is set even for URLs that could not lead to a connection.
    EXPECT_NE(f.code, 0) << url;
    EXPECT_EQ(rec.responses, 0);
  }
}

// The test server's attempt list, as the download retries will use it.
TEST_F(HttpTest, BehaviourFollowsTheAttemptNumber) {
  server.Serve("/flaky", file, {Behavior::Cut(100), Behavior::IgnoreRange(), Behavior::Normal()});
  auto request = Request(server.Url("/flaky"));
  // The cut counts bytes of the answer, not of the file: starting at 50 and cut after 100, the
  // sink holds file bytes 50 to 149.
  request.rangeFrom = 50;
  Recorder first;
  ExpectNetworkError(client, request, first);
  EXPECT_EQ(first.body, file.substr(50, 100));
  Recorder second;
  // The second attempt ignores the range, hence 200 with the whole file where the later attempts
  // give 206.
  EXPECT_EQ(client.Get(request, second).status, 200);
  Recorder third;
  EXPECT_EQ(client.Get(request, third).status, 206);
  Recorder fourth;
  EXPECT_EQ(client.Get(request, fourth).status, 206);  // the last behaviour repeats
  EXPECT_EQ(server.RequestCount("/flaky"), 4);
}

// A real server, and https with certificate checks: native only (nginx and openssl).
TEST(HttpNginx, RangeAndHttpsAgainstARealServer) {
  if (test::kWindows || !test::NginxServer::Available(true)) {
    GTEST_SKIP() << "nginx and openssl run in the native build only";
  }
  // Declared before nginx and so destroyed after it: the server is gone before the folder it
  // serves is removed.
  test::TempDir root;
  const std::string data = test::MakeBody(200000, 5);
  test::WriteFileText(root / "data.bin", data);
  test::NginxServer nginx({root.Path(), true});

  // Knows nothing of the test CA. It serves for the http part here and for the refused certificate
  // at the end.
  HttpClient plain;
  {
    auto request = Request(nginx.HttpUrl("/data.bin"));
    request.rangeFrom = 1000;
    Recorder rec;
    const HttpResponse got = plain.Get(request, rec);
    EXPECT_EQ(got.status, 206);
    EXPECT_EQ(got.contentRange, (ContentRange{1000, 199999, 200000}));
    EXPECT_TRUE(rec.body == data.substr(1000));
    // 200000 is one past the last byte 199999, so a real server answers 416 as the scripted one
    // does. The recorder is reused and its body has grown, so just the status is checked.
    request.rangeFrom = 200000;
    EXPECT_EQ(plain.Get(request, rec).status, 416);
  }

  // Given the CA file that signed the test server's certificate, which lets the https requests
  // below succeed.
  HttpClient trusting(HttpClientOptions{nginx.CaFile()});
  {
    Recorder rec;
    EXPECT_EQ(trusting.Get(Request(nginx.HttpsUrl("/data.bin")), rec).status, 200);
    EXPECT_TRUE(rec.body == data);
  }
  {  // http -> https is followed
    Recorder rec;
    EXPECT_EQ(trusting.Get(Request(nginx.HttpUrl("/to-https/data.bin")), rec).status, 200);
    EXPECT_TRUE(rec.body == data);
  }
  {  // https -> http is not
    Recorder rec;
    const Failure f =
        ExpectNetworkError(trusting, Request(nginx.HttpsUrl("/to-http/data.bin")), rec);
    EXPECT_FALSE(f.cancelled) << f.message;
    // The redirect would drop encryption, so it ends in an error and nothing of the plain-http
    // answer reaches the sink.
    EXPECT_TRUE(rec.body.empty());
  }
  {  // without the test CA the certificate is refused
    Recorder rec;
    const Failure f = ExpectNetworkError(plain, Request(nginx.HttpsUrl("/data.bin")), rec);
    EXPECT_FALSE(f.cancelled) << f.message;
    // The certificate is judged before an answer is accepted, so the sink hears nothing from an
    // unverified server.
    EXPECT_EQ(rec.responses, 0);
  }
}

}  // namespace
}  // namespace morvane::platform
