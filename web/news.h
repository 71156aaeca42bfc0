// web/: the news feed and the game server's status; core layer, portable.
//
// The news feed: a small JSON document whose version text and items fill the main view's news
// cards. ParseFeed reads the document from its bytes alone; Fetch adds the download; the rest
// is what the window stores and shows from a fetch.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"

namespace morvane::web {

// One news item. A field is empty when the feed gave no string for it.
struct Item {
  std::string Category;  // small label above the headline
  std::string Title;     // headline on the card
  std::string Body;      // kept with the item, not shown by the cards
  std::string Url;       // opened when the card is clicked
  friend bool operator==(const Item&, const Item&) = default;
};

// What one feed document holds: its version string (possibly empty) and its items in order.
struct Feed {
  std::string version;
  std::vector<Item> items;
  friend bool operator==(const Feed&, const Feed&) = default;
};

// The whole request (connection, headers, body) must be done within this time.
inline constexpr std::chrono::milliseconds kFetchTimeLimit{8000};
// A feed is a few kilobytes; the cap keeps a hostile or broken server from filling memory (the
// parsed document takes up to about 40 times the text).
inline constexpr std::size_t kMaxFeedBytes = 1024 * 1024;

// Nothing when `body` is not exactly one standard JSON document (UTF-8, no comments, no
// trailing commas; a leading byte-order mark is skipped). Otherwise the feed it holds:
// - a root array is the item list, with an empty version;
// - a root object gives "version" when it is a string and the items of "items" when that is
//   an array;
// - any other root: empty version, no items.
// Items are the object elements of that list, in order, with "category", "title", "body" and
// "url" taken when they are strings (keys exact, case-sensitive; a repeated key counts by its
// last value); an item whose title and body are both empty is left out. No limit on the count.
std::optional<Feed> ParseFeed(std::string_view body);

struct FetchOptions {
  std::chrono::milliseconds timeLimit = kFetchTimeLimit;
  std::size_t maxBodyBytes = kMaxFeedBytes;
  platform::HttpClientOptions client;  // tests may trust a CA of their own
};

struct FetchResult {
  Feed feed;            // empty unless ok
  bool ok = false;      // a success answer holding one JSON document
  std::string failure;  // why not, for diagnostics only (no connection, time limit, status...)
};

// One GET of `url` with its own HTTP client, the whole body read as text and parsed. Any
// failure (no connection, time limit, a status outside 200 to 299, a body over the cap or not
// JSON) gives an empty feed. Blocking; never throws; shares nothing with other threads.
FetchResult Fetch(std::string_view url, const FetchOptions& options = {});

// What the news thread stores in the window record after a fetch, replacing what was there:
// the fetched items and version, so a failed fetch leaves no items and no version and the
// built-in cards come back. Storing them, the window also zeroes the width of its static layer
// size and clears snapshotValid, then requests a repaint.
struct RecordNews {
  std::vector<Item> newsItems;
  std::string feedVersion;
};
RecordNews NewsForRecord(FetchResult result);

// The web site's news page: webUrl + "news.php" (relative, and so refused when opened, when
// webUrl is empty).
std::string NewsPageUrl(std::string_view webUrl);
// The link card `slot` opens: the Url of item `slot` when that item exists and its Url is not
// empty, otherwise the news page.
std::string CardLink(const std::vector<Item>& items, std::size_t slot, std::string_view webUrl);
// The label of a card that shows a feed item: its Category, or "News" / "Noticias".
std::string CardLabel(const Item& item, bool spanish);
// "  ·  " + the feed version for the settings panel's version line; empty without a version.
std::string FeedVersionSuffix(std::string_view feedVersion);

}  // namespace morvane::web
