// news URL
// Fetches the news feed at URL as the launcher's news thread does and prints what it read:
// first "version<TAB><version>", then one line per item, "<category><TAB><title><TAB><body>
// <TAB><url>", in feed order. So that every item stays on one line and its fields stay apart,
// a backslash is written "\\", a tab "\t", a line feed "\n", a carriage return "\r" and any
// other control character "\xHH" (two upper-case hexadecimal digits); everything else, UTF-8
// included, is written as received. Exit 0 when the fetch gave a feed (even one without
// items), 1 when it failed (the reason on stderr), 2 when URL is not an accepted endpoint.
#include "web/news.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "tools/cli/cli.h"

namespace morvane::cli {
namespace {

std::string Escaped(std::string_view field) { return OneLine(field, OtherControls::InHex); }

void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace

int NewsCommand(const Args& args) {
  constexpr std::string_view kName = "news";
  const std::optional<std::string> url = EndpointArgument(kName, args);
  if (!url) {
    return kExitError;
  }
  const web::FetchResult result = web::Fetch(*url);
  if (!result.ok) {
    PrintError(kName, result.failure);
    return kExitNo;
  }
  PrintLine("version\t" + Escaped(result.feed.version));
  for (const web::Item& item : result.feed.items) {
    PrintLine(Escaped(item.Category) + '\t' + Escaped(item.Title) + '\t' + Escaped(item.Body) +
              '\t' + Escaped(item.Url));
  }
  return kExitOk;
}

}  // namespace morvane::cli
