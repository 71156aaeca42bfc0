// Signature verification of signed manifests: ECDSA P-256 with SHA-256 over the exact bytes,
// DER signatures, checked against the public key built into the launcher.
#pragma once

#include <optional>

#include "integrity/p256_verifier.h"
#include "platform/bytes.h"

namespace morvane::integrity {

// The built-in key's 91 DER bytes, decoded from its Base64 text (MORVANE_PUBLIC_KEY).
platform::Bytes BuiltInPublicKey();

// True when `signature` (decoded DER) is valid for `data` under `publicKey`, a DER
// SubjectPublicKeyInfo: the platform's verifier first, and P256Verifier only when the platform
// itself fails. Only the operator's tools and tests name another key than the built-in one.
// Never throws.
bool VerifySignature(platform::ByteView data, platform::ByteView signature,
                     platform::ByteView publicKey = BuiltInPublicKey()) noexcept;

// The DER signature held by a signature file ("manifest.sig", "launcher.sig"): a leading UTF-8
// byte-order mark is skipped, surrounding white space trimmed and the rest decoded as Base64,
// skipping white space inside. Any other character (a non-ASCII byte among them) or a length
// that is not whole groups gives nothing; every caller reports that in its own words.
std::optional<platform::Bytes> DecodeSignatureText(platform::ByteView text);

// The platform path alone (the command-line tool's --platform, and tests): the platform
// verifier's verdict, false for a signature that is not canonical DER; throws PlatformError
// only when the provider fails or refuses the key. The fallback path alone is P256Verifier
// (p256_verifier.h).
bool VerifyPlatformPath(platform::ByteView spki, platform::ByteView data,
                        platform::ByteView signature);

}  // namespace morvane::integrity
