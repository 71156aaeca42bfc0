#include "integrity/p256_verifier.h"

#include <boost/multiprecision/cpp_int.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/errors.h"
#include "platform/sha256.h"

namespace morvane::integrity {
namespace {

namespace mp = boost::multiprecision;

// Int: a signed integer of unbounded size (Boost.Multiprecision's cpp_int back end), exact in
// every operation; / and % truncate toward zero, so a remainder takes the dividend's sign. Up to
// 576 bits live inside the object, which covers every product of two values below p or n, so
// the point arithmetic never allocates; larger values (x cubed in the curve check, an oversized
// r or s) still work, on the heap. Expression templates are off: every expression is a value.
using Int = mp::number<
    mp::cpp_int_backend<576, 0, mp::signed_magnitude, mp::unchecked, std::allocator<mp::limb_type>>,
    mp::et_off>;

// The verifier's own format errors; internal, never shown or logged.
constexpr const char* kSpkiTooShort = "SPKI demasiado corto.";
constexpr const char* kPointNotUncompressed = "Punto P-256 no esta sin comprimir.";
constexpr const char* kMissingSequence = "Firma DER: falta SEQUENCE.";
constexpr const char* kMissingR = "Firma DER: falta INTEGER r.";
constexpr const char* kMissingS = "Firma DER: falta INTEGER s.";
constexpr const char* kTruncated = "Firma DER: datos incompletos.";
constexpr const char* kBadLength = "Firma DER: longitud fuera de rango.";

struct Point {
  Int x;
  Int y;
  bool infinity = false;
};

// NIST P-256 (FIPS 186-4 D.1.2.3, SEC 2 secp256r1).
struct Curve {
  Int p{"0xffffffff00000001000000000000000000000000ffffffffffffffffffffffff"};
  Int a{p - 3};
  Int b{"0x5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b"};
  Int n{"0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551"};
  Point g{Int{"0x6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"},
          Int{"0x4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5"}, false};
  Point infinity{Int{0}, Int{0}, true};
};

// Built on first use and only read afterwards; the initialisation of a function-local static
// is thread-safe.
const Curve& P256() {
  static const Curve curve;
  return curve;
}

Int FromBigEndian(platform::ByteView bytes) {
  Int value = 0;
  if (!bytes.empty()) {
    mp::import_bits(value, bytes.begin(), bytes.end(), 8, true);
  }
  return value;
}

// Remainder in [0, m).
Int Mod(const Int& v, const Int& m) {
  Int r = v % m;
  if (r < 0) {
    r += m;
  }
  return r;
}

// Extended Euclid on (v mod m, m), keeping only the coefficient of v, in Lehmer's form (Knuth,
// TAOCP vol. 2, 4.5.2, Algorithm L): the quotients are found from the leading 62 bits of the
// two remainders in machine words, and a run of Euclid steps is then applied to the full
// numbers at once as one 2x2 matrix. The quotients, and so the remainders and the coefficient,
// are exactly those of the step-by-step algorithm; only far fewer big-integer operations are
// needed. The inversions are nearly all of a verification's time: this form makes one about
// three times faster than a division per step.
Int Inverse(const Int& v, const Int& m) {
  constexpr unsigned kDigitBits = 62;  // keeps every single-word sum and product below 2^63
  // The first step of Euclid on (v mod m, m) only swaps the pair, so start after it:
  // u > w >= 0 with u = su * v and w = sw * v (mod m).
  Int u = m;
  Int w = Mod(v, m);
  Int su = 0;
  Int sw = 1;
  Int q;
  Int t;
  Int x;
  while (w != 0) {
    const unsigned bits = mp::msb(u) + 1;
    if (bits <= kDigitBits) {
      // Both remainders fit a word: finish there, tracking how the final u depends on the
      // current (u, w); its cofactors stay below u in size.
      std::uint64_t a = u.convert_to<std::uint64_t>();
      std::uint64_t b = w.convert_to<std::uint64_t>();
      std::int64_t ca = 1, cb = 0, cc = 0, cd = 1;
      while (b != 0) {
        const std::uint64_t qq = a / b;
        const std::uint64_t r = a - qq * b;
        a = b;
        b = r;
        const auto qs = static_cast<std::int64_t>(qq);
        const std::int64_t na = cc;
        const std::int64_t nb = cd;
        cc = ca - qs * cc;
        cd = cb - qs * cd;
        ca = na;
        cb = nb;
      }
      return Mod(su * ca + sw * cb, m);
    }
    // Leading digits of u and w, taken at the same position.
    const unsigned shift = bits - kDigitBits;
    std::int64_t uh = (u >> shift).convert_to<std::int64_t>();
    std::int64_t wh = (w >> shift).convert_to<std::int64_t>();
    std::int64_t a = 1, b = 0, c = 0, d = 1;
    // A quotient is taken only when both bounds of the true one agree (Lehmer's test).
    while (wh + c != 0 && wh + d != 0) {
      const std::int64_t qq = (uh + a) / (wh + c);
      if (qq != (uh + b) / (wh + d)) {
        break;
      }
      std::int64_t tmp = a - qq * c;
      a = c;
      c = tmp;
      tmp = b - qq * d;
      b = d;
      d = tmp;
      tmp = uh - qq * wh;
      uh = wh;
      wh = tmp;
    }
    if (b == 0) {
      // Not even one quotient could be told from the leading digits: one full division.
      mp::divide_qr(u, w, q, t);
      u.swap(w);
      w.swap(t);
      su -= q * sw;
      su.swap(sw);
    } else {
      t = u * a + w * b;
      x = u * c + w * d;
      u.swap(t);
      w.swap(x);
      t = su * a + sw * b;
      x = su * c + sw * d;
      su.swap(t);
      sw.swap(x);
    }
  }
  return Mod(su, m);
}

Point Double(const Curve& c, const Point& pt) {
  if (pt.infinity || pt.y == 0) {
    return c.infinity;
  }
  const Int slope = Mod((3 * pt.x * pt.x + c.a) * Inverse(Mod(2 * pt.y, c.p), c.p), c.p);
  Point out;
  out.x = Mod(slope * slope - 2 * pt.x, c.p);
  out.y = Mod(slope * (pt.x - out.x) - pt.y, c.p);
  return out;
}

Point Add(const Curve& c, const Point& p1, const Point& p2) {
  if (p1.infinity) {
    return p2;
  }
  if (p2.infinity) {
    return p1;
  }
  if (p1.x == p2.x) {
    // Same X: either the same point (double it) or its negation (the sum is infinity).
    return Mod(p1.y + p2.y, c.p) != 0 ? Double(c, p1) : c.infinity;
  }
  const Int slope = Mod((p2.y - p1.y) * Inverse(Mod(p2.x - p1.x, c.p), c.p), c.p);
  Point out;
  out.x = Mod(slope * slope - p1.x - p2.x, c.p);
  out.y = Mod(slope * (p1.x - out.x) - p1.y, c.p);
  return out;
}

// Right-to-left double-and-add.
Point Multiply(const Curve& c, Int k, const Point& pt) {
  Point r = c.infinity;
  Point a = pt;
  while (k > 0) {
    if (mp::bit_test(k, 0)) {
      r = Add(c, r, a);
    }
    a = Double(c, a);
    k >>= 1;
  }
  return r;
}

class LenientReader {
 public:
  explicit LenientReader(platform::ByteView in) : in_(in) {}

