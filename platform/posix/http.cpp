// libcurl back end of the HTTP client. Each request runs on the caller's thread through a multi
// handle that the client keeps (it holds the connection cache), polled in short slices so that
// the time limits and Cancel() act promptly. libcurl's callbacks are C: nothing may be thrown
// through them, so a sink's exception is kept and raised again once curl has returned.
#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "platform/decimal.h"
#include "platform/http_internal.h"
#include "platform/text.h"

namespace morvane::platform {

namespace hi = http_internal;

namespace {

// What one read from the connection may bring: the download's 256 KiB receive buffer. curl hands
// a read to the sink in pieces of 16 KiB whatever this is; the sink gathers them until the read
// ends (OnReadEnd).
constexpr long kReceiveBufferBytes = 262144;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw NetworkError("libcurl could not start");
    }
  });
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

// The scheme as libcurl itself parses the URL ("http", "https"), empty when it cannot.
std::string SchemeOf(const std::string& url) {
  UrlPtr u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return {};
  }
  char* scheme = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr) {
    return {};
  }
  std::string result = FoldCase(scheme);
  curl_free(scheme);
  return result;
}

// One request on its way: what the callbacks learn and what they must hand back.
struct Transfer {
  HttpSink& sink;
  hi::RequestWatch watch;
  const std::string& url;
  CURL* easy = nullptr;
  bool plainHttp = false;  // the request's own scheme: its redirects stay on this machine

  // Headers of the response being received (a redirect's are replaced by the next one's).
  int status = 0;
  bool hasLocation = false;
  std::string contentRange;
  std::optional<std::string> contentLength;
  std::string retryAfter;

  std::int64_t received = 0;   // body bytes handed to the sink
  std::int64_t readEnded = 0;  // ... of which the sink has had its OnReadEnd
  bool delivered = false;      // OnResponse has been called
  bool skipBody = false;       // ... and returned false
  std::exception_ptr sinkError;
  HttpResponse response;

  Transfer(const HttpRequest& r, HttpSink& s)
      : sink(s), watch(r, CURLE_OPERATION_TIMEDOUT, CURLE_ABORTED_BY_CALLBACK), url(r.url) {}

  // False when the transfer must stop (sink said so or threw).
  bool Deliver() {
    if (delivered) {
      return !skipBody;
    }
    delivered = true;
    response.status = status;
    response.retryAfterText = retryAfter;
    hi::SetRangeAndLength(
        response, contentRange,
        contentLength ? std::optional<std::string_view>(*contentLength) : std::nullopt);
    try {
      skipBody = !sink.OnResponse(response);
    } catch (...) {
      sinkError = std::current_exception();
      return false;
    }
    return !skipBody;
  }

  // After each curl_multi_perform: every piece of what its reads brought has reached the sink.
  void EndRead() {
    if (received == readEnded || sinkError) {
      return;
    }
    readEnded = received;
    try {
      sink.OnReadEnd();
    } catch (...) {
      sinkError = std::current_exception();
    }
  }
};

// The Location of a redirect, resolved against the URL being answered as libcurl resolves it;
// empty when it cannot be resolved (libcurl then fails the hop itself).
struct RedirectTarget {
  std::string url;
  std::string scheme;
  std::string host;
};

RedirectTarget ResolveRedirect(CURL* easy, std::string_view location) {
  RedirectTarget target;
  char* current = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || current == nullptr) {
    return target;
  }
  UrlPtr u(curl_url());
  const std::string relative(location);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, current, 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, relative.c_str(), 0) != CURLUE_OK) {
    return target;
  }
  const auto part = [&u](CURLUPart which) {
    char* value = nullptr;
    std::string text;
    if (curl_url_get(u.get(), which, &value, 0) == CURLUE_OK && value != nullptr) {
      text = value;
    }
    curl_free(value);
    return text;
  };
  target.url = part(CURLUPART_URL);
  target.scheme = part(CURLUPART_SCHEME);
  target.host = part(CURLUPART_HOST);
  return target;
}

std::string_view HeaderValue(std::string_view line, std::size_t colon) {
  auto v = line.substr(colon + 1);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  return v;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // A new response begins: after a 1xx, or the next hop of a redirect.
    t.status = 0;
    t.hasLocation = false;
    t.contentRange.clear();
    t.contentLength.reset();
    t.retryAfter.clear();
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view code = line.substr(sp + 1);
      t.status = static_cast<int>(TakeDigits(code, 999).value_or(0));
    }
    return n;
  }
  if (line.empty()) {
    if (t.status >= 200) {
      t.watch.HeadersArrived();
      // A redirect that curl will follow is not the answer; anything else is, even before its
      // first body byte arrives.
      const bool redirect = t.status >= 300 && t.status < 400 && t.hasLocation;
      if (!redirect && !t.Deliver()) {
        return 0;
      }
    }
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) {
    return n;
  }
  const auto name = line.substr(0, colon);
  if (EqualsIgnoreCase(name, "content-range")) {
    t.contentRange = std::string(HeaderValue(line, colon));
  } else if (EqualsIgnoreCase(name, "content-length")) {
    t.contentLength = std::string(HeaderValue(line, colon));
  } else if (EqualsIgnoreCase(name, "retry-after")) {
    t.retryAfter = std::string(HeaderValue(line, colon));
  } else if (EqualsIgnoreCase(name, "location")) {
    t.hasLocation = true;
    // Judged before libcurl connects to the next hop.
    if (t.plainHttp && t.status >= 300 && t.status < 400) {
      const RedirectTarget target = ResolveRedirect(t.easy, HeaderValue(line, colon));
      if (!target.url.empty() && !hi::PlainHttpRedirectAllowed(target.scheme, target.host)) {
        try {
          hi::ThrowRedirectRefused(t.url, target.url, CURLE_TOO_MANY_REDIRECTS);
        } catch (...) {
          t.sinkError = std::current_exception();
        }
        return 0;
      }
    }
  }
  return n;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t.Deliver()) {
    return 0;
  }
  t.watch.BodyArrived();
  try {
    for (std::size_t done = 0; done < n;) {
      const std::size_t piece = std::min(n - done, kHttpMaxChunk);
      t.sink.OnBody(ByteView(reinterpret_cast<const std::uint8_t*>(data) + done, piece));
      done += piece;
      t.received += static_cast<std::int64_t>(piece);
    }
  } catch (...) {
    t.sinkError = std::current_exception();
    return 0;
  }
  return n;
}

