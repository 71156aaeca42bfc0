// Feeds arbitrary bytes as a signature to the lenient DER reader, the strict DER reader of the
// platform path and P256Verifier, with the TEST-ONLY public key and one fixed message. Beyond
// "never crash", it checks what the verifiers promise each other: views stay inside the input;
// anything the strict reader takes is canonical (re-encoding its r and s gives the same bytes)
// and reads the same through the lenient reader; and P256Verifier accepts nothing but the one
// known signature of the message, (r0, s0), or its twin (r0, n - s0), in whatever encoding.
#include <algorithm>
#include <array>
#include <boost/multiprecision/cpp_int.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "integrity/p256_verifier.h"
#include "platform/der_strict.h"
#include "platform/errors.h"

namespace {

using morvane::platform::Bytes;
using morvane::platform::ByteView;
using BigInt = boost::multiprecision::cpp_int;

using morvane::fuzz::Check;

// tests/fixtures/keys/public.txt, decoded.
constexpr std::uint8_t kTestKey[] = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a,
    0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04, 0xf4, 0xd2, 0x3e, 0xd4, 0x53,
    0x11, 0x32, 0x28, 0x89, 0x91, 0x9d, 0x3f, 0x50, 0x1c, 0x2c, 0xf2, 0x26, 0x76, 0x08, 0x9f, 0x73,
    0xd0, 0xc6, 0x56, 0x60, 0xe9, 0xe4, 0x1f, 0x84, 0x32, 0x03, 0xfa, 0x91, 0x8a, 0x1a, 0x7b, 0x85,
    0x7c, 0xf3, 0xfd, 0xe9, 0xa8, 0x4c, 0x10, 0xa4, 0xf3, 0x57, 0x2a, 0x41, 0x7e, 0x92, 0x43, 0x62,
    0xed, 0x08, 0x22, 0xb1, 0xca, 0xb8, 0x8d, 0xfa, 0x44, 0x99, 0xab};
constexpr std::string_view kMessage = "der_verify fuzz message";
// Its signature by the test key (openssl dgst -sha256 -sign); the corpus holds it.
const BigInt kR0{"0x22a663fc8b0df9cd97579307d535369b3a3a21f24c492e1802aebcad888a2cd3"};
const BigInt kS0{"0x5608f85712131268e4e26d173f93ed2a437c8710e10933ca523957aa8682b736"};
const BigInt kN{"0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551"};

BigInt ToBig(ByteView bytes) {
  BigInt v = 0;
  for (const std::uint8_t b : bytes) {
    v = (v << 8) | b;
  }
  return v;
}

bool Inside(ByteView part, ByteView whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

Bytes CanonicalInteger(const std::array<std::uint8_t, 32>& value) {
  std::size_t first = 0;
  while (first + 1 < value.size() && value[first] == 0) {
    ++first;
  }
  Bytes out{0x02};
  const bool sign = (value[first] & 0x80) != 0;
  out.push_back(static_cast<std::uint8_t>(value.size() - first + (sign ? 1 : 0)));
  if (sign) {
    out.push_back(0);
  }
  out.insert(out.end(), value.begin() + static_cast<std::ptrdiff_t>(first), value.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView sig(data, size);

  bool lenientOk = false;
  BigInt r;
  BigInt s;
  try {
    const auto lenient = morvane::integrity::ReadLenientDerSignature(sig);
    Check(Inside(lenient.r, sig) && Inside(lenient.s, sig));
    r = ToBig(lenient.r);
    s = ToBig(lenient.s);
    lenientOk = true;
  } catch (const morvane::platform::FormatError&) {
  }

  if (const auto strict = morvane::platform::ParseCanonicalEcdsaP256Signature(sig)) {
    Check(lenientOk);
    Check(ToBig(strict->r) == r && ToBig(strict->s) == s);
    Bytes body = CanonicalInteger(strict->r);
    const Bytes sPart = CanonicalInteger(strict->s);
    body.insert(body.end(), sPart.begin(), sPart.end());
    Bytes der{0x30, static_cast<std::uint8_t>(body.size())};
    der.insert(der.end(), body.begin(), body.end());
    Check(der.size() == size && std::equal(der.begin(), der.end(), data));
  }

  const bool accepted =
      morvane::integrity::P256Verifier(kTestKey, morvane::platform::AsBytes(kMessage), sig);
  if (accepted) {
    Check(lenientOk && r == kR0 && (s == kS0 || s == kN - kS0));
  }
  return 0;
}
