/*
 * Runs one blocking GET and returns the whole body as a string. Failures leave as exceptions, so
 * callers that must not throw, such as the status poller, catch them around this call.
 */
#include "web/text_get.h"

#include <cstdint>
#include <string>

#include "platform/errors.h"
#include "web/web_texts.h"

namespace morvane::web {
namespace {

std::string TooLarge(std::size_t maxBytes) {
  return std::string(texts::kFailTooLargePrefix) + std::to_string(maxBytes) +
         std::string(texts::kFailTooLargeSuffix);
}

}  // namespace

std::string GetText(platform::HttpClient& client, std::string_view url,
                    std::chrono::milliseconds limit, std::size_t maxBytes) {
  const platform::Cancellation deadline(limit);
  platform::HttpRequest request;
  request.url = std::string(url);
  request.headersLimit = limit;
  request.idleLimit = limit;
  request.cancel = &deadline;
  // Both callbacks refer to this function's locals, so the sink must come after request and never
  // outlive the call. Throwing is how they give up on the answer.
  platform::MemorySink sink(
      maxBytes,
      [&](int status) {
        throw platform::NetworkError(std::string(texts::kFailStatusPrefix) +
                                     std::to_string(status) +
                                     std::string(texts::kFailStatusMiddle) + request.url);
      },
      [&] { throw platform::FormatError(TooLarge(maxBytes)); });
  client.Get(request, sink);
  return std::string(platform::AsText(sink.Take()));
}

}  // namespace morvane::web
