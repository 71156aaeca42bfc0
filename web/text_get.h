// The transport that the news feed and the server status share: one GET whose whole body is
// wanted as text, within one time limit over the whole request and a cap on the body's size.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/http.h"

namespace morvane::web {

// The body of a success answer (200 to 299). Raises NetworkError for a transport failure or
// another status, HttpCancelled once `limit` has passed (connection, headers and body count
// together, so a server that drips bytes cannot stretch it), FormatError for a body larger
// than `maxBytes` (known from Content-Length or found while receiving; the rest is not read).
std::string GetText(platform::HttpClient& client, std::string_view url,
                    std::chrono::milliseconds limit, std::size_t maxBytes);

}  // namespace morvane::web
