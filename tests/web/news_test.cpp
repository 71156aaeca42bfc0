/*
 * Checks how a JSON news feed is parsed, how it is fetched over HTTP within a time and a size
 * limit, and how the result is turned into stored news and card texts. ParseFeed is tested first
 * on plain strings, because the fetch tests then use it to compute the feed they expect from the
 * same body. Fetch reports failure in its result instead of throwing, with a reason and an empty
 * feed. The fetch tests start a local server of their own, and an answer has to be registered with
 * Serve before the Fetch that should receive it.
 */
#include "web/news.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_server.h"

namespace morvane::web {
namespace {

using std::chrono::milliseconds;
using test::Behavior;
using test::TestServer;

// Fills the four strings in the order category, title, body, url. The tables rely on that order,
// since swapping two arguments of the same type would still compile.
Item I(std::string category, std::string title, std::string body, std::string url) {
  return {std::move(category), std::move(title), std::move(body), std::move(url)};
}

// One body that must parse, with the whole feed expected from it; an absent field is expected as
// an empty string.
struct ParseCase {
  const char* name;
  std::string body;
  Feed feed;
};

// The parser is strict about JSON syntax but lenient about shape: a document such as 42 or null
// parses to an empty feed instead of a failure. A field of the wrong type reads as empty, and an
// item is kept if its title or its body is then non-empty. So an item with title ["T"] and body
// "B" survives with an empty title, while one with title null and body false is dropped.
TEST(NewsParseFeed, ReadsWhatTheFeedHolds) {
  const ParseCase cases[] = {
      {"full feed",
       R"({"version":"2.3","items":[
            {"category":"Event","title":"Siege","body":"Saturday.","url":"https://x.example/1"},
            {"category":"Patch","title":"1.2","body":"Fixes.","url":"https://x.example/2"}]})",
       {"2.3",
        {I("Event", "Siege", "Saturday.", "https://x.example/1"),
         I("Patch", "1.2", "Fixes.", "https://x.example/2")}}},
      {"only a title",
       R"({"version":"1.4","items":[{"title":"A"}]})",
       {"1.4", {I("", "A", "", "")}}},
      {"only a body is kept", R"({"items":[{"body":"B","url":"u"}]})", {"", {I("", "", "B", "u")}}},
      {"neither title nor body is skipped",
       R"({"items":[{"category":"C","url":"u"},{"title":"","body":""},{"title":"T"}]})",
       {"", {I("", "T", "", "")}}},
      {"elements that are not objects are skipped",
       R"({"items":[1,"text",null,true,[{"title":"inner"}],{"title":"T"}]})",
       {"", {I("", "T", "", "")}}},
      {"version of another type",
       R"({"version":1.4,"items":[{"title":"T"}]})",
       {"", {I("", "T", "", "")}}},
      {"version null", R"({"version":null})", {"", {}}},
      {"fields of another type count as absent",
       R"({"items":[{"category":7,"title":["T"],"body":"B","url":{"href":"u"}},
                    {"title":null,"body":false}]})",
       {"", {I("", "", "B", "")}}},
      {"root array is the item list",
       R"([{"title":"A"},{"body":"B"}])",
       {"", {I("", "A", "", ""), I("", "", "B", "")}}},
      {"root array of a root object", R"([{"version":"9","items":[{"title":"deep"}]}])", {"", {}}},
      {"items not an array", R"({"version":"3","items":{"title":"A"}})", {"3", {}}},
      {"no items", R"({"version":"3"})", {"3", {}}},
      {"empty object", "{}", {"", {}}},
      {"root string", R"("news")", {"", {}}},
      {"root number", "42", {"", {}}},
      {"root null", "null", {"", {}}},
      {"keys are case-sensitive",
       R"({"Version":"1","Items":[{"title":"A"}],"items":[{"Title":"B","BODY":"C"}]})",
       {"", {}}},
      {"extra keys are ignored",
       R"({"version":"1","generated":"today","items":[{"title":"A","image":"x.jpg","tags":[1]}]})",
       {"1", {I("", "A", "", "")}}},
      {"a repeated key counts by its last value",
       R"({"version":"old","version":"new","items":[{"title":"a","title":"b"}]})",
       {"new", {I("", "b", "", "")}}},
      {"escapes and UTF-8",
       R"({"items":[{"title":"Caf\u00e9 \ud83d\ude00","body":"tab\there\nline","url":"a\/b"}]})",
       {"", {I("", "Caf\xC3\xA9 \xF0\x9F\x98\x80", "tab\there\nline", "a/b")}}},
      {"byte-order mark and white space around",
       "\xEF\xBB\xBF \r\n\t{\"version\":\"1\"}\n ",
       {"1", {}}},
      // No number of the feed is read, so one out of range anywhere costs nothing; the rest
      // of the document is still read strictly.
      {"a number out of range in an item's extra field",
       R"({"version":"1","items":[{"title":"A","score":1e400},{"title":"B","n":-1E+400}]})",
       {"1", {I("", "A", "", ""), I("", "B", "", "")}}},
      {"a version out of range counts as absent",
       R"({"version":1e400,"items":[{"title":"A"}]})",
       {"", {I("", "A", "", "")}}},
      {"an item that is a number out of range is skipped",
       R"([123456789e999,{"title":"A"}])",
       {"", {I("", "A", "", "")}}},
      {"text that looks like such a number stays text",
       R"({"items":[{"title":"1e400","body":"\"2e999\" -3e500"}]})",
       {"", {I("", "1e400", "\"2e999\" -3e500", "")}}},
      {"a tiny number is a number",
       R"({"items":[{"title":"A","x":1e-400}]})",
       {"", {I("", "A", "", "")}}},
      {"more than three items are all kept",
       R"([{"title":"1"},{"title":"2"},{"title":"3"},{"title":"4"},{"title":"5"}])",
       {"",
        {I("", "1", "", ""), I("", "2", "", ""), I("", "3", "", ""), I("", "4", "", ""),
         I("", "5", "", "")}}},
  };
  for (const ParseCase& c : cases) {
    const std::optional<Feed> feed = ParseFeed(c.body);
    // ASSERT ends the test here when nothing was parsed, because the next lines dereference the
    // optional. The remaining cases are then not run.
    ASSERT_TRUE(feed.has_value()) << c.name;
    EXPECT_EQ(feed->version, c.feed.version) << c.name;
    EXPECT_EQ(feed->items, c.feed.items) << c.name;
  }
}

