// ECDSA P-256 with SHA-256 from the platform: CNG on Windows, OpenSSL on Linux.
// Keys are DER: the public key a SubjectPublicKeyInfo (91 bytes), the private key a PKCS#8
// PrivateKeyInfo. Signatures are DER (a SEQUENCE of the INTEGERs r and s).
#pragma once

#include "platform/bytes.h"

namespace morvane::platform {

// Verifies a DER signature over SHA-256(data). Returns the verdict, false for any signature
// that is not canonical DER (as a platform verifier told "DER format" answers it); throws
// PlatformError only when the provider is missing or fails or refuses the key, so the caller
// can fall back.
bool EcdsaP256VerifyDer(ByteView spki, ByteView data, ByteView derSignature);

struct EcdsaKeyPair {
  Bytes privateKeyPkcs8;
  Bytes publicKeySpki;
};

// Signing side, for the publishing tool and the tests. Throw PlatformError on failure.
EcdsaKeyPair EcdsaP256GenerateKey();
Bytes EcdsaP256SignDer(ByteView privateKeyPkcs8, ByteView data);

}  // namespace morvane::platform
