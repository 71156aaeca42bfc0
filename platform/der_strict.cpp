#include "platform/der_strict.h"

#include <algorithm>
#include <cstddef>

namespace morvane::platform {
namespace {

constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kInteger = 0x02;

class StrictReader {
 public:
  explicit StrictReader(ByteView in) : in_(in) {}

  std::size_t Remaining() const { return in_.size() - pos_; }

  bool Tag(std::uint8_t expected) {
    if (Remaining() < 1 || in_[pos_] != expected) {
      return false;
    }
    ++pos_;
    return true;
  }

  // A definite length in its shortest form: short form below 0x80, otherwise the fewest
  // length bytes without a leading zero, for a value of at least 0x80.
  std::optional<std::size_t> Length() {
    if (Remaining() < 1) {
      return std::nullopt;
    }
    const std::uint8_t first = in_[pos_++];
    if (first < 0x80) {
      return first;
    }
    const std::size_t count = first & 0x7F;
    if (count == 0 || count > sizeof(std::size_t) || count > Remaining() || in_[pos_] == 0) {
      return std::nullopt;
    }
    std::size_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      value = (value << 8) | in_[pos_++];
    }
    if (value < 0x80) {
      return std::nullopt;
    }
    return value;
  }

  ByteView Take(std::size_t n) {
    const ByteView out = in_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

 private:
  ByteView in_;
  std::size_t pos_ = 0;
};

// One INTEGER, right-aligned into `out`.
bool ReadScalar(StrictReader& reader, std::array<std::uint8_t, 32>& out) {
  if (!reader.Tag(kInteger)) {
    return false;
  }
  const auto len = reader.Length();
  if (!len || *len == 0 || *len > reader.Remaining()) {
    return false;
  }
  ByteView content = reader.Take(*len);
  if ((content[0] & 0x80) != 0) {
    return false;  // negative
  }
  if (content.size() > 1 && content[0] == 0) {
    if ((content[1] & 0x80) == 0) {
      return false;  // a zero byte that no sign bit needs
    }
    content = content.subspan(1);
  }
  if (content.size() > out.size()) {
    return false;
  }
  std::copy(content.begin(), content.end(),
            out.end() - static_cast<std::ptrdiff_t>(content.size()));
  return true;
}

}  // namespace

std::optional<EcdsaP256RawSignature> ParseCanonicalEcdsaP256Signature(ByteView der) {
  StrictReader reader(der);
  if (!reader.Tag(kSequence)) {
    return std::nullopt;
  }
  const auto seqLen = reader.Length();
  if (!seqLen || *seqLen != reader.Remaining()) {
    return std::nullopt;
  }
  EcdsaP256RawSignature sig;
  if (!ReadScalar(reader, sig.r) || !ReadScalar(reader, sig.s) || reader.Remaining() != 0) {
    return std::nullopt;
  }
  return sig;
}

std::optional<std::array<std::uint8_t, 64>> ParseP256SubjectPublicKeyInfo(ByteView spki) {
  // SEQUENCE { SEQUENCE { OID id-ecPublicKey, OID prime256v1 }, BIT STRING (no unused bits)
  // holding 0x04 || X || Y }: with the algorithm and the point size fixed, the DER encoding is
  // this exact prefix followed by the 64 coordinate bytes.
  static constexpr std::uint8_t kPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                             0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                             0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
  static_assert(sizeof(kPrefix) + 64 == 91);
  if (spki.size() != sizeof(kPrefix) + 64 ||
      !std::equal(std::begin(kPrefix), std::end(kPrefix), spki.begin())) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 64> point{};
  std::copy(spki.begin() + sizeof(kPrefix), spki.end(), point.begin());
  return point;
}

}  // namespace morvane::platform
