// WinHTTP back end of the HTTP client. The session is asynchronous: every WinHTTP call is made
// on the caller's thread, and the caller waits for its completion in short slices, so the time
// limits and Cancel() act promptly by closing the request handle from that same thread (no
// handle is ever closed under another thread's feet). Closing does not wait: under Wine a
// receive already blocked in a worker thread ends only when the socket wakes up, so the state
// that WinHTTP's callback touches, the read buffer included, belongs to the request handle and
// is freed by its HANDLE_CLOSING notification.
//
// Left at WinHTTP's defaults on purpose: certificate checks against the Windows store, and the
// redirect policy that refuses to go from https to http (set explicitly below all the same). A
// plain-http request's redirects are judged as WinHTTP announces them (see the callback).
#include "platform/http.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/http_internal.h"
#include "platform/text.h"
#include "platform/win32/secure_failure.h"

namespace morvane::platform {

namespace hi = http_internal;

namespace {

class InternetHandle {
 public:
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET h) : h_(h) {}
  ~InternetHandle() { Reset(); }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  HINTERNET Get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void Reset(HINTERNET h = nullptr) {
    if (h_ != nullptr) {
      WinHttpCloseHandle(h_);
    }
    h_ = h;
  }

 private:
  HINTERNET h_ = nullptr;
};

// What one asynchronous WinHTTP call reports back through the status callback.
struct AsyncState {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  DWORD error = 0;
  DWORD bytes = 0;
  DWORD secureFailure = 0;
  bool plainHttp = false;       // the request's own scheme: its redirects stay on this machine
  std::string refusedRedirect;  // the target of a redirect refused for that reason
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kHttpMaxChunk);
};

// WinHTTP follows redirects itself and tells each one before it goes: one that leaves this
// machine from a plain-http request ends the call at once (the caller then closes the handle),
// so its answer is never read. `target` is the Location as the server wrote it (Wine passes a
// relative one unresolved): a reference without a host stays on the host being answered, which
// was judged before, and one with "//" but no scheme is judged by its host.
bool RedirectLeavesThisMachine(const wchar_t* target) {
  if (target == nullptr) {
    return true;
  }
  std::wstring absolute(target);
  if (absolute.rfind(L"//", 0) == 0) {
    absolute = L"http:" + absolute;
  }
  URL_COMPONENTS uc{};
  uc.dwStructSize = sizeof(uc);
  uc.dwSchemeLength = static_cast<DWORD>(-1);
  uc.dwHostNameLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(absolute.c_str(), 0, 0, &uc)) {
    return absolute.find(L"://") != std::wstring::npos;
  }
  const std::string scheme = WideToUtf8(std::wstring(uc.lpszScheme, uc.dwSchemeLength));
  const std::string host = WideToUtf8(std::wstring(uc.lpszHostName, uc.dwHostNameLength));
  return !hi::PlainHttpRedirectAllowed(scheme, host);
}

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): WinHTTP hands the context back as a DWORD_PTR
  auto* s = reinterpret_cast<AsyncState*>(context);
  if (s == nullptr) {
    return;
  }
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete s;  // the last notification for the request handle
    return;
  }
  std::lock_guard<std::mutex> lock(s->mutex);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      s->bytes = info != nullptr ? *static_cast<const DWORD*>(info) : 0;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      s->bytes = length;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const auto* r = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
      s->error = (r != nullptr && r->dwError != 0) ? r->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
      break;
    }
    case WINHTTP_CALLBACK_STATUS_REDIRECT: {
      const auto* target = static_cast<const wchar_t*>(info);
      if (!s->plainHttp || !RedirectLeavesThisMachine(target)) {
        return;
      }
      s->refusedRedirect = target != nullptr ? WideToUtf8(target) : std::string("?");
      s->error = ERROR_WINHTTP_REDIRECT_FAILED;
      break;
    }
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      s->secureFailure = info != nullptr ? *static_cast<const DWORD*>(info) : 0;
      return;  // a REQUEST_ERROR follows
    default:
      return;
  }
  s->done = true;
  s->changed.notify_all();
}

const char* WinHttpErrorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "timed out";
    case ERROR_WINHTTP_INTERNAL_ERROR:
      return "internal WinHTTP error";
    case ERROR_WINHTTP_INVALID_URL:
      return "invalid URL";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "unsupported URL scheme";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "host name not resolved";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "operation cancelled";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "cannot connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "connection reset or lost";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "invalid server response";
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return "redirect failed";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "TLS or certificate failure";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "TLS channel error";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "certificate authority not trusted";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "certificate name does not match";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "certificate expired or not yet valid";
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      return "invalid certificate";
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return "certificate revoked";
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
      return "certificate revocation check failed";
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return "server asks for a client certificate";
    case ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR:
    case ERROR_WINHTTP_AUTODETECTION_FAILED:
    case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
    case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
      return "proxy configuration failed";
    default:
      return "request failed";
  }
}

