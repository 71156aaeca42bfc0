// The words a refused certificate is logged with, from WinHTTP's secure-failure flags.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/secure_failure.h"

namespace morvane::platform {
namespace {

TEST(SecureFailureText, NamesEveryProblemTheFlagsCarry) {
  const struct {
    DWORD flags;
    std::string text;
  } cases[] = {
      {0, ""},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "certificate authority not trusted"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "certificate name does not match"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "certificate expired or not yet valid"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "certificate revoked"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, "certificate not meant for a server"},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "invalid certificate"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "certificate revocation check failed"},
      {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "TLS channel error"},
      // A self-signed certificate for another name that has also run out.
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA | WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID |
           WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID,
       "certificate authority not trusted, certificate name does not match, certificate expired "
       "or not yet valid"},
      {0x00000100, ""},  // a flag this build does not know says nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SecureFailureText(c.flags), c.text) << c.flags;
  }
}

}  // namespace
}  // namespace morvane::platform
