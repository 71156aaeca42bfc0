#include "integrity/signature.h"

#include "morvane/build_config.h"
#include "platform/base64.h"
#include "platform/ecdsa.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace morvane::updater {

Bytes BuiltInPublicKey() {
  // The text is a build setting checked at configure time (124 Base64 characters), so decoding
  // cannot fail; an empty key would only make every verification answer false.
  return Base64Decode(MORVANE_PUBLIC_KEY).value_or(Bytes{});
}

bool VerifyPlatformPath(ByteView spki, ByteView data, ByteView signature) {
  return platform::EcdsaP256VerifyDer(spki, data, signature);
}

bool VerifySignature(ByteView data, ByteView signature, ByteView publicKey) noexcept {
  try {
    return VerifyPlatformPath(publicKey, data, signature);
  } catch (...) {
    // Any platform failure, whatever its type: the self-contained verifier decides.
    return P256Verifier(publicKey, data, signature);
  }
}

std::optional<Bytes> DecodeSignatureText(ByteView text) {
  return Base64Decode(text::Trim(text::StripBom(AsText(text))));
}

}  // namespace morvane::updater