// Failure is an empty optional, which callers can tell apart from a valid document without news.
// The huge-number cases matter because 1e400 is accepted elsewhere: tolerating its size must not
// loosen the grammar around it.
TEST(NewsParseFeed, RefusesAnythingButOneStandardJsonDocument) {
  const struct {
    const char* name;
    // This has to be a std::string, since two bodies contain a NUL byte and are built with an
    // explicit length. The first is 15 bytes of valid JSON, the NUL and 4 bytes of junk, 20 in
    // all. Built without the length it would end at the NUL, leave a valid document, and no longer
    // test anything.
    std::string body;
  } cases[] = {
      {"empty", ""},
      {"white space only", " \r\n\t"},
      {"plain text", "news of the day"},
      {"HTML error page", "<html><body>502 Bad Gateway</body></html>"},
      {"cut short", R"({"version":"1","items":[{"title":"A"})"},
      {"trailing comma in array", R"({"items":[{"title":"A"},]})"},
      {"trailing comma in object", R"({"version":"1",})"},
      {"line comment", "// feed\n{\"version\":\"1\"}"},
      {"block comment", R"({"version":"1" /* current */})"},
      {"two documents", R"({"version":"1"} {"version":"2"})"},
      {"text after the document", R"({"version":"1"}x)"},
      {"single quotes", "{'version':'1'}"},
      {"key without quotes", R"({version:"1"})"},
      {"NaN", R"({"n":NaN})"},
      {"leading zero", R"({"n":01})"},
      {"a huge number with text after it", R"({"n":1e400x})"},
      {"a huge number with a leading zero", R"({"n":01e400})"},
      {"a huge number cut short", R"({"n":1e400)"},
      {"raw line break inside a string", "{\"title\":\"a\nb\"}"},
      {"invalid UTF-8 inside a string", "{\"title\":\"\xFF\xFE\"}"},
      {"lone surrogate escape", R"({"title":"\ud800"})"},
      {"NUL byte after the document", std::string("{\"version\":\"1\"}\0junk", 20)},
      {"NUL byte inside a string", std::string("{\"version\":\"1\0\"}", 16)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ParseFeed(c.body).has_value()) << c.name;
  }
}