// With the flags of a secure failure the message names the certificate's problem first: the
// error code alone is often a generic one (always "TLS channel error" under Wine).
[[noreturn]] void ThrowWinHttp(const std::string& url, DWORD code, DWORD secureFailure = 0) {
  std::string what = WinHttpErrorText(code);
  if (const std::string problem = SecureFailureText(secureFailure);
      !problem.empty() && problem != what) {
    what = problem + " (" + what + ")";
  }
  if (secureFailure != 0) {
    what += " (certificate flags 0x";
    static const char kHex[] = "0123456789abcdef";
    for (int shift = 28; shift >= 0; shift -= 4) what += kHex[(secureFailure >> shift) & 0xF];
    what += ")";
  }
  what += " (WinHTTP error " + std::to_string(code) + ")";
  hi::ThrowTransport(url, what, code);
}

DWORD ClampMs(std::chrono::milliseconds ms) {
  return static_cast<DWORD>(std::clamp<std::int64_t>(ms.count(), 1, 0x7fffffff));
}

// Waits for the call just issued to complete, checking the request's limits in between.
// Returns the WinHTTP error of the call (0 when it succeeded).
DWORD Await(AsyncState& s, const hi::RequestWatch& watch) {
  std::unique_lock<std::mutex> lock(s.mutex);
  while (!s.done) {
    lock.unlock();
    watch.Check();
    lock.lock();
    if (!s.done) {
      s.changed.wait_for(lock, watch.NextWait());
    }
  }
  return s.error;
}

void Arm(AsyncState& s) {
  std::lock_guard<std::mutex> lock(s.mutex);
  s.done = false;
  s.error = 0;
  s.bytes = 0;
}

DWORD TakeBytes(AsyncState& s) {
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.bytes;
}

std::optional<std::wstring> QueryText(HINTERNET request, DWORD what) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) {
    return std::nullopt;
  }
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

struct UrlParts {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring target;  // path and query
};

UrlParts CrackUrl(const std::string& url) {
  const std::wstring wide = Utf8ToWide(url);
  URL_COMPONENTS uc{};
  uc.dwStructSize = sizeof(uc);
  uc.dwSchemeLength = static_cast<DWORD>(-1);
  uc.dwHostNameLength = static_cast<DWORD>(-1);
  uc.dwUrlPathLength = static_cast<DWORD>(-1);
  uc.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (wide.empty() || !WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &uc)) {
    hi::ThrowInvalidUrl(url, GetLastError());
  }
  if ((uc.nScheme != INTERNET_SCHEME_HTTP && uc.nScheme != INTERNET_SCHEME_HTTPS) ||
      uc.dwHostNameLength == 0) {
    hi::ThrowInvalidUrl(url, ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
  }
  UrlParts parts;
  parts.secure = uc.nScheme == INTERNET_SCHEME_HTTPS;
  parts.host.assign(uc.lpszHostName, uc.dwHostNameLength);
  parts.port = uc.nPort;
  if (uc.dwUrlPathLength > 0) {
    parts.target.assign(uc.lpszUrlPath, uc.dwUrlPathLength);
  } else {
    parts.target = L"/";
  }
  if (uc.dwExtraInfoLength > 0) {
    std::wstring extra(uc.lpszExtraInfo, uc.dwExtraInfoLength);
    extra = extra.substr(0, extra.find(L'#'));  // a fragment is never sent
    parts.target += extra;
  }
  return parts;
}

std::optional<std::string> Narrow(const std::optional<std::wstring>& w) {
  if (!w) {
    return std::nullopt;
  }
  return WideToUtf8(*w);
}

}  // namespace

struct HttpClient::Impl {
  InternetHandle session;
};

// By value as the portable header declares it: the POSIX back end keeps the options.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
HttpClient::HttpClient(HttpClientOptions /*options: the Windows store is used*/)
    : impl_(std::make_unique<Impl>()) {
  const std::wstring agent = Utf8ToWide(kHttpUserAgent);
  // The automatic proxy (Windows 8.1 and later) follows the system's proxy settings and their
  // auto-detection; older systems refuse it as an invalid parameter.
  HINTERNET session =
      WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                  WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (session == nullptr) {
    session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  }
  if (session == nullptr) {
    const DWORD code = GetLastError();
    throw NetworkError("WinHTTP could not start (WinHTTP error " + std::to_string(code) + ")",
                       code);
  }
  impl_->session.Reset(session);
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(session, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy));
}

HttpClient::~HttpClient() = default;