long ClampMs(std::chrono::milliseconds ms) {
  return static_cast<long>(std::clamp<std::int64_t>(ms.count(), 1, 0x7fffffff));
}

template <typename T>
void SetOpt(CURL* e, CURLoption option, T value) {
  const CURLcode rc = curl_easy_setopt(e, option, value);
  if (rc != CURLE_OK) {
    throw NetworkError(std::string("libcurl refused an option: ") + curl_easy_strerror(rc), rc);
  }
}

}  // namespace

struct HttpClient::Impl {
  HttpClientOptions options;
  CURLM* multi = nullptr;
};

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>()) {
  GlobalInit();
  impl_->options = std::move(options);
  impl_->multi = curl_multi_init();
  if (impl_->multi == nullptr) {
    throw NetworkError("libcurl could not create a transfer handle");
  }
}

HttpClient::~HttpClient() { curl_multi_cleanup(impl_->multi); }

HttpResponse HttpClient::Get(const HttpRequest& request, HttpSink& sink) {
  Transfer t(request, sink);
  t.watch.Check();  // an already cancelled request never connects

  const std::string range = hi::RangeValue(request);
  const std::string scheme = SchemeOf(request.url);
  if (scheme != "http" && scheme != "https") {
    hi::ThrowInvalidUrl(request.url, CURLE_URL_MALFORMAT);
  }

  char errorText[CURL_ERROR_SIZE] = {};  // outlives the handle that writes into it
  EasyPtr easy(curl_easy_init());
  if (!easy) {
    throw NetworkError("libcurl could not create a request");
  }
  CURL* e = easy.get();
  t.easy = e;
  t.plainHttp = scheme == "http";
  const std::string userAgent(kHttpUserAgent);

  SetOpt(e, CURLOPT_ERRORBUFFER, errorText);
  SetOpt(e, CURLOPT_URL, request.url.c_str());
  SetOpt(e, CURLOPT_HTTPGET, 1L);
  SetOpt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect may upgrade http to https but never leave https.
  SetOpt(e, CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
  SetOpt(e, CURLOPT_FOLLOWLOCATION, 1L);
  SetOpt(e, CURLOPT_MAXREDIRS, 10L);
  SetOpt(e, CURLOPT_USERAGENT, userAgent.c_str());
  SetOpt(e, CURLOPT_NOSIGNAL, 1L);
  SetOpt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  SetOpt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!impl_->options.caFile.empty()) {
    SetOpt(e, CURLOPT_CAINFO, impl_->options.caFile.c_str());
  }
  if (!range.empty()) {
    SetOpt(e, CURLOPT_RANGE, range.c_str());  // sent as "Range: bytes=N-" or "bytes=N-M"
  }
  SetOpt(e, CURLOPT_CONNECTTIMEOUT_MS, ClampMs(request.headersLimit));
  SetOpt(e, CURLOPT_BUFFERSIZE, static_cast<long>(kReceiveBufferBytes));
  // A tunnelling proxy's own "200 Connection established" is not the answer.
  SetOpt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  SetOpt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
  SetOpt(e, CURLOPT_HEADERDATA, static_cast<void*>(&t));
  SetOpt(e, CURLOPT_WRITEFUNCTION, &OnBody);
  SetOpt(e, CURLOPT_WRITEDATA, static_cast<void*>(&t));

  CURLM* multi = impl_->multi;
  if (curl_multi_add_handle(multi, e) != CURLM_OK) {
    throw NetworkError("libcurl could not start the request");
  }
  struct Detach {
    CURLM* m;
    CURL* e;
    ~Detach() { curl_multi_remove_handle(m, e); }
  } detach{multi, e};

  CURLcode result = CURLE_OK;
  for (bool finished = false; !finished;) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(multi, &running);
    t.EndRead();
    if (mc != CURLM_OK) {
      hi::ThrowTransport(request.url, curl_multi_strerror(mc), mc);
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        result = msg->data.result;
        finished = true;
      }
    }
    if (t.sinkError || t.skipBody) {
      break;
    }
    if (!finished) {
      t.watch.Check();
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(t.watch.NextWait().count()), nullptr);
    }
  }

  if (t.sinkError) {
    std::rethrow_exception(t.sinkError);
  }
  if (t.skipBody) {
    return t.response;
  }
  if (result != CURLE_OK) {
    std::string what = curl_easy_strerror(result);
    if (errorText[0] != '\0') {
      what += " (" + std::string(errorText) + ")";
    }
    if (result == CURLE_PARTIAL_FILE && t.response.contentLength) {
      hi::ThrowShortBody(request.url, t.received, *t.response.contentLength, result);
    }
    if (result == CURLE_OPERATION_TIMEDOUT && !t.watch.HeadersIn()) {
      // curl's own connect limit is the headers limit.
      throw HttpCancelled("GET " + request.url + ": " + what, result);
    }
    hi::ThrowTransport(request.url, what, result);
  }
  if (!t.Deliver() && t.sinkError) {
    std::rethrow_exception(t.sinkError);
  }
  return t.response;
}

}  // namespace morvane::platform