// What one fetch against the misbehaving server ends with.
struct FetchCase {
  const char* name;
  std::string body;
  // An empty list means that the server delivers the body normally.
  std::vector<Behavior> behaviours;
  bool ok;
  bool againstTheLimit = false;  // the case is about the time limit, shortened for the test
};

const std::string kFeed =
    R"({"version":"1.4","items":[{"title":"A","url":"https://x.example/a"}]})";

// The product's 8 seconds: shortened where a case is about the limit, and long enough elsewhere
// that a slow machine (Wine, sanitizers, a busy CI host) never runs into it by accident.
FetchOptions Limit(bool againstTheLimit) {
  FetchOptions options;
  // Both limits lie below the 3 seconds that AnswersOfTheServer allows for a fetch, so a longer
  // limit here needs a longer bound there.
  options.timeLimit = againstTheLimit ? milliseconds(600) : milliseconds(2500);
  return options;
}

TEST(NewsFetch, AnswersOfTheServer) {
  const std::string padded = R"({"version":"big","pad":")";
  // Builds a valid document of exactly the given number of bytes. The prefix takes 24 and the
  // closing quote and brace 2, so a total of 100 gets 74 filler characters. The total must be at
  // least 26, because the subtraction is unsigned and would wrap around below that.
  const auto sized = [&](std::size_t total) {
    return padded + std::string(total - padded.size() - 2, 'x') + "\"}";
  };
  // Several failing cases serve the valid feed, so only the status, the cut or the delay can be
  // what makes them fail. The two size cases likewise differ by a single filler byte around
  // kMaxFeedBytes, which puts the cap itself on the accepted side.
  const FetchCase cases[] = {
      {"valid feed", kFeed, {}, true},
      {"not found", kFeed, {Behavior::Status(404)}, false},
      {"server error", kFeed, {Behavior::Status(500)}, false},
      {"not JSON", "<html>maintenance</html>", {}, false},
      {"empty body", "", {}, false},
      {"trailing comma", R"({"items":[{"title":"A"},]})", {}, false},
      {"comment", "/* feed */ {}", {}, false},
      {"body cut short", kFeed, {Behavior::Cut(10)}, false},
      {"exactly at the size cap", sized(kMaxFeedBytes), {}, true},
      {"over the size cap", sized(kMaxFeedBytes + 1), {}, false},
      {"headers later than the limit",
       kFeed,
       {Behavior::DelayHeaders(milliseconds(3000))},
       false,
       true},
      {"body stalls past the limit", kFeed, {Behavior::Stall(5, milliseconds(3000))}, false, true},
      // No single gap comes near the limit, but the whole answer takes seconds.
      {"body drips past the limit", kFeed, {Behavior::Slow(4, milliseconds(100))}, false, true},
  };
  TestServer server;
  for (const FetchCase& c : cases) {
    // Serving the same path again replaces the previous answer, so one server is enough for the
    // whole table.
    server.Serve("/news.json", c.body, c.behaviours);
    const auto start = std::chrono::steady_clock::now();
    const FetchResult result = Fetch(server.Url("/news.json"), Limit(c.againstTheLimit));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.ok, c.ok) << c.name << ": " << result.failure;
    // The delayed answers wait 3000 ms, so a fetch that sat through the delay instead of giving up
    // at 600 ms would miss this bound even if it then reported failure.
    EXPECT_LT(took, std::chrono::seconds(3)) << c.name;
    if (c.ok) {
      EXPECT_EQ(result.failure, "") << c.name;
      // The body was served unchanged, so fetching must give exactly what parsing it directly
      // gives.
      EXPECT_EQ(result.feed, ParseFeed(c.body).value()) << c.name;
    } else {
      EXPECT_NE(result.failure, "") << c.name;
      // After a failure the feed must be empty, so nothing from a partly received or rejected
      // answer reaches the caller.
      EXPECT_EQ(result.feed, Feed{}) << c.name;
    }
  }
}