HttpResponse HttpClient::Get(const HttpRequest& request, HttpSink& sink) {
  hi::RequestWatch watch(request, ERROR_WINHTTP_TIMEOUT, ERROR_WINHTTP_OPERATION_CANCELLED);
  watch.Check();  // an already cancelled request never connects

  const std::string range = hi::RangeValue(request);
  const UrlParts url = CrackUrl(request.url);

  InternetHandle connect(WinHttpConnect(impl_->session.Get(), url.host.c_str(), url.port, 0));
  if (!connect) {
    ThrowWinHttp(request.url, GetLastError());
  }
  InternetHandle handle(WinHttpOpenRequest(connect.Get(), L"GET", url.target.c_str(), nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                           url.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!handle) {
    ThrowWinHttp(request.url, GetLastError());
  }
  HINTERNET h = handle.Get();

  // From here the state belongs to the request handle: see the note at the top of the file.
  auto owned = std::make_unique<AsyncState>();
  AsyncState* state = owned.get();
  state->plainHttp = !url.secure;
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(state);
  if (!WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context))) {
    ThrowWinHttp(request.url, GetLastError());
  }
  if (WinHttpSetStatusCallback(h, &OnStatus, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0) ==
      WINHTTP_INVALID_STATUS_CALLBACK) {
    const DWORD code = GetLastError();
    context = 0;
    WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context));
    ThrowWinHttp(request.url, code);
  }
  (void)owned.release();

  // WinHTTP's own limits only back up the watch (its default receive limit of 30 s would cut a
  // slow server that the caller is willing to wait for).
  constexpr std::chrono::milliseconds kSlack{5000};
  const DWORD headersMs = ClampMs(request.headersLimit + kSlack);
  const DWORD idleMs = ClampMs(request.idleLimit + kSlack);
  WinHttpSetTimeouts(h, static_cast<int>(headersMs), static_cast<int>(headersMs),
                     static_cast<int>(headersMs), static_cast<int>(std::max(headersMs, idleMs)));
  DWORD headersWait = headersMs;
  WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headersWait, sizeof(headersWait));
  // Never answer an authentication challenge with the user's Windows credentials.
  DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  WinHttpSetOption(h, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof(logon));

  if (!range.empty()) {
    const std::wstring header = L"Range: bytes=" + Utf8ToWide(range);
    if (!WinHttpAddRequestHeaders(h, header.c_str(), static_cast<DWORD>(-1),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      ThrowWinHttp(request.url, GetLastError());
    }
  }

  auto step = [&](auto&& call) {
    Arm(*state);
    if (!call()) {
      ThrowWinHttp(request.url, GetLastError());
    }
    if (const DWORD error = Await(*state, watch); error != 0) {
      DWORD secure = 0;
      std::string refusedRedirect;
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        secure = state->secureFailure;
        refusedRedirect = state->refusedRedirect;
      }
      if (!refusedRedirect.empty()) {
        hi::ThrowRedirectRefused(request.url, refusedRedirect, error);
      }
      ThrowWinHttp(request.url, error, secure);
    }
    return TakeBytes(*state);
  };

  step([&] {
    return WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                              context);
  });
  step([&] { return WinHttpReceiveResponse(h, nullptr); });
  watch.HeadersArrived();

  HttpResponse response;
  DWORD status = 0;
  DWORD size = sizeof(status);
  if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    ThrowWinHttp(request.url, GetLastError());
  }
  response.status = static_cast<int>(status);
  const auto contentRange = Narrow(QueryText(h, WINHTTP_QUERY_CONTENT_RANGE));
  const auto contentLength = Narrow(QueryText(h, WINHTTP_QUERY_CONTENT_LENGTH));
  response.retryAfterText = Narrow(QueryText(h, WINHTTP_QUERY_RETRY_AFTER)).value_or(std::string());
  hi::SetRangeAndLength(
      response, contentRange.value_or(std::string()),
      contentLength ? std::optional<std::string_view>(*contentLength) : std::nullopt);

  DWORD receiveMs = idleMs;
  WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &receiveMs, sizeof(receiveMs));

  if (!sink.OnResponse(response)) {
    return response;
  }

  std::int64_t received = 0;
  for (;;) {
    const DWORD available = step([&] { return WinHttpQueryDataAvailable(h, nullptr); });
    if (available == 0) {
      break;
    }
    const DWORD want = std::min<DWORD>(available, static_cast<DWORD>(kHttpMaxChunk));
    const DWORD got = step([&] { return WinHttpReadData(h, state->buffer.data(), want, nullptr); });
    if (got == 0) {
      break;
    }
    watch.BodyArrived();
    received += got;
    // No call is pending now, so the buffer stays as it is while the sink reads it.
    sink.OnBody(ByteView(state->buffer.data(), got));
    sink.OnReadEnd();
  }
  // WinHTTP can report a connection closed early as a normal end of the body.
  if (response.contentLength && received < *response.contentLength && response.status != 204 &&
      response.status != 304) {
    hi::ThrowShortBody(request.url, received, *response.contentLength,
                       ERROR_WINHTTP_CONNECTION_ERROR);
  }
  return response;
}

}  // namespace morvane::platform
