/*
 * Checks how the game server's status is parsed, polled once over HTTP, polled repeatedly, and
 * worded for display. The layers build on each other: ParseServerStatus turns a body into a state
 * and a player count, PollServerStatusOnce adds the request and its limits, and RunStatusPoller
 * repeats such rounds until a stop flag is set. A failed round is not an error to handle but an
 * ordinary result, Unavailable with 0 players. The poller gets its address, its result sink and
 * its sleep as callbacks, so the tests run it on their own thread without real waiting and read
 * the results after it returns.
 */
#include "web/server_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/test_server.h"

namespace morvane::web {
namespace {

using std::chrono::milliseconds;
using test::Behavior;
using test::TestServer;

constexpr ServerState kOnline = ServerState::Online;
constexpr ServerState kOffline = ServerState::Offline;
constexpr ServerState kUnavailable = ServerState::Unavailable;

TEST(ServerStatusParse, Answers) {
  // State and count are read separately, so an unknown status text keeps its count: "maintenance"
  // with 3 players gives Unavailable and 3. A number that is not a plain 32-bit integer is harsher
  // and resets both, so 2147483647 is accepted but 2147483648 gives Unavailable and 0. A number
  // too large for a double does this even in a key nobody reads. A value that is no number at all,
  // such as "57" in quotes, only leaves the count at 0.
  const struct {
    const char* name;
    // A std::string keeps the NUL in the last case: 19 bytes of valid JSON, the NUL and a brace
    // make 21. Without the explicit length only the valid object would remain, and the result
    // would be Online.
    std::string body;
    ServerStatus status;
  } cases[] = {
      {"online", R"({"status":"online","players":57})", {kOnline, 57}},
      {"offline", R"({"status":"offline","players":0})", {kOffline, 0}},
      {"count kept while offline", R"({"status":"offline","players":12})", {kOffline, 12}},
      {"players missing", R"({"status":"online"})", {kOnline, 0}},
      {"status missing", R"({"players":57})", {kUnavailable, 57}},
      {"status with a capital", R"({"status":"Online","players":57})", {kUnavailable, 57}},
      {"status with white space", R"({"status":" online","players":5})", {kUnavailable, 5}},
      {"other status text", R"({"status":"maintenance","players":3})", {kUnavailable, 3}},
      {"status a number", R"({"status":1,"players":3})", {kUnavailable, 3}},
      {"status null", R"({"status":null})", {kUnavailable, 0}},
      {"status true", R"({"status":true})", {kUnavailable, 0}},
      {"largest count", R"({"status":"online","players":2147483647})", {kOnline, 2147483647}},
      {"smallest count", R"({"status":"online","players":-2147483648})", {kOnline, INT32_MIN}},
      {"negative count", R"({"status":"online","players":-5})", {kOnline, -5}},
      {"minus zero", R"({"status":"online","players":-0})", {kOnline, 0}},
      // A number with a fraction or exponent, or out of range, spoils the whole round.
      {"fraction", R"({"status":"online","players":12.5})", {kUnavailable, 0}},
      {"zero fraction", R"({"status":"online","players":57.0})", {kUnavailable, 0}},
      {"exponent", R"({"status":"online","players":1e2})", {kUnavailable, 0}},
      {"capital exponent", R"({"status":"online","players":5E+1})", {kUnavailable, 0}},
      {"one too many", R"({"status":"online","players":2147483648})", {kUnavailable, 0}},
      {"one too few", R"({"status":"online","players":-2147483649})", {kUnavailable, 0}},
      {"beyond a double", R"({"status":"online","players":1e400})", {kUnavailable, 0}},
      {"beyond a double where nothing is read",
       R"({"status":"online","players":3,"load":1e400})",
       {kUnavailable, 0}},
      {"beyond 64 bits",
       R"({"status":"online","players":99999999999999999999})",
       {kUnavailable, 0}},
      {"largest 64-bit",
       R"({"status":"offline","players":18446744073709551615})",
       {kUnavailable, 0}},
      // Not a number at all: the count stays 0 and the state stands.
      {"players a string", R"({"status":"online","players":"57"})", {kOnline, 0}},
      {"players null", R"({"status":"online","players":null})", {kOnline, 0}},
      {"players true", R"({"status":"online","players":true})", {kOnline, 0}},
      {"players an array", R"({"status":"online","players":[57]})", {kOnline, 0}},
      {"extra keys", R"({"status":"online","players":5,"uptime":{"days":[1,2]}})", {kOnline, 5}},
      {"keys are case-sensitive", R"({"Status":"online","Players":5})", {kUnavailable, 0}},
      {"a repeated key counts by its last value",
       R"({"status":"offline","status":"online","players":1,"players":2})",
       {kOnline, 2}},
      {"white space and byte-order mark",
       "\xEF\xBB\xBF\n {\"status\":\"online\"} \r\n",
       {kOnline, 0}},
      // Not an object, or not standard JSON.
      {"root array", R"([{"status":"online","players":57}])", {kUnavailable, 0}},
      {"root string", R"("online")", {kUnavailable, 0}},
      {"root number", "57", {kUnavailable, 0}},
      {"empty", "", {kUnavailable, 0}},
      {"bare word", "online", {kUnavailable, 0}},
      {"cut short", R"({"status":"online","players":5)", {kUnavailable, 0}},
      {"trailing comma", R"({"status":"online","players":5,})", {kUnavailable, 0}},
      {"comment", R"({"status":"online" /* up */,"players":5})", {kUnavailable, 0}},
      {"two documents", R"({"status":"online"}{"status":"offline"})", {kUnavailable, 0}},
      {"leading plus", R"({"status":"online","players":+5})", {kUnavailable, 0}},
      {"hexadecimal", R"({"status":"online","players":0x10})", {kUnavailable, 0}},
      {"NUL byte after the object",
       std::string("{\"status\":\"online\"}\0{", 21),
       {kUnavailable, 0}},
  };
  for (const auto& c : cases) {
    const ServerStatus status = ParseServerStatus(c.body);
    // State and count are compared one by one, so a failure shows which of the two is wrong.
    EXPECT_EQ(status.state, c.status.state) << c.name;
    EXPECT_EQ(status.players, c.status.players) << c.name;
  }
}

// The polls that should succeed use this limit as well, so their local answers have to arrive
// within 600 ms.
StatusOptions Fast() {
  StatusOptions options;
  options.timeLimit = milliseconds(600);  // the product's 8 seconds, shortened for the test
  return options;
}

const std::string kOnline57 = R"({"status":"online","players":57})";

TEST(ServerStatusPoll, OneRoundAgainstTheServer) {
  // Most failing cases serve a body that says Online with 57 players, so a result of Unavailable
  // and 0 proves that the body was not used. The oversized body is valid JSON too: its padding
  // alone is kMaxStatusBytes long, and the rest pushes it over the cap, so only its size can spoil
  // the round.
  const struct {
    const char* name;
    std::string body;
    std::vector<Behavior> behaviours;
    ServerStatus status;
  } cases[] = {
      {"online", kOnline57, {}, {kOnline, 57}},
      {"offline", R"({"status":"offline","players":0})", {}, {kOffline, 0}},
      {"not found", kOnline57, {Behavior::Status(404)}, {kUnavailable, 0}},
      {"server error", kOnline57, {Behavior::Status(503)}, {kUnavailable, 0}},
      {"not JSON", "<html>down</html>", {}, {kUnavailable, 0}},
      {"empty", "", {}, {kUnavailable, 0}},
      {"body cut short", kOnline57, {Behavior::Cut(8)}, {kUnavailable, 0}},
      {"over the size cap",
       R"({"status":"online","pad":")" + std::string(kMaxStatusBytes, ' ') + "\"}",
       {},
       {kUnavailable, 0}},
      {"headers later than the limit",
       kOnline57,
       {Behavior::DelayHeaders(milliseconds(3000))},
       {kUnavailable, 0}},
      {"body drips past the limit",
       kOnline57,
       {Behavior::Slow(2, milliseconds(100))},
       {kUnavailable, 0}},
  };
  TestServer server;
  for (const auto& c : cases) {
    server.Serve("/layout/ajax/check_server_status.php", c.body, c.behaviours);
    const auto start = std::chrono::steady_clock::now();
    const ServerStatus status =
        PollServerStatusOnce(server.Url("/layout/ajax/check_server_status.php"), Fast());
    // Headers delayed by 3000 ms cannot meet this bound, so the round must really give up at its
    // limit and not just report failure afterwards.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
  }
  const auto requests = server.Requests("/layout/ajax/check_server_status.php");
  // Stops the test before the index below would read from an empty list.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].Header("User-Agent"), "MorvaneLauncher");
  // The rounds above use the shortened limit, so the default is checked on its own.
  EXPECT_EQ(StatusOptions{}.timeLimit, milliseconds(8000));
}

TEST(ServerStatusPoll, UnreachableOrBadAddressIsUnavailable) {
  std::string gone;
  {
    TestServer server;
    gone = server.Url("/status");
  }
  for (const std::string& url : {gone, std::string("::"), std::string()}) {
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(PollServerStatusOnce(url, Fast()), (ServerStatus{kUnavailable, 0})) << url;
  }
}

// Drives the poller with a sleeper that returns at once and lets the test act between rounds.
struct PollerRun {
  // The callbacks append to this one list, which makes their order relative to each other
  // testable.
  std::vector<std::string> events;
  std::vector<ServerStatus> results;
  // An atomic cannot be copied, so the poller works on this very flag and sees a callback set it
  // while the loop is running.
  std::atomic<bool> stop{false};
  int urlReads = 0;
};

TEST(ServerStatusPoller, RoundsOneMinuteApartUntilStopped) {
  TestServer server;
  server.Serve("/status", kOnline57);
  // Each answer is installed during a sleep and so decides the round after it. The first round
  // still sees kOnline57; then come offline without a count, a 500, and online with 3 players.
  const std::string answers[] = {R"({"status":"offline"})", "",
                                 R"({"status":"online","players":3})"};
  const std::vector<Behavior> behaviours[] = {{}, {Behavior::Status(500)}, {}};
  PollerRun run;
  int sleeps = 0;
  RunStatusPoller(
      [&] {
        ++run.urlReads;
        run.events.push_back("url");
        return server.Url("/status");
      },
      [&](const ServerStatus& s) {
        run.events.push_back("result");
        run.results.push_back(s);
      },
      [&](std::int64_t ms) {
        run.events.push_back("sleep " + std::to_string(ms));
        // Only three answers exist, so the fourth sleep must not index the arrays. It sets the
        // stop flag instead.
        if (sleeps < 3) {
          server.Serve("/status", answers[sleeps], behaviours[sleeps]);
        }
        if (++sleeps == 4) {
          run.stop = true;
        }
      },
      run.stop, Fast());
  // The address is read once and then reused for all four rounds.
  EXPECT_EQ(run.urlReads, 1);
  // The list ends with a sleep, so a stop set while sleeping is noticed before another round
  // begins. The first round comes straight after the address, with no sleep in front of it.
  const std::vector<std::string> expected = {"url",         "result",      "sleep 60000",
                                             "result",      "sleep 60000", "result",
                                             "sleep 60000", "result",      "sleep 60000"};
  EXPECT_EQ(run.events, expected);
  // The third result is a failed round, and the fourth shows that polling goes on and recovers
  // after it.
  const std::vector<ServerStatus> results = {
      {kOnline, 57}, {kOffline, 0}, {kUnavailable, 0}, {kOnline, 3}};
  EXPECT_EQ(run.results, results);
  EXPECT_EQ(server.RequestCount("/status"), 1);  // the last Serve restarted the count
}

TEST(ServerStatusPoller, StopsBeforeSleepingAndSurvivesFailingCallbacks) {
  TestServer server;
  server.Serve("/status", kOnline57);
  {
    // Already stopped: no request, no result.
    PollerRun run;
    // The flag is already set on entry, so the poller has to test it before its first request and
    // not only between rounds.
    run.stop = true;
    RunStatusPoller([&] { return server.Url("/status"); },
                    [&](const ServerStatus& s) { run.results.push_back(s); },
                    [&](std::int64_t) { run.events.push_back("sleep"); }, run.stop, Fast());
    EXPECT_TRUE(run.results.empty());
    EXPECT_TRUE(run.events.empty());
    EXPECT_EQ(server.RequestCount("/status"), 0);
  }
  {
    // Stop set while storing the result: no sleep follows.
    PollerRun run;
    RunStatusPoller([&] { return server.Url("/status"); },
                    [&](const ServerStatus& s) {
                      run.results.push_back(s);
                      // The round that sets the flag still delivers its result; the poller must
                      // look at the flag again between storing and sleeping, or a stop would wait
                      // out a whole minute.
                      run.stop = true;
                    },
                    [&](std::int64_t) { run.events.push_back("sleep"); }, run.stop, Fast());
    EXPECT_EQ(run.results, (std::vector<ServerStatus>{{kOnline, 57}}));
    EXPECT_TRUE(run.events.empty());
  }
  {
    // A store that throws and an address that cannot be read do not end the thread.
    PollerRun run;
    int sleeps = 0;
    // Without an address there is nothing to ask, yet the round still has to report Unavailable so
    // that the display does not stay on an older state.
    RunStatusPoller([]() -> std::string { throw std::runtime_error("status.url"); },
                    [&](const ServerStatus& s) {
                      // The result is recorded before the throw, so the list counts the rounds
                      // even though this callback never returns normally.
                      run.results.push_back(s);
                      throw std::runtime_error("record gone");
                    },
                    [&](std::int64_t) {
                      // Reaching the second sleep proves that the loop outlived both exceptions
                      // twice; the flag then ends it.
                      if (++sleeps == 2) run.stop = true;
                    },
                    run.stop, Fast());
    // This is the constructor taking a count and a value: two equal results, one for each round.
    EXPECT_EQ(run.results, (std::vector<ServerStatus>(2, {kUnavailable, 0})));
  }
}

TEST(ServerStatusTexts, CardLines) {
  // The value 9 matches none of the states used here and must fall back to the Unavailable text
  // instead of giving an empty string. The ellipsis is one UTF-8 character of three bytes, not
  // three dots.
  const struct {
    ServerState state;
    const char* en;
    const char* es;
  } cases[] = {
      {ServerState::Checking, "Checking\xE2\x80\xA6", "Comprobando\xE2\x80\xA6"},
      {kOnline, "Online", "Online"},
      {kOffline, "Offline", "Offline"},
      {kUnavailable, "Unavailable", "No disponible"},
      {static_cast<ServerState>(9), "Unavailable", "No disponible"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ServerStateText(c.state, false), c.en);
    EXPECT_EQ(ServerStateText(c.state, true), c.es);
  }
  // The count is printed without digit grouping in either language, and 0 uses the same plural
  // wording as other counts.
  EXPECT_EQ(PlayersLine(57, false), "57 players online");
  EXPECT_EQ(PlayersLine(57, true), "57 jugadores en l\xC3\xADnea");
  EXPECT_EQ(PlayersLine(1234567, false), "1234567 players online");
  EXPECT_EQ(PlayersLine(0, false), "0 players online");
}

}  // namespace
}  // namespace morvane::web
