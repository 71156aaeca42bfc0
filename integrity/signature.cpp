#include "integrity/signature.h"

#include "morvane/build_config.h"
#include "platform/base64.h"
#include "platform/ecdsa.h"
#include "platform/errors.h"

namespace morvane::updater {

Bytes BuiltInPublicKey() {
  // The text is a build setting checked at configure time (124 Base64 characters), so decoding
  // cannot fail; an empty key would only make every verification answer false.
  return Base64Decode(MORVANE_PUBLIC_KEY).value_or(Bytes{});
}

bool VerifyPlatformPath(ByteView spki, ByteView data, ByteView signature) {
  return platform::EcdsaP256VerifyDer(spki, data, signature);
}

bool VerifySignatureWithKey(ByteView spki, ByteView data, ByteView signature) noexcept {
  try {
    return VerifyPlatformPath(spki, data, signature);
  } catch (...) {
    // Any platform failure, whatever its type: the self-contained verifier decides.
    return P256Verifier(spki, data, signature);
  }
}

bool VerifySignature(ByteView data, ByteView signature) noexcept {
  try {
    const Bytes key = BuiltInPublicKey();
    return VerifySignatureWithKey(key, data, signature);
  } catch (...) {
    return false;  // only an allocation failure can get here
  }
}

}  // namespace morvane::updater