TEST(NewsFetch, SendsTheLauncherUserAgentAndFollowsRedirects) {
  TestServer server;
  // The old address has no feed of its own, so version 1.4 can only come from following the
  // redirect.
  server.Serve("/old.json", "", {Behavior::Redirect(302, "/news.json")});
  server.Serve("/news.json", kFeed);
  const FetchResult result = Fetch(server.Url("/old.json"), Limit(false));
  ASSERT_TRUE(result.ok) << result.failure;
  EXPECT_EQ(result.feed.version, "1.4");
  const auto requests = server.Requests("/news.json");
  // Guards the index below, and also shows that the redirect target was asked just once. The
  // header is checked on this second request, so it has to survive the redirect.
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].Header("User-Agent"), "MorvaneLauncher");
}

TEST(NewsFetch, UnreachableServerAndBadAddressFailWithoutThrowing) {
  std::string gone;
  {
    // The server exists only inside this block. What remains is a well-formed address that nobody
    // answers any more, unlike the two malformed ones in the loop.
    TestServer server;
    gone = server.Url("/news.json");
  }
  for (const std::string& url : {gone, std::string("not a url"), std::string()}) {
    const FetchResult result = Fetch(url, Limit(false));
    EXPECT_FALSE(result.ok) << url;
    EXPECT_NE(result.failure, "") << url;
    EXPECT_EQ(result.feed, Feed{}) << url;
  }
  // The tests here shorten the limit, so the default that applies without an override is checked
  // separately.
  EXPECT_EQ(FetchOptions{}.timeLimit, milliseconds(8000));
}

TEST(NewsRecord, AFetchReplacesEarlierNewsAndAFailureLeavesNone) {
  FetchResult good;
  good.ok = true;
  good.feed = {"1.4", {I("", "A", "", "")}};
  const RecordNews stored = NewsForRecord(good);
  EXPECT_EQ(stored.feedVersion, "1.4");
  EXPECT_EQ(stored.newsItems, good.feed.items);

  // A failed fetch still yields a record, but an empty one, so storing it clears the earlier news
  // instead of keeping it.
  FetchResult failed;
  failed.failure = "timed out";
  const RecordNews after = NewsForRecord(failed);
  EXPECT_EQ(after.feedVersion, "");
  EXPECT_TRUE(after.newsItems.empty());
}

TEST(NewsCards, LinksLabelsAndVersionSuffix) {
  const std::string web = "https://www.morvane.example/";
  const std::vector<Item> items = {I("", "A", "", ""), I("Event", "B", "", "https://x.example/b")};
  // With two items, slots 0 and 1 refer to the feed, while 2 and 7 lie past its end and must fall
  // back to the news page instead of reading out of range. The page address is plain
  // concatenation: the base has to bring its own trailing slash, and an empty base leaves just
  // news.php. An item's own link does not depend on the base.
  const struct {
    std::size_t slot;
    std::string webUrl;
    std::string link;
  } links[] = {
      {0, web, web + "news.php"},                            // item without a link
      {1, web, "https://x.example/b"},                       // item with its link
      {2, web, web + "news.php"},                            // built-in card
      {7, web, web + "news.php"},      {0, "", "news.php"},  // relative: the opener refuses it
      {1, "", "https://x.example/b"},
  };
  for (const auto& c : links) {
    EXPECT_EQ(CardLink(items, c.slot, c.webUrl), c.link) << c.slot << " " << c.webUrl;
  }
  EXPECT_EQ(CardLink({}, 0, web), web + "news.php");
  EXPECT_EQ(NewsPageUrl(web), web + "news.php");

  // The flag selects Spanish for the built-in label only; a category that comes from the feed is
  // shown untranslated.
  EXPECT_EQ(CardLabel(items[0], false), "News");
  EXPECT_EQ(CardLabel(items[0], true), "Noticias");
  EXPECT_EQ(CardLabel(items[1], true), "Event");

  // Without a version the separator disappears too. Otherwise the suffix is two spaces, a middle
  // dot in UTF-8, two spaces and the version.
  EXPECT_EQ(FeedVersionSuffix(""), "");
  EXPECT_EQ(FeedVersionSuffix("1.4"), "  \xC2\xB7  1.4");
}

}  // namespace
}  // namespace morvane::web