  std::uint8_t Next() {
    if (pos_ >= in_.size()) {
      throw platform::FormatError(kTruncated);
    }
    return in_[pos_++];
  }

  // Steps over a length whose value does not matter: its bytes must be there, nothing more.
  void SkipLength() {
    const std::uint8_t first = Next();
    if (first >= 0x80) {
      for (std::size_t count = first & 0x7F; count > 0; --count) {
        (void)Next();
      }
    }
  }

  // A byte below 0x80 is the length; otherwise its low 7 bits count the big-endian length
  // bytes that follow. The text this follows let the count run past a size_t and the value
  // wrap around; here both are refused, as is a length longer than the bytes left.
  std::size_t Length() {
    const std::uint8_t first = Next();
    std::size_t length = first;
    if (first >= 0x80) {
      const std::size_t count = first & 0x7F;
      if (count > sizeof(std::size_t)) {
        throw platform::FormatError(kBadLength);
      }
      length = 0;
      for (std::size_t i = 0; i < count; ++i) {
        length = (length << 8) | Next();
      }
    }
    if (length > in_.size() - pos_) {
      throw platform::FormatError(kBadLength);
    }
    return length;
  }

  platform::ByteView Take(std::size_t n) {
    const platform::ByteView out = in_.subspan(pos_, n);  // Length() made sure n bytes are left
    pos_ += n;
    return out;
  }

 private:
  platform::ByteView in_;
  std::size_t pos_ = 0;
};

platform::ByteView ReadInteger(LenientReader& reader, const char* missingText) {
  if (reader.Next() != 0x02) {
    throw platform::FormatError(missingText);
  }
  return reader.Take(reader.Length());
}

bool Verify(platform::ByteView key, platform::ByteView data, platform::ByteView signature) {
  const Curve& c = P256();

  // The public point: the last 65 bytes of the key, whatever precedes them.
  if (key.size() < 65) {
    throw platform::FormatError(kSpkiTooShort);
  }
  const platform::ByteView point = key.last(65);
  if (point[0] != 0x04) {
    throw platform::FormatError(kPointNotUncompressed);
  }
  const Int qx = FromBigEndian(point.subspan(1, 32));
  const Int qy = FromBigEndian(point.subspan(33, 32));
  if (qx < 0 || qx >= c.p || qy < 0 || qy >= c.p) {
    return false;
  }
  // On the curve: y^2 = x^3 + ax + b (mod p).
  if (Mod(qy * qy, c.p) != Mod(qx * qx * qx + c.a * qx + c.b, c.p)) {
    return false;
  }
  const Point q{qx, qy, false};

  const LenientDerSignature der = ReadLenientDerSignature(signature);
  const Int r = FromBigEndian(der.r);
  const Int s = FromBigEndian(der.s);
  if (r <= 0 || r >= c.n || s <= 0 || s >= c.n) {
    return false;
  }

  // n has 256 bits, so the whole digest is e.
  const Int e = FromBigEndian(platform::Sha256Of(data));
  const Int w = Inverse(s, c.n);
  const Int u1 = Mod(e * w, c.n);
  const Int u2 = Mod(r * w, c.n);
  const Point sum = Add(c, Multiply(c, u1, c.g), Multiply(c, u2, q));
  if (sum.infinity) {
    return false;
  }
  return Mod(sum.x, c.n) == r;
}

}  // namespace

LenientDerSignature ReadLenientDerSignature(platform::ByteView signature) {
  LenientReader reader(signature);
  if (reader.Next() != 0x30) {
    throw platform::FormatError(kMissingSequence);
  }
  reader.SkipLength();
  LenientDerSignature out;
  out.r = ReadInteger(reader, kMissingR);
  out.s = ReadInteger(reader, kMissingS);
  return out;  // whatever follows s is ignored
}

bool P256Verifier(platform::ByteView key, platform::ByteView data,
                  platform::ByteView signature) noexcept {
  try {
    return Verify(key, data, signature);
  } catch (...) {
    return false;
  }
}

}  // namespace morvane::integrity
