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

class TextSink : public platform::HttpSink {
 public:
  explicit TextSink(std::size_t maxBytes) : maxBytes_(maxBytes) {}

  bool OnResponse(const platform::HttpResponse& response) override {
    status_ = response.status;
    if (status_ < 200 || status_ > 299) {
      return false;  // a failure whatever the body says: do not read it
    }
    if (response.contentLength && *response.contentLength > 0 &&
        static_cast<std::uint64_t>(*response.contentLength) > maxBytes_) {
      throw FormatError(TooLarge(maxBytes_));
    }
    return true;
  }

  void OnBody(ByteView chunk) override {
    if (chunk.size() > maxBytes_ - body_.size()) {
      throw FormatError(TooLarge(maxBytes_));
    }
    body_.append(AsText(chunk));
  }

  int Status() const { return status_; }
  std::string TakeBody() { return std::move(body_); }

 private:
  std::size_t maxBytes_;
  int status_ = 0;
  std::string body_;
};

}  // namespace

std::string GetText(platform::HttpClient& client, std::string_view url,
                    std::chrono::milliseconds limit, std::size_t maxBytes) {
  const platform::Cancellation deadline(limit);
  platform::HttpRequest request;
  request.url = std::string(url);
  request.headersLimit = limit;
  request.idleLimit = limit;
  request.cancel = &deadline;
  TextSink sink(maxBytes);
  client.Get(request, sink);
  if (sink.Status() < 200 || sink.Status() > 299) {
    throw NetworkError(std::string(texts::kFailStatusPrefix) + std::to_string(sink.Status()) +
                       std::string(texts::kFailStatusMiddle) + request.url);
  }
  return sink.TakeBody();
}

}  // namespace morvane::web
