// The signing half of ECDSA P-256 on Windows, through CNG. CNG speaks its own key blobs and
// raw r||s signatures, while the rest of the project speaks DER (PKCS#8, SubjectPublicKeyInfo,
// RFC 3279 signatures, exactly what OpenSSL writes on Linux), so this file carries the small
// DER writer and reader that translate between the two. Only the publishing tool and the tests
// sign; the launcher itself never holds a private key.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ecdsa.h"
#include "platform/errors.h"
#include "platform/sha256.h"
#include "platform/win32/cng_handle.h"

namespace morvane::platform {
namespace {

constexpr std::size_t kFieldBytes = 32;

// id-ecPublicKey (1.2.840.10045.2.1) and prime256v1 (1.2.840.10045.3.1.7), as complete DER
// OBJECT IDENTIFIERs.
constexpr std::array<std::uint8_t, 9> kOidEcPublicKey = {0x06, 0x07, 0x2A, 0x86, 0x48,
                                                         0xCE, 0x3D, 0x02, 0x01};
constexpr std::array<std::uint8_t, 10> kOidPrime256v1 = {0x06, 0x08, 0x2A, 0x86, 0x48,
                                                         0xCE, 0x3D, 0x03, 0x01, 0x07};

[[noreturn]] void Fail(const char* what, NTSTATUS status) {
  throw PlatformError(std::string("ECDSA P-256: ") + what + " failed",
                      static_cast<std::int64_t>(static_cast<ULONG>(status)));
}
[[noreturn]] void BadKey(const char* why) {
  throw PlatformError(std::string("ECDSA P-256: the private key is not a P-256 PKCS#8 key (") +
                      why + ")");
}

win32::CngAlgorithm OpenP256() {
  return win32::OpenAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM,
                              [](NTSTATUS st) { Fail("BCryptOpenAlgorithmProvider", st); });
}

// A buffer that held key material is wiped before its memory goes back to the heap.
struct SecretBytes {
  Bytes bytes;
  explicit SecretBytes(std::size_t n) : bytes(n) {}
  ~SecretBytes() { SecureZeroMemory(bytes.data(), bytes.size()); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
};

// --- DER writing ------------------------------------------------------------------------

void AppendLength(Bytes& out, std::size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<std::uint8_t>(length));
  } else if (length <= 0xFF) {
    out.push_back(0x81);
    out.push_back(static_cast<std::uint8_t>(length));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length & 0xFF));
  }
}

