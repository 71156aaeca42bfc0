// What WinHTTP's secure-failure flags say about a refused certificate, in words. WinHTTP gives
// most certificate problems one error code (and Wine gives every one "TLS channel error"); the
// flags of the SECURE_FAILURE notification that comes first name the actual problem.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <array>
#include <string>
#include <utility>

namespace morvane::platform {

// The problems the flags name, joined by ", " in the order below; empty when they name none.
inline std::string SecureFailureText(DWORD flags) {
  static const std::array<std::pair<DWORD, const char*>, 8> kProblems = {{
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "certificate authority not trusted"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "certificate name does not match"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "certificate expired or not yet valid"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "certificate revoked"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, "certificate not meant for a server"},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "invalid certificate"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "certificate revocation check failed"},
      {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "TLS channel error"},
  }};
  std::string text;
  for (const auto& [flag, words] : kProblems) {
    if ((flags & flag) != 0) {
      text += text.empty() ? "" : ", ";
      text += words;
    }
  }
  return text;
}

}  // namespace morvane::platform
