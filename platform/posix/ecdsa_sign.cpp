// The signing half of ECDSA P-256 on Linux, through OpenSSL 3. Only the publishing tool and the
// tests sign; the launcher itself never holds a private key.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "platform/ecdsa.h"
#include "platform/errors.h"

namespace morvane::platform {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
};
struct P8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const noexcept { PKCS8_PRIV_KEY_INFO_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using P8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free>;

// OpenSSL keeps its reasons on a per-thread queue; the message takes the newest one and the
// queue is emptied so a later failure does not report a stale reason.
[[noreturn]] void Fail(const std::string& what) {
  const unsigned long code = ERR_peek_last_error();
  std::string message = "ECDSA P-256: " + what;
  if (code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    message += " (";
    message += reason;
    message += ")";
  }
  ERR_clear_error();
  throw PlatformError(message, static_cast<std::int64_t>(code));
}

// Runs an i2d_* encoder twice, once for the length and once into the buffer.
template <typename T, typename Encode>
Bytes Encode2(const T* object, Encode encode, const char* what) {
  const int length = encode(object, nullptr);
  if (length <= 0) {
    Fail(std::string("cannot encode the ") + what);
  }
  Bytes out(static_cast<std::size_t>(length));
  unsigned char* p = out.data();
  if (encode(object, &p) != length) {
    Fail(std::string("cannot encode the ") + what);
  }
  return out;
}

bool IsP256(EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "EC") != 1) {
    return false;
  }
  char group[64] = {};
  std::size_t groupLength = 0;
  if (EVP_PKEY_get_group_name(key, group, sizeof group, &groupLength) != 1) {
    return false;
  }
  const std::string name(group, groupLength);
  return name == "prime256v1" || name == "P-256" || name == "secp256r1";
}

}  // namespace

EcdsaKeyPair EcdsaP256GenerateKey() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) {
    Fail("cannot generate a key");
  }
  P8 info(EVP_PKEY2PKCS8(key.get()));
  if (!info) {
    Fail("cannot wrap the private key as PKCS#8");
  }
  EcdsaKeyPair pair;
  pair.privateKeyPkcs8 = Encode2(info.get(), i2d_PKCS8_PRIV_KEY_INFO, "private key");
  pair.publicKeySpki = Encode2(key.get(), i2d_PUBKEY, "public key");
  return pair;
}

Bytes EcdsaP256SignDer(ByteView privateKeyPkcs8, ByteView data) {
  const unsigned char* p = privateKeyPkcs8.data();
  P8 info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(privateKeyPkcs8.size())));
  if (!info || p != privateKeyPkcs8.data() + privateKeyPkcs8.size()) {
    Fail("the private key is not a PKCS#8 PrivateKeyInfo");
  }
  Pkey key(EVP_PKCS82PKEY(info.get()));
  if (!key) {
    Fail("cannot read the PKCS#8 private key");
  }
  if (!IsP256(key.get())) {
    ERR_clear_error();
    throw PlatformError("ECDSA P-256: the private key is not a P-256 key");
  }
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    Fail("cannot start signing");
  }
  std::size_t length = 0;
  if (EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()) != 1) {
    Fail("cannot size the signature");
  }
  Bytes signature(length);
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, data.data(), data.size()) != 1) {
    Fail("cannot sign");
  }
  signature.resize(length);
  return signature;
}

}  // namespace morvane::platform
