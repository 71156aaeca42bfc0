// Strict reader for DER ECDSA signatures (RFC 3279 Ecdsa-Sig-Value) and the one P-256
// SubjectPublicKeyInfo form, shared by both platform back ends so that they accept exactly the
// same encodings: OpenSSL alone would let some BER forms through, CNG takes only raw r||s.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/bytes.h"

namespace morvane::platform {

// r and s as 32-byte big-endian values, zero-padded on the left (the form CNG verifies).
struct EcdsaP256RawSignature {
  std::array<std::uint8_t, 32> r{};
  std::array<std::uint8_t, 32> s{};
};

// The signature's r and s when `der` is the canonical DER of a SEQUENCE of two INTEGERs, each
// non-negative and at most 32 bytes long once its sign byte is dropped; nothing otherwise.
// Rejected: any tag but SEQUENCE/INTEGER, indefinite or non-minimal lengths, a SEQUENCE length
// that differs from the bytes present, empty or negative INTEGERs, unneeded leading zero bytes,
// values wider than 32 bytes, and any byte after the SEQUENCE or after s inside it. The values
// are not range-checked against the curve order: that verdict belongs to the provider.
std::optional<EcdsaP256RawSignature> ParseCanonicalEcdsaP256Signature(ByteView der);

// The 64 bytes X||Y of the public point when `spki` is exactly the 91-byte DER
// SubjectPublicKeyInfo of an id-ecPublicKey key on prime256v1 with an uncompressed point;
// nothing otherwise. Whether the point lies on the curve is left to the provider.
std::optional<std::array<std::uint8_t, 64>> ParseP256SubjectPublicKeyInfo(ByteView spki);

}  // namespace morvane::platform
