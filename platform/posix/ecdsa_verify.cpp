// ECDSA P-256 verification through OpenSSL. OpenSSL's own DER decoder tolerates some BER forms,
// so the signature's encoding is checked by the shared strict reader first: both back ends then
// answer "invalid" for the same encodings and verify only canonical DER.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "platform/der_strict.h"
#include "platform/ecdsa.h"
#include "platform/errors.h"

namespace morvane::platform {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// OpenSSL leaves failures in a per-thread queue; drop them so that no later, unrelated call on
// this thread reads them as its own.
struct ErrorQueueGuard {
  ErrorQueueGuard() = default;
  ~ErrorQueueGuard() { ERR_clear_error(); }
  ErrorQueueGuard(const ErrorQueueGuard&) = delete;
  ErrorQueueGuard& operator=(const ErrorQueueGuard&) = delete;
};

[[noreturn]] void Fail(const std::string& what) {
  const unsigned long code = ERR_peek_last_error();
  throw PlatformError("ECDSA: " + what, static_cast<std::int64_t>(code));
}

std::unique_ptr<EVP_PKEY, PkeyFree> ImportP256Key(ByteView spki) {
  if (spki.size() > static_cast<std::size_t>(LONG_MAX)) {
    Fail("public key too large");
  }
  const unsigned char* p = spki.data();
  std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
  if (!key) {
    Fail("the provider refuses the public key");
  }
  if (p != spki.data() + spki.size()) {
    Fail("bytes after the public key");
  }
  char group[64] = {};
  std::size_t groupLen = 0;
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC ||
      EVP_PKEY_get_group_name(key.get(), group, sizeof(group), &groupLen) != 1 ||
      std::strcmp(group, "prime256v1") != 0) {
    Fail("the public key is not a P-256 key");
  }
  return key;
}

}  // namespace

bool EcdsaP256VerifyDer(ByteView spki, ByteView data, ByteView derSignature) {
  ErrorQueueGuard guard;
  const auto key = ImportP256Key(spki);
  if (!ParseCanonicalEcdsaP256Signature(derSignature)) {
    return false;
  }
  const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    Fail("EVP_DigestVerifyInit failed");
  }
  // Empty data is valid input; give OpenSSL a real pointer for it all the same.
  static const unsigned char kNothing = 0;
  const unsigned char* dataPtr = data.empty() ? &kNothing : data.data();
  const int rc =
      EVP_DigestVerify(ctx.get(), derSignature.data(), derSignature.size(), dataPtr, data.size());
  if (rc == 1) {
    return true;
  }
  if (rc == 0) {
    return false;
  }
  Fail("EVP_DigestVerify failed");
}

}  // namespace morvane::platform