Bytes Tlv(std::uint8_t tag, ByteView content) {
  Bytes out;
  out.push_back(tag);
  AppendLength(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes Concat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (ByteView part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

Bytes AlgorithmIdentifier() { return Tlv(0x30, Concat({kOidEcPublicKey, kOidPrime256v1})); }

// The uncompressed point 04 || X || Y.
Bytes UncompressedPoint(ByteView x, ByteView y) {
  Bytes point{0x04};
  point.insert(point.end(), x.begin(), x.end());
  point.insert(point.end(), y.begin(), y.end());
  return point;
}

// BIT STRING with no unused bits.
Bytes BitString(ByteView bits) {
  Bytes content{0x00};
  content.insert(content.end(), bits.begin(), bits.end());
  return Tlv(0x03, content);
}

// A big-endian unsigned value as a minimal DER INTEGER: leading zero bytes dropped, one zero
// byte put back when the top bit would otherwise read as a sign.
Bytes UnsignedInteger(ByteView value) {
  std::size_t start = 0;
  while (start + 1 < value.size() && value[start] == 0) {
    ++start;
  }
  Bytes content;
  if (value.empty() || (value[start] & 0x80) != 0) {
    content.push_back(0x00);
  }
  content.insert(content.end(), value.begin() + static_cast<std::ptrdiff_t>(start), value.end());
  return Tlv(0x02, content);
}

// The same layout OpenSSL writes: PrivateKeyInfo { 0, { ecPublicKey, prime256v1 },
// OCTET STRING ECPrivateKey { 1, OCTET STRING d, [1] BIT STRING point } }.
Bytes Pkcs8(ByteView d, ByteView point) {
  const std::uint8_t one[] = {0x02, 0x01, 0x01};
  const std::uint8_t zero[] = {0x02, 0x01, 0x00};
  const Bytes ecPrivateKey = Tlv(0x30, Concat({one, Tlv(0x04, d), Tlv(0xA1, BitString(point))}));
  return Tlv(0x30, Concat({zero, AlgorithmIdentifier(), Tlv(0x04, ecPrivateKey)}));
}

Bytes Spki(ByteView point) { return Tlv(0x30, Concat({AlgorithmIdentifier(), BitString(point)})); }

// --- DER reading ------------------------------------------------------------------------

// Walks one level of DER: each Next() takes one complete element and hands back its content.
class DerReader {
 public:
  explicit DerReader(ByteView data) : data_(data) {}
  bool AtEnd() const { return pos_ == data_.size(); }
  bool PeekTag(std::uint8_t tag) const { return pos_ < data_.size() && data_[pos_] == tag; }

  ByteView Next(std::uint8_t tag, const char* what) {
    if (!PeekTag(tag)) {
      BadKey(what);
    }
    ++pos_;
    const std::size_t length = ReadLength(what);
    if (length > data_.size() - pos_) {
      BadKey(what);
    }
    const ByteView content = data_.subspan(pos_, length);
    pos_ += length;
    return content;
  }

  // The complete element (tag, length and content) at the current position.
  ByteView NextRaw(std::uint8_t tag, const char* what) {
    const std::size_t start = pos_;
    Next(tag, what);
    return data_.subspan(start, pos_ - start);
  }

 private:
  std::size_t ReadLength(const char* what) {
    if (pos_ >= data_.size()) {
      BadKey(what);
    }
    const std::uint8_t first = data_[pos_++];
    if (first < 0x80) {
      return first;
    }
    const std::size_t count = first & 0x7F;
    if (count == 0 || count > 2 || count > data_.size() - pos_) {
      BadKey(what);
    }
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i) {
      length = (length << 8) | data_[pos_++];
    }
    return length;
  }

  ByteView data_;
  std::size_t pos_ = 0;
};

bool Equal(ByteView a, ByteView b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

struct PrivateKeyParts {
  std::array<std::uint8_t, kFieldBytes> d{};
  std::array<std::uint8_t, 2 * kFieldBytes> xy{};
  ~PrivateKeyParts() { SecureZeroMemory(d.data(), d.size()); }
};

// Reads d and the public point out of a PKCS#8 PrivateKeyInfo (RFC 5208 / RFC 5915). CNG
// cannot derive the point from d, so a key written without its point is refused.
void ParsePkcs8(ByteView der, PrivateKeyParts& parts) {
  DerReader outer(der);
  DerReader info(outer.Next(0x30, "no PrivateKeyInfo"));
  if (!outer.AtEnd()) {
    BadKey("bytes after the PrivateKeyInfo");
  }
  const ByteView version = info.Next(0x02, "no version");
  if (version.size() != 1 || version[0] > 1) {
    BadKey("unknown version");
  }
  DerReader algorithm(info.Next(0x30, "no algorithm"));
  if (!Equal(algorithm.NextRaw(0x06, "no algorithm"), kOidEcPublicKey)) {
    BadKey("not an EC key");
  }
  if (!algorithm.PeekTag(0x06) || !Equal(algorithm.NextRaw(0x06, "no curve"), kOidPrime256v1)) {
    BadKey("not the curve P-256");
  }

  DerReader ecKey(DerReader(info.Next(0x04, "no private key")).Next(0x30, "no ECPrivateKey"));
  const ByteView ecVersion = ecKey.Next(0x02, "no ECPrivateKey version");
  if (ecVersion.size() != 1 || ecVersion[0] != 1) {
    BadKey("unknown ECPrivateKey version");
  }
  const ByteView d = ecKey.Next(0x04, "no private value");
  if (d.empty() || d.size() > kFieldBytes) {
    BadKey("bad private value");
  }
  std::copy(d.begin(), d.end(),
            parts.d.begin() + static_cast<std::ptrdiff_t>(kFieldBytes - d.size()));
  if (ecKey.PeekTag(0xA0)) {
    DerReader params(ecKey.Next(0xA0, "bad curve"));
    if (!Equal(params.NextRaw(0x06, "bad curve"), kOidPrime256v1)) {
      BadKey("not the curve P-256");
    }
  }
  if (!ecKey.PeekTag(0xA1)) {
    BadKey("no public point");
  }
  DerReader publicKey(ecKey.Next(0xA1, "no public point"));
  const ByteView bits = publicKey.Next(0x03, "no public point");
  if (bits.size() != 2 + 2 * kFieldBytes || bits[0] != 0x00 || bits[1] != 0x04) {
    BadKey("public point not uncompressed");
  }
  std::copy(bits.begin() + 2, bits.end(), parts.xy.begin());
}

}  // namespace

EcdsaKeyPair EcdsaP256GenerateKey() {
  const win32::CngAlgorithm algorithm = OpenP256();
  win32::CngKey key;
  NTSTATUS st = key.Receive([&](BCRYPT_KEY_HANDLE* handle) {
    return BCryptGenerateKeyPair(algorithm.Get(), handle, 256, 0);
  });
  if (st < 0) {
    Fail("BCryptGenerateKeyPair", st);
  }
  st = BCryptFinalizeKeyPair(key.Get(), 0);
  if (st < 0) {
    Fail("BCryptFinalizeKeyPair", st);
  }
  ULONG size = 0;
  st = BCryptExportKey(key.Get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, nullptr, 0, &size, 0);
  if (st < 0) {
    Fail("BCryptExportKey", st);
  }
  SecretBytes blob(size);
  st = BCryptExportKey(key.Get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.bytes.data(), size, &size,
                       0);
  if (st < 0) {
    Fail("BCryptExportKey", st);
  }
  // BCRYPT_ECCKEY_BLOB, then X, Y and d, each cbKey bytes, big-endian.
  BCRYPT_ECCKEY_BLOB header{};
  if (size < sizeof header) {
    Fail("BCryptExportKey (short blob)", 0);
  }
  std::copy_n(blob.bytes.data(), sizeof header, reinterpret_cast<std::uint8_t*>(&header));
  if (header.cbKey != kFieldBytes || size < sizeof header + 3 * kFieldBytes) {
    Fail("BCryptExportKey (unexpected blob)", 0);
  }
  const ByteView fields(blob.bytes.data() + sizeof header, 3 * kFieldBytes);
  const Bytes point =
      UncompressedPoint(fields.subspan(0, kFieldBytes), fields.subspan(kFieldBytes, kFieldBytes));
  EcdsaKeyPair pair;
  pair.privateKeyPkcs8 = Pkcs8(fields.subspan(2 * kFieldBytes, kFieldBytes), point);
  pair.publicKeySpki = Spki(point);
  return pair;
}

Bytes EcdsaP256SignDer(ByteView privateKeyPkcs8, ByteView data) {
  PrivateKeyParts parts;
  ParsePkcs8(privateKeyPkcs8, parts);

  BCRYPT_ECCKEY_BLOB header{};
  header.dwMagic = BCRYPT_ECDSA_PRIVATE_P256_MAGIC;
  header.cbKey = static_cast<ULONG>(kFieldBytes);
  SecretBytes blob(sizeof header + 3 * kFieldBytes);
  std::uint8_t* out = blob.bytes.data();
  out = std::copy_n(reinterpret_cast<const std::uint8_t*>(&header), sizeof header, out);
  out = std::copy(parts.xy.begin(), parts.xy.end(), out);
  std::copy(parts.d.begin(), parts.d.end(), out);

  const win32::CngAlgorithm algorithm = OpenP256();
  win32::CngKey key;
  NTSTATUS st = key.Receive([&](BCRYPT_KEY_HANDLE* handle) {
    return BCryptImportKeyPair(algorithm.Get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, handle,
                               blob.bytes.data(), static_cast<ULONG>(blob.bytes.size()), 0);
  });
  if (st < 0) {
    Fail("BCryptImportKeyPair", st);
  }

  Sha256Digest digest = Sha256Of(data);
  std::array<std::uint8_t, 2 * kFieldBytes> rs{};
  ULONG written = 0;
  st = BCryptSignHash(key.Get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                      rs.data(), static_cast<ULONG>(rs.size()), &written, 0);
  if (st < 0) {
    Fail("BCryptSignHash", st);
  }
  if (written != rs.size()) {
    Fail("BCryptSignHash (unexpected signature length)", 0);
  }
  const ByteView raw(rs);
  return Tlv(0x30, Concat({UnsignedInteger(raw.subspan(0, kFieldBytes)),
                           UnsignedInteger(raw.subspan(kFieldBytes, kFieldBytes))}));
}

}  // namespace morvane::platform
