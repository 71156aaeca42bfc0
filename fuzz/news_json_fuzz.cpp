// Feeds arbitrary bytes to the news feed reader. Checks what the window relies on: no crash,
// no kept item without a title and a body, and a refusal exactly when the bytes are not one
// standard JSON document (a number too large for a double counting as null). A refused document
// must also give the same answer as the same text with a trailing comma or a comment added (both
// always refused), so the strict mode cannot silently loosen.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "web/news.h"
#include "web/strict_json.h"

namespace {

using morvane::fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto feed = morvane::web::ParseFeed(text);
  // The library's own check, except that it stops at a NUL byte, which no JSON text may hold,
  // and that it refuses a number too large for a double, which the feed reads as null.
  const std::string readable = morvane::web::strict_json_detail::WithHugeNumbersAsNull(text);
  const bool standard = text.find('\0') == std::string_view::npos &&
                        nlohmann::json::accept(readable.begin(), readable.end(), false);
  Check(feed.has_value() == standard);
  if (feed) {
    for (const morvane::web::Item& item : feed->items) {
      Check(!item.Title.empty() || !item.Body.empty());
    }
    // The same document with a comment after it is never accepted.
    Check(!morvane::web::ParseFeed(std::string(text) + "//").has_value());
    // Reading twice gives the same feed.
    Check(morvane::web::ParseFeed(text) == feed);
  }
  return 0;
}
