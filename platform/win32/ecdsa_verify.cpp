// ECDSA P-256 verification through CNG. CNG takes neither a SubjectPublicKeyInfo nor a DER
// signature, so the shared strict reader turns the key into an ECCPUBLIC blob and the signature
// into the fixed 64-byte r||s form. A key it refuses is a platform error; a signature it refuses
// is invalid, as on Linux.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/der_strict.h"
#include "platform/ecdsa.h"
#include "platform/errors.h"
#include "platform/sha256.h"
#include "platform/win32/cng_handle.h"

namespace morvane::platform {
namespace {

// Not every MinGW-w64 header set defines the status CNG answers for a wrong signature.
constexpr NTSTATUS kStatusInvalidSignature = static_cast<NTSTATUS>(0xC000A000L);

[[noreturn]] void Fail(const std::string& what, NTSTATUS status = 0) {
  throw PlatformError("ECDSA: " + what, static_cast<std::int64_t>(static_cast<ULONG>(status)));
}

win32::CngAlgorithm OpenP256() {
  return win32::OpenAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM, [](NTSTATUS st) {
    Fail("BCryptOpenAlgorithmProvider(ECDSA_P256) failed", st);
  });
}

win32::CngKey ImportPublicKey(const win32::CngAlgorithm& alg,
                              const std::array<std::uint8_t, 64>& point) {
  struct {
    BCRYPT_ECCKEY_BLOB header;
    std::uint8_t xy[64];
  } blob{};
  blob.header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
  blob.header.cbKey = 32;
  std::memcpy(blob.xy, point.data(), point.size());
  static_assert(sizeof(blob) == sizeof(BCRYPT_ECCKEY_BLOB) + 64);
  win32::CngKey key;
  const NTSTATUS st = key.Receive([&](BCRYPT_KEY_HANDLE* handle) {
    return BCryptImportKeyPair(alg.Get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, handle,
                               reinterpret_cast<PUCHAR>(&blob), sizeof(blob), 0);
  });
  if (st < 0) {
    Fail("the provider refuses the public key", st);
  }
  return key;
}

}  // namespace

bool EcdsaP256VerifyDer(ByteView spki, ByteView data, ByteView derSignature) {
  const auto point = ParseP256SubjectPublicKeyInfo(spki);
  if (!point) {
    Fail("the public key is not a P-256 SubjectPublicKeyInfo");
  }
  const win32::CngAlgorithm alg = OpenP256();
  const win32::CngKey key = ImportPublicKey(alg, *point);
  const auto raw = ParseCanonicalEcdsaP256Signature(derSignature);
  if (!raw) {
    return false;
  }
  Sha256Digest digest = Sha256Of(data);
  std::uint8_t rs[64];
  std::copy(raw->r.begin(), raw->r.end(), rs);
  std::copy(raw->s.begin(), raw->s.end(), rs + 32);
  const NTSTATUS st = BCryptVerifySignature(key.Get(), nullptr, digest.data(),
                                            static_cast<ULONG>(digest.size()), rs, sizeof(rs), 0);
  if (st >= 0) {
    return true;
  }
  if (st == kStatusInvalidSignature) {
    return false;
  }
  Fail("BCryptVerifySignature failed", st);
}

}  // namespace morvane::platform
