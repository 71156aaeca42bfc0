// Signature verification of signed manifests: ECDSA P-256 with SHA-256 over the exact bytes,
// DER signatures, checked against the public key built into the launcher.
#pragma once

#include "integrity/p256_verifier.h"
#include "platform/bytes.h"

namespace morvane::updater {

// True when `signature` (decoded DER) is valid for `data` under the built-in key
// (MORVANE_PUBLIC_KEY). Never throws.
bool VerifySignature(ByteView data, ByteView signature) noexcept;

// The same with a given DER SubjectPublicKeyInfo (the publishing tool's --public-key): the
// platform's verifier first, and P256Verifier only when the platform itself fails. Never throws.
bool VerifySignatureWithKey(ByteView spki, ByteView data, ByteView signature) noexcept;

// The platform path alone (the command-line tool's --platform, and tests): the platform
// verifier's verdict, false for a signature that is not canonical DER; throws PlatformError
// only when the provider fails or refuses the key. The fallback path alone is P256Verifier
// (p256_verifier.h).
bool VerifyPlatformPath(ByteView spki, ByteView data, ByteView signature);

// The built-in key's 91 DER bytes, decoded from its Base64 text.
Bytes BuiltInPublicKey();

}  // namespace morvane::updater
