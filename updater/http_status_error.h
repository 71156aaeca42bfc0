// An answer of the update server outside 200 to 299 where the updater needs a success: an error
// of its own so that log lines and the run's message name it "HttpError", apart from transport
// failures ("NetworkError").
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/text.h"
#include "updater/updater_texts.h"

namespace morvane::updater {

class HttpStatusError : public platform::NetworkError {
 public:
  // The status stays out of OsCode(): a status such as 225 must never read as a Windows
  // antivirus code.
  HttpStatusError(int status, std::string_view url)
      : platform::NetworkError(
            platform::FillHoles(texts::kHttpStatus, {url, std::to_string(status)})),
        status_(status) {}
  const char* TypeName() const noexcept override { return "HttpError"; }
  int Status() const noexcept { return status_; }

 private:
  int status_;
};

// An answer 429 or 503 that says when to ask again (Retry-After). Raised by the download only
// when its caller asked for it (DownloadOptions::passBusy): the update run's pool then waits
// that long with fewer transfers and asks again, and the answer costs the file no attempt.
class ServerBusy : public HttpStatusError {
 public:
  ServerBusy(int status, std::string_view url, std::chrono::milliseconds wait)
      : HttpStatusError(status, url), wait_(wait) {}
  std::chrono::milliseconds Wait() const noexcept { return wait_; }

 private:
  std::chrono::milliseconds wait_;
};

// A listed file that the update server says it does not have (404 or 410): the release was
// uploaded incompletely, or its manifest before its files. Asking again does not help and the
// player's machine is not at fault, so the download gives up at once and the run says so.
class MissingOnServerError : public HttpStatusError {
 public:
  MissingOnServerError(int status, std::string_view url)
      : HttpStatusError(status, url), url_(url) {}
  const std::string& Url() const noexcept { return url_; }
  static bool IsMissingStatus(int status) noexcept { return status == 404 || status == 410; }

 private:
  std::string url_;
};

}  // namespace morvane::updater
