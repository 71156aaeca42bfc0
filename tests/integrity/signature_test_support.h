// Keys, signatures and DER helpers for the signature tests. Natively the tests sign with
// OpenSSL directly, so the verifiers are checked against an implementation they do not share
// code with; the Windows build signs through the platform's signing service (CNG).
#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/bytes.h"

#ifndef _WIN32
#include <openssl/evp.h>
#include <openssl/x509.h>
#else
#include "platform/ecdsa.h"
#endif

namespace morvane::integrity::test_support {

using BigInt = boost::multiprecision::cpp_int;

// The group order n: ECDSA takes r and s only in 1 to n - 1. Parsed once, on the first call; later
// calls return the same object.
inline const BigInt& P256Order() {
  static const BigInt n{"0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551"};
  return n;
}

// Two digits make a byte, so "0aff" gives 0x0A 0xFF. An odd last digit is dropped, and empty text
// gives no bytes.
inline platform::Bytes FromHex(std::string_view hex) {
  platform::Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Reads big-endian: 0x01 0x02 gives (1 << 8) | 2 = 258. Leading zero bytes change nothing, and
// empty input is 0.
inline BigInt ToBig(platform::ByteView bytes) {
  BigInt v = 0;
  for (const std::uint8_t b : bytes) {
    v = (v << 8) | b;
  }
  return v;
}

// Minimal big-endian magnitude (no leading zero bytes; zero is one 0x00 byte).
inline platform::Bytes Magnitude(const BigInt& v) {
  platform::Bytes out;
  BigInt x = v;
  while (x > 0) {
    // The lowest byte comes off first, so each goes in front of the earlier ones: 258 yields 0x02,
    // then 0x01 before it.
    out.insert(out.begin(), static_cast<std::uint8_t>(x & 0xFF));
    x >>= 8;
  }
  // DerInteger reads content[0], so the result must hold at least one byte.
  if (out.empty()) {
    out.push_back(0);
  }
  return out;
}

// Below 128 the length is its own single byte. From there on, the first byte is 0x80 plus the
// number of length bytes: 200 becomes 81 C8, 300 becomes 82 01 2C.
inline platform::Bytes DerLength(std::size_t n) {
  if (n < 0x80) {
    return {static_cast<std::uint8_t>(n)};
  }
  platform::Bytes body = Magnitude(BigInt(n));
  platform::Bytes out{static_cast<std::uint8_t>(0x80 | body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Canonical DER INTEGER of a non-negative value.
inline platform::Bytes DerInteger(const BigInt& v) {
  platform::Bytes content = Magnitude(v);
  // A set top bit would make the INTEGER negative, so 0x80 is written as 02 02 00 80, while 0x7F
  // stays 02 01 7F.
  if ((content[0] & 0x80) != 0) {
    content.insert(content.begin(), 0);
  }
  platform::Bytes out{0x02};
  const platform::Bytes len = DerLength(content.size());
  out.insert(out.end(), len.begin(), len.end());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// The content must already be encoded, since its size goes into the header.
inline platform::Bytes DerSequence(const platform::Bytes& content) {
  platform::Bytes out{0x30};
  const platform::Bytes len = DerLength(content.size());
  out.insert(out.end(), len.begin(), len.end());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// The canonical DER signature of (r, s).
inline platform::Bytes DerSignature(const BigInt& r, const BigInt& s) {
  // r goes before s: (1, 2) gives 30 06 02 01 01 02 01 02.
  platform::Bytes content = DerInteger(r);
  const platform::Bytes si = DerInteger(s);
  content.insert(content.end(), si.begin(), si.end());
  return DerSequence(content);
}

// The 91-byte SubjectPublicKeyInfo of the point (x, y) given as 32-byte big-endian values.
inline platform::Bytes SpkiFromPoint(platform::ByteView x, platform::ByteView y) {
  // The lengths inside this 26-byte prefix are fixed, so exactly 65 bytes must follow: 26 + 1 + 32
  // + 32 = 91.
  platform::Bytes out = FromHex("3059301306072a8648ce3d020106082a8648ce3d030107034200");
  // Marks an uncompressed point, with both coordinates in full.
  out.push_back(0x04);
  // Shorter coordinates are padded on the left, which keeps their value; longer ones are not cut
  // and would contradict the prefix.
  for (std::size_t i = x.size(); i < 32; ++i) out.push_back(0);
  out.insert(out.end(), x.begin(), x.end());
  for (std::size_t i = y.size(); i < 32; ++i) out.push_back(0);
  out.insert(out.end(), y.begin(), y.end());
  return out;
}

// A P-256 key pair that signs DER signatures over SHA-256.
class TestSigner {
 public:
  static TestSigner Generate();

  const platform::Bytes& Spki() const { return spki_; }
  platform::Bytes Sign(platform::ByteView data) const;

 private:
  platform::Bytes spki_;
#ifndef _WIN32
  // Copies of a signer share this one key, freed with the last of them.
  std::shared_ptr<EVP_PKEY> key_;
#else
  platform::Bytes pkcs8_;
#endif
};

#ifndef _WIN32
inline TestSigner TestSigner::Generate() {
  TestSigner signer;
  signer.key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  if (!signer.key_) {
    throw std::runtime_error("EVP_PKEY_Q_keygen failed");
  }
  // A null pointer makes i2d_PUBKEY allocate the buffer, which is why it is released with
  // OPENSSL_free after the copy.
  unsigned char* der = nullptr;
  const int len = i2d_PUBKEY(signer.key_.get(), &der);
  if (len <= 0) {
    throw std::runtime_error("i2d_PUBKEY failed");
  }
  signer.spki_.assign(der, der + len);
  OPENSSL_free(der);
  return signer;
}

inline platform::Bytes TestSigner::Sign(platform::ByteView data) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  static const unsigned char kNothing = 0;
  // An empty view may have a null data pointer; this gives OpenSSL a real address while the size
  // stays 0.
  const unsigned char* ptr = data.empty() ? &kNothing : data.data();
  std::size_t len = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, ptr, data.size()) != 1) {
    throw std::runtime_error("EVP_DigestSign failed");
  }
  // The call without a buffer reported only the maximum size.
  platform::Bytes sig(len);
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, ptr, data.size()) != 1) {
    throw std::runtime_error("EVP_DigestSign failed");
  }
  // The DER length varies with r and s, so the unused tail is cut: 72 bytes at most, 70 when both
  // are 32 bytes without a sign byte.
  sig.resize(len);
  return sig;
}
#else
inline TestSigner TestSigner::Generate() {
  const auto pair = platform::EcdsaP256GenerateKey();
  TestSigner signer;
  signer.pkcs8_ = pair.privateKeyPkcs8;
  signer.spki_ = pair.publicKeySpki;
  return signer;
}

// The private key is kept as PKCS#8 bytes and handed over on each call, so no key handle outlives
// it here.
inline platform::Bytes TestSigner::Sign(platform::ByteView data) const {
  return platform::EcdsaP256SignDer(pkcs8_, data);
}
#endif

}  // namespace morvane::integrity::test_support
