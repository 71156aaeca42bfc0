#include "integrity/signature.h"

#include "morvane/build_config.h"
#include "platform/base64.h"
#include "platform/ecdsa.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace morvane::integrity {

platform::Bytes BuiltInPublicKey() {
  // The text is a build setting checked at configure time (124 Base64 characters), so decoding
  // cannot fail; an empty key would only make every verification answer false.
  return platform::Base64Decode(MORVANE_PUBLIC_KEY).value_or(platform::Bytes{});
}

bool VerifyPlatformPath(platform::ByteView spki, platform::ByteView data,
                        platform::ByteView signature) {
  return platform::EcdsaP256VerifyDer(spki, data, signature);
}

bool VerifySignature(platform::ByteView data, platform::ByteView signature,
                     platform::ByteView publicKey) noexcept {
  try {
    return VerifyPlatformPath(publicKey, data, signature);
  } catch (...) {
    // Any platform failure, whatever its type: the self-contained verifier decides.
    return P256Verifier(publicKey, data, signature);
  }
}

std::optional<platform::Bytes> DecodeSignatureText(platform::ByteView text) {
  return platform::Base64Decode(platform::Trim(platform::StripBom(platform::AsText(text))));
}

}  // namespace morvane::integrity
