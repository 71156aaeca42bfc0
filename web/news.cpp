/*
 * Downloads a news feed, parses it leniently into items and a version, and reduces the result to
 * what a record and its cards need. Fetch chains GetText and ParseFeed and turns their exceptions
 * into a failure text; NewsForRecord then passes on a successful feed or nothing. The remaining
 * functions build links, labels and the version suffix, with a fallback where the feed left a
 * field empty.
 */
#include "web/news.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "web/strict_json.h"
#include "web/text_get.h"
#include "web/web_texts.h"

namespace morvane::web {
namespace {

using Json = nlohmann::json;

// Keeps the reason of a failure; losing the text to a lack of memory must not make Fetch throw.
void SetFailure(FetchResult& result, std::string_view why) noexcept {
  try {
    result.failure = why;
  } catch (...) {
    // Clearing allocates nothing, so no exception can leave this noexcept function and end the
    // process.
    result.failure.clear();
  }
}

// The string under `key`, or empty when it is absent or of another type.
std::string StringField(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    // The type check comes first because get would throw on a number or null; a title of 5
    // therefore reads as empty.
    return {};
  }
  return it->get<std::string>();
}

}  // namespace

std::optional<Feed> ParseFeed(std::string_view body) {
  // The feed reads texts only: a number out of range anywhere in it spoils nothing.
  const std::optional<Json> parsed = web::ParseStrictJson(body, web::HugeNumbers::AsNull);
  if (!parsed) {
    return std::nullopt;
  }
  const Json& doc = *parsed;
  Feed feed;
  const Json* list = nullptr;
  if (doc.is_array()) {
    list = &doc;
  } else if (doc.is_object()) {
    feed.version = StringField(doc, "version");
    if (const auto items = doc.find("items"); items != doc.end() && items->is_array()) {
      list = &*items;
    }
  }
  // Valid JSON of another shape, such as 42 or an object without an items array, leaves list null
  // and yields no items, which Fetch still counts as success.
  if (list != nullptr) {
    for (const Json& element : *list) {
      if (!element.is_object()) {
        continue;
      }
      Item item{StringField(element, "category"), StringField(element, "title"),
                StringField(element, "body"), StringField(element, "url")};
      // A category or link alone does not make an item; a title or a body must be there.
      if (item.Title.empty() && item.Body.empty()) {
        continue;
      }
      feed.items.push_back(std::move(item));
    }
  }
  return feed;
}

FetchResult Fetch(std::string_view url, const FetchOptions& options) {
  FetchResult result;
  try {
    platform::HttpClient client(options.client);
    const std::string body = web::GetText(client, url, options.timeLimit, options.maxBodyBytes);
    if (auto feed = ParseFeed(body)) {
      result.feed = std::move(*feed);
      result.ok = true;
    } else {
      SetFailure(result, web::texts::kFailNotJson);
    }
  } catch (const std::exception& e) {
    SetFailure(result, e.what());
  } catch (...) {
    SetFailure(result, web::texts::kFailUnknown);
  }
  return result;
}

RecordNews NewsForRecord(FetchResult result) {
  if (!result.ok) {
    return {};
  }
  return {std::move(result.feed.items), std::move(result.feed.version)};
}

std::string NewsPageUrl(std::string_view webUrl) {
  // The two parts are joined as they stand, with no slash added between them.
  return std::string(webUrl) + std::string(web::texts::kNewsPage);
}

std::string CardLink(const std::vector<Item>& items, std::size_t slot, std::string_view webUrl) {
  // The size test guards the indexing: with one item in the feed, slot 1 gets the news page.
  if (slot < items.size() && !items[slot].Url.empty()) {
    return items[slot].Url;
  }
  return NewsPageUrl(webUrl);
}

std::string CardLabel(const Item& item, bool spanish) {
  if (!item.Category.empty()) {
    return item.Category;
  }
  return std::string(web::texts::kNewsLabel.In(spanish));
}

std::string FeedVersionSuffix(std::string_view feedVersion) {
  if (feedVersion.empty()) {
    return {};
  }
  return std::string(web::texts::kFeedVersionSeparator) + std::string(feedVersion);
}

}  // namespace morvane::web
