/*
 * Runs the platform verifier, the fallback verifier and the combined call over the same key, data
 * and signature, and checks each verdict alone and against the others. Most tests build their
 * input with a fresh TestSigner, alter the signature, data or key, pass it through VerifyAll and
 * compare the Verdicts with a table of expected answers. Further tests cover the lenient DER
 * reader's errors and the decoding of signature text. The last group uses the key built into the
 * program together with fixture files, and skips itself when the program was built with another
 * key.
 */
#include "integrity/signature.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/base64.h"
#include "platform/der_strict.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "tests/integrity/signature_test_support.h"
#include "tests/support/test_support.h"

namespace morvane::integrity {
namespace {

using test_support::BigInt;
using test_support::DerSignature;
using test_support::FromHex;
using test_support::P256Order;
using test_support::TestSigner;
using test_support::ToBig;

// What each path says about one input. `platform` is empty when the platform itself failed
// (PlatformError: the provider, or the key).
struct Verdicts {
  // Empty and false are different answers: false is a verdict the combined call must follow, while
  // empty hands the decision to the fallback.
  std::optional<bool> platform;
  // Filled in for every input, even when the platform has already decided, so that a table can
  // state what the fallback would say alone.
  bool fallback = false;
  bool combined = false;
};

// Only PlatformError counts as "no verdict". An exception of another type leaves this function and
// fails the test, as does anything thrown by the fallback or the combined call, which run outside
// the try block. Mind the argument order: VerifySignature takes the key last, the other two take
// it first.
Verdicts VerifyAll(platform::ByteView key, platform::ByteView data, platform::ByteView sig) {
  Verdicts v;
  try {
    v.platform = VerifyPlatformPath(key, data, sig);
  } catch (const platform::PlatformError&) {
  }
  v.fallback = P256Verifier(key, data, sig);
  v.combined = VerifySignature(data, sig, key);
  return v;
}

// Two lower-case digits for each byte, high half first, with leading zeros kept: 0x07 gives "07".
// The expected strings in LenientReaderFormatErrors rely on that.
std::string Hex(platform::ByteView b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (const auto c : b) {
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

// The combined verdict is the platform's when it has one, and the fallback's otherwise.
void ExpectCombinedRule(const Verdicts& v, const std::string& what) {
  // For example, platform = false with fallback = true must give false; only an empty platform
  // lets that true through.
  EXPECT_EQ(v.combined, v.platform.value_or(v.fallback)) << what;
}

// The signature pair as numbers, so that tests can do arithmetic on it (r + 1, n - s) and compare
// values regardless of how they were encoded.
struct RS {
  BigInt r;
  BigInt s;
};

// Accepts canonical DER only, so use it on fresh output of Sign, not on altered signatures. It
// throws because the ASSERT macros work only in functions that return void; GoogleTest reports the
// exception as a failure of the calling test.
RS ValuesOf(platform::ByteView canonicalDer) {
  const auto raw = platform::ParseCanonicalEcdsaP256Signature(canonicalDer);
  if (!raw) {
    throw std::runtime_error("not canonical: " + Hex(canonicalDer));
  }
  return {ToBig(raw->r), ToBig(raw->s)};
}

// Takes the first part by value and appends to that copy, so the shared pieces (body, valid, rInt)
// stay unchanged from one table row to the next.
platform::Bytes Concat(platform::Bytes a, const platform::Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Signs 24 messages (3 keys with 8 each) and checks five variants of each one on all three paths.
TEST(SignatureAgreement, RandomKeysMessagesAndCorruptions) {
  // The fixed seed covers message lengths, bytes and flipped bits. The keys do not come from this
  // generator, so a failing run cannot be replayed from the seed alone.
  std::mt19937 rng(20240611);
  const BigInt& n = P256Order();
  for (int k = 0; k < 3; ++k) {
    const TestSigner signer = TestSigner::Generate();
    const TestSigner other = TestSigner::Generate();
    for (int m = 0; m < 8; ++m) {
      platform::Bytes data(std::uniform_int_distribution<std::size_t>(0, 300)(rng));
      for (auto& b : data) {
        b = static_cast<std::uint8_t>(rng());
      }
      const platform::Bytes sig = signer.Sign(data);
      const RS rs = ValuesOf(sig);
      platform::Bytes changedData = data;
      // Empty data has no bit to flip, and the modulo below would divide by zero. One zero byte is
      // added instead, so the changed data still differs from the signed data.
      if (changedData.empty()) {
        changedData.push_back(0);
      } else {
        // The mask has exactly one bit set, from 0x01 to 0x80, so the XOR cannot leave the byte as
        // it was.
        changedData[rng() % changedData.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      }
      // Key and data are references into objects that outlive the table; the signature is held by
      // value because some rows build a temporary. The row with n - s is valid because negating s
      // negates the resulting curve point, which keeps its x coordinate, and only x is compared
      // with r.
      struct Case {
        const char* what;
        const platform::Bytes& key;
        const platform::Bytes& data;
        platform::Bytes sig;
        bool valid;
      } cases[] = {
          {"as signed", signer.Spki(), data, sig, true},
          // ECDSA accepts (r, n - s) as well; both paths must agree on that.
          {"s replaced by n - s", signer.Spki(), data, DerSignature(rs.r, n - rs.s), true},
          {"r + 1", signer.Spki(), data, DerSignature(rs.r + 1, rs.s), false},
          {"one data bit changed", signer.Spki(), changedData, sig, false},
          {"another key", other.Spki(), data, sig, false},
      };
      for (const auto& c : cases) {
        const std::string what = std::string(c.what) + " len=" + std::to_string(data.size());
        const Verdicts v = VerifyAll(c.key, c.data, c.sig);
        // Must stay a fatal check: the next line dereferences the optional, which is undefined
        // when the platform gave no verdict.
        ASSERT_TRUE(v.platform.has_value()) << what;
        EXPECT_EQ(*v.platform, c.valid) << what;
        EXPECT_EQ(v.fallback, c.valid) << what;
        EXPECT_EQ(v.combined, c.valid) << what;
      }
    }
  }
}

// Every byte of a signature changed in two ways: the platform path rejects every result, and
// the fallback accepts one only when it is another encoding of the very same (r, s).
TEST(SignatureAgreement, EveryByteOfTheSignatureChanged) {
  const TestSigner signer = TestSigner::Generate();
  const platform::Bytes data = platform::ToBytes("MORVANE-MANIFEST-1\r\nMorvane.exe|1|00\r\n");
  const platform::Bytes sig = signer.Sign(data);
  const RS original = ValuesOf(sig);
  int nonCanonical = 0;
  for (std::size_t i = 0; i < sig.size(); ++i) {
    // Two different, non-zero masks, so the result is never the original signature. For byte 10
    // they are 0x04 (bit 10 % 8 = 2) and 0xFF.
    const std::uint8_t masks[] = {static_cast<std::uint8_t>(1u << (i % 8)), 0xFF};
    for (const std::uint8_t mask : masks) {
      platform::Bytes changed = sig;
      changed[i] ^= mask;
      const std::string what =
          "byte " + std::to_string(i) + " ^ " + std::to_string(mask) + ": " + Hex(changed);
      const Verdicts v = VerifyAll(signer.Spki(), data, changed);
      // Compares the whole optional, so a platform failure (empty) does not pass for a rejection.
      EXPECT_EQ(v.platform, std::optional<bool>(false)) << what;
      EXPECT_FALSE(v.combined) << what;
      // A pair has just one canonical encoding, so changed bytes that are still canonical must
      // stand for another (r, s), and the fallback has to refuse them too.
      if (platform::ParseCanonicalEcdsaP256Signature(changed).has_value()) {
        EXPECT_FALSE(v.fallback) << what;
      } else {
        ++nonCanonical;
      }
      // Happens, for instance, when the SEQUENCE length changes: with 33-byte r and s it is 0x46,
      // and mask 0x02 makes it 0x44. The lenient reader ignores that value and still finds the
      // same numbers.
      if (v.fallback) {
        const LenientDerSignature lenient = ReadLenientDerSignature(changed);
        EXPECT_EQ(ToBig(lenient.r), original.r) << what;
        EXPECT_EQ(ToBig(lenient.s), original.s) << what;
      }
    }
  }
  // Makes sure the non-canonical branch was really taken. Byte 0 alone guarantees it, since any
  // change to the tag 0x30 breaks the SEQUENCE.
  EXPECT_GT(nonCanonical, 0);
}

// Hand-made signatures around one valid (r, s): the encodings and values at the edges. The
// platform path accepts only the canonical encoding of a valid pair and gives "invalid" for all
// else, encodings DER forbids included; the fallback reads them leniently, which decides only
// when the platform itself fails (here: a key the platform refuses, the bare point).
TEST(SignatureEdgeCases, EncodingsAndValues) {
  const TestSigner signer = TestSigner::Generate();
  const platform::Bytes data = platform::ToBytes("edge cases");
  const RS rs = ValuesOf(signer.Sign(data));
  const BigInt& n = P256Order();
  const platform::Bytes rInt = test_support::DerInteger(rs.r);
  const platform::Bytes sInt = test_support::DerInteger(rs.s);
  const platform::Bytes valid = DerSignature(rs.r, rs.s);
  // r with one zero byte more than its sign needs.
  const platform::Bytes rMag = test_support::Magnitude(rs.r);
  // A top bit that is set already needs one zero to keep the INTEGER positive, so two make one too
  // many; otherwise one is enough. A 32-byte r starting with 0x9A gets two zeros and the length
  // 34.
  const std::size_t zeros = (rMag[0] & 0x80) != 0 ? 2 : 1;
  platform::Bytes rPadded{0x02, static_cast<std::uint8_t>(rMag.size() + zeros)};
  rPadded.insert(rPadded.end(), zeros, 0x00);
  rPadded.insert(rPadded.end(), rMag.begin(), rMag.end());
  // Both INTEGERs without a SEQUENCE header, so that rows can put a header of their own, right or
  // wrong, in front.
  const platform::Bytes body = Concat(rInt, sInt);
  // The last 65 bytes are the marker 0x04, X and Y. Both iterators must belong to one vector, so
  // this depends on Spki() returning a reference to the same object each time.
  const platform::Bytes refusedKey(signer.Spki().end() - 65, signer.Spki().end());

  // `platform` is also the expected combined verdict under the normal key, and `fallback` is the
  // expected combined verdict under the refused key. A row with false and true, such as the
  // SEQUENCE length too small, therefore changes its combined result with the key.
  struct Case {
    const char* what;
    platform::Bytes sig;
    bool platform;
    bool fallback;
  } cases[] = {
      {"canonical", valid, true, true},
      {"r = 0", DerSignature(0, rs.s), false, false},
      {"s = 0", DerSignature(rs.r, 0), false, false},
      {"r = n", DerSignature(n, rs.s), false, false},
      {"s = n", DerSignature(rs.r, n), false, false},
      {"r = 2^256 + r (33 value bytes)", DerSignature((BigInt(1) << 256) + rs.r, rs.s), false,
       false},
      {"s = 2^256 - 1 (above n)", DerSignature(rs.r, (BigInt(1) << 256) - 1), false, false},
      {"does not start with 0x30", Concat({0x31, static_cast<std::uint8_t>(body.size())}, body),
       false, false},
      {"empty", {}, false, false},
      {"SEQUENCE only", {0x30, 0x00}, false, false},
      {"s missing", test_support::DerSequence(rInt), false, false},
      {"s cut short", platform::Bytes(valid.begin(), valid.end() - 1), false, false},
      // The lenient reader's tolerance: the same (r, s) in encodings DER forbids.
      {"extra bytes after s, SEQUENCE length covering them",
       test_support::DerSequence(Concat(body, {0x05, 0x00})), false, true},
      {"extra bytes after the SEQUENCE", Concat(valid, {0x00}), false, true},
      {"four bytes after the SEQUENCE", Concat(valid, {0xDE, 0xAD, 0xBE, 0xEF}), false, true},
      {"SEQUENCE length too small", Concat({0x30, 0x02}, body), false, true},
      {"SEQUENCE length in long form",
       Concat({0x30, 0x81, static_cast<std::uint8_t>(body.size())}, body), false, true},
      {"r with an unneeded leading zero", test_support::DerSequence(Concat(rPadded, sInt)), false,
       true},
      // The SEQUENCE length's value is ignored, however large; only its bytes must be there.
      {"SEQUENCE length 0x84 FFFFFFFF", Concat({0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}, body), false,
       true},
      {"SEQUENCE length 0x88 FF x 8",
       Concat({0x30, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, body), false, true},
      {"SEQUENCE length with 9 length bytes",
       Concat({0x30, 0x89, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(body.size())}, body),
       false, true},
      {"SEQUENCE length one past the end",
       Concat({0x30, static_cast<std::uint8_t>(body.size() + 1)}, body), false, true},
      {"SEQUENCE length bytes cut off", {0x30, 0x84, 0xFF}, false, false},
      {"SEQUENCE length of 127 bytes, cut off", Concat({0x30, 0xFF}, body), false, false},
      // INTEGER lengths that must not wrap around.
      {"r length 0x84 FFFFFFFF", Concat({0x30, 0x00, 0x02, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}, sInt),
       false, false},
      // 2^64 - 31 + the 31 bytes left would wrap to 0 in a 64-bit sum.
      {"r length 0x88 FF..E1",
       Concat({0x30, 0x00, 0x02, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xE1}, sInt),
       false, false},
      {"r length with 9 length bytes",
       Concat(
           {0x30, 0x00, 0x02, 0x89, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(rMag.size())},
           Concat(rMag, sInt)),
       false, false},
  };
  for (const auto& c : cases) {
    const Verdicts v = VerifyAll(signer.Spki(), data, c.sig);
    EXPECT_EQ(v.platform, std::optional<bool>(c.platform)) << c.what;
    EXPECT_EQ(v.combined, c.platform) << c.what;
    EXPECT_EQ(v.fallback, c.fallback) << c.what;
    // Same data and signature again, with a key that makes the platform path throw. The combined
    // call must now follow the fallback, which still finds the point it needs in this key.
    const Verdicts refused = VerifyAll(refusedKey, data, c.sig);
    EXPECT_FALSE(refused.platform.has_value()) << c.what;
    EXPECT_EQ(refused.combined, c.fallback) << c.what << " (platform fails)";
  }
}

// Keeps data and signature valid and varies only the key, to show which malformed keys each path
// accepts.
TEST(SignatureEdgeCases, PublicKeys) {
  const TestSigner signer = TestSigner::Generate();
  const platform::Bytes data = platform::ToBytes("keys");
  const platform::Bytes sig = signer.Sign(data);
  const platform::Bytes& spki = signer.Spki();
  // 26 bytes of header and 65 of point. The offsets below depend on this layout: marker at 26, X
  // at 27 to 58, Y at 59 to 90.
  ASSERT_EQ(spki.size(), 91u);
  const platform::ByteView y = platform::ByteView(spki).subspan(59, 32);

  platform::Bytes compressed(spki.begin(), spki.end());
  // A compressed point's marker is 0x02 for an even Y and 0x03 for an odd one; y[31] is the lowest
  // byte, so 0x37 there gives 0x03. The length stays 91, so the marker is the only thing wrong.
  compressed[26] = static_cast<std::uint8_t>(0x02 | (y[31] & 1));
  platform::Bytes offCurve = spki;
  // Flips the lowest bit of Y while X stays, which moves the point off the curve.
  offCurve[90] ^= 0x01;
  // A coordinate one past the field: X = p.
  const platform::Bytes p =
      FromHex("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
  const platform::Bytes xIsP = test_support::SpkiFromPoint(p, y);
  platform::Bytes otherPrefix = spki;
  otherPrefix[5] ^= 0x01;  // the algorithm identifier no longer names id-ecPublicKey
  const platform::Bytes justPoint(spki.end() - 65, spki.end());

  struct Case {
    const char* what;
    platform::Bytes key;
    bool fallback;
  } cases[] = {
      {"the key", spki, true},
      // The fallback looks only at the last 65 bytes; the platform refuses these keys.
      {"bare 65-byte point", justPoint, true},
      {"altered algorithm identifier", otherPrefix, true},
      {"64 bytes", platform::Bytes(spki.end() - 64, spki.end()), false},
      {"empty", {}, false},
      {"compressed marker", compressed, false},
      {"point not on the curve", offCurve, false},
      {"X = p", xIsP, false},
  };
  for (const auto& c : cases) {
    const Verdicts v = VerifyAll(c.key, data, sig);
    ExpectCombinedRule(v, c.what);
    EXPECT_EQ(v.fallback, c.fallback) << c.what;
    // Compares contents, so only the unaltered key takes this branch. For the others the platform
    // may say false or fail with PlatformError; both are accepted, and ExpectCombinedRule checks
    // that the combined verdict fits whichever it was.
    if (c.key == spki) {
      EXPECT_EQ(v.platform, std::optional<bool>(true)) << c.what;
    } else {
      EXPECT_NE(v.platform, std::optional<bool>(true)) << c.what;
    }
  }
}

// Zero bytes are a valid message with a hash of their own, so all paths must accept its signature.
TEST(SignatureEdgeCases, EmptyData) {
  const TestSigner signer = TestSigner::Generate();
  const platform::Bytes sig = signer.Sign({});
  const Verdicts v = VerifyAll(signer.Spki(), {}, sig);
  EXPECT_EQ(v.platform, std::optional<bool>(true));
  EXPECT_TRUE(v.fallback);
  EXPECT_TRUE(v.combined);
  // The count constructor is needed: a literal "\0" converted to a string would stop at the zero
  // and give empty data again.
  const Verdicts one = VerifyAll(signer.Spki(), platform::ToBytes(std::string(1, '\0')), sig);
  EXPECT_FALSE(one.combined);
  EXPECT_FALSE(one.fallback);
}

// Each row has one wrong tag, at index 0, 2 or 5, and so reaches a different error. The messages
// are compared word for word, so a change to their text must be made here too.
TEST(SignatureEdgeCases, LenientReaderFormatErrors) {
  struct Case {
    const char* what;
    platform::Bytes sig;
    const char* message;
  } cases[] = {
      {"no SEQUENCE",
       {0x31, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01},
       "Firma DER: falta SEQUENCE."},
      {"no r", {0x30, 0x06, 0x03, 0x01, 0x01, 0x02, 0x01, 0x01}, "Firma DER: falta INTEGER r."},
      {"no s", {0x30, 0x06, 0x02, 0x01, 0x01, 0x04, 0x01, 0x01}, "Firma DER: falta INTEGER s."},
  };
  for (const auto& c : cases) {
    try {
      (void)ReadLenientDerSignature(c.sig);
      // Reached only if the reader returns normally; without it, a malformed row that was accepted
      // would pass silently.
      ADD_FAILURE() << c.what;
    } catch (const platform::FormatError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
  // Traced: 30 00 opens the SEQUENCE and its length 0 is ignored; 02 02 00 07 gives r with its
  // leading zero kept; 02 81 01 09 is a long-form length of 1 and gives s = 09; the final AA is
  // left over and ignored.
  const platform::Bytes ok = {0x30, 0x00, 0x02, 0x02, 0x00, 0x07, 0x02, 0x81, 0x01, 0x09, 0xAA};
  const LenientDerSignature rs = ReadLenientDerSignature(ok);
  EXPECT_EQ(Hex(rs.r), "0007");
  EXPECT_EQ(Hex(rs.s), "09");
}

// Every signature file ("manifest.sig" from the server and as the local copy, "launcher.sig")
// goes through this one decoder; each row is a text and what the launcher makes of it.
TEST(DecodeSignatureText, TextsAroundTheSignatureOfTheFixtureManifest) {
  const auto key = platform::Base64Decode(
      test::ReadFileText(test::SourcePath("tests/fixtures/keys/public.txt")));
  ASSERT_TRUE(key.has_value());
  const platform::Bytes manifest = platform::ToBytes(
      test::ReadFileText(test::SourcePath("tests/fixtures/signatures/manifest.bin")));
  // Trimmed, so that the white space in each row is exactly what the row adds.
  const std::string b64(platform::Trim(
      test::ReadFileText(test::SourcePath("tests/fixtures/signatures/manifest.sig"))));
  // A well-formed signature made for the empty input, so it decodes properly but does not fit this
  // manifest.
  const std::string other(
      platform::Trim(test::ReadFileText(test::SourcePath("tests/fixtures/signatures/empty.sig"))));
  ASSERT_GT(b64.size(), 40u);
  const std::string bom = "\xEF\xBB\xBF";
  const std::string nbsp = "\xC2\xA0";
  // Splits after 20 characters, which is five whole Base64 groups, so an inserted "==" stands
  // between complete groups. substr throws if the text is shorter than that, hence the length
  // check above.
  const auto inside = [&](std::string_view piece) {
    return b64.substr(0, 20) + std::string(piece) + b64.substr(20);
  };
  // Little-endian: the mark FF FE, then each character followed by a zero byte, so 'M' becomes 4D
  // 00.
  std::string utf16 = "\xFF\xFE";
  for (const char c : b64) {
    utf16 += c;
    utf16 += '\0';
  }

  // Valid and Invalid both mean that the text was decoded; NotBase64 means DecodeSignatureText
  // returned nothing. Empty text is therefore Invalid: it decodes to zero bytes, which then fail
  // verification.
  enum class Verdict { Valid, Invalid, NotBase64 };
  const struct {
    const char* name;
    std::string text;
    Verdict verdict;
  } cases[] = {
      {"the Base64 text alone", b64, Verdict::Valid},
      {"a byte-order mark", bom + b64, Verdict::Valid},
      {"a trailing LF", b64 + "\n", Verdict::Valid},
      {"a trailing CR LF", b64 + "\r\n", Verdict::Valid},
      {"a byte-order mark, spaces and a CR LF", bom + " \t" + b64 + " \r\n\r\n", Verdict::Valid},
      {"line breaks inside", inside("\r\n") + "\n", Verdict::Valid},
      {"no-break spaces around", nbsp + b64 + nbsp, Verdict::Valid},
      {"empty", "", Verdict::Invalid},
      {"only a byte-order mark and white space", bom + " \r\n", Verdict::Invalid},
      {"the signature of other bytes", bom + other + "\r\n", Verdict::Invalid},
      {"two byte-order marks", bom + bom + b64, Verdict::NotBase64},
      {"a byte-order mark after a space", " " + bom + b64, Verdict::NotBase64},
      {"a byte-order mark at the end", b64 + bom, Verdict::NotBase64},
      {"a no-break space inside", inside(nbsp), Verdict::NotBase64},
      {"a non-ASCII letter inside", inside("\xC3\xA9"), Verdict::NotBase64},
      {"a Latin-1 byte at the end", b64 + "\xE9", Verdict::NotBase64},
      {"a byte that is no UTF-8 at the start", "\xFF" + b64, Verdict::NotBase64},
      {"UTF-16 text", utf16, Verdict::NotBase64},
      {"a character outside the alphabet", inside("*"), Verdict::NotBase64},
      {"the URL-safe alphabet", inside("-_"), Verdict::NotBase64},
      {"a character missing", b64.substr(1), Verdict::NotBase64},
      {"padding inside", inside("=="), Verdict::NotBase64},
  };
  for (const auto& c : cases) {
    const std::optional<platform::Bytes> sig = DecodeSignatureText(platform::AsBytes(c.text));
    // The test for an empty optional has to come first, as the second condition dereferences it.
    const Verdict got = !sig                                    ? Verdict::NotBase64
                        : VerifySignature(manifest, *sig, *key) ? Verdict::Valid
                                                                : Verdict::Invalid;
    EXPECT_EQ(got, c.verdict) << c.name;
  }
}

// The built-in key and signatures made by the publishing side (OpenSSL, the TEST-ONLY key):
// tests/fixtures/signatures/make.sh.
class BuiltInKey : public ::testing::Test {
 protected:
  // A fatal failure or a skip in SetUp keeps the test body from running, so the tests below can
  // assume that the built-in key matches the fixtures.
  void SetUp() override {
    const auto testKey = platform::Base64Decode(
        test::ReadFileText(test::SourcePath("tests/fixtures/keys/public.txt")));
    ASSERT_TRUE(testKey.has_value());
    if (BuiltInPublicKey() != *testKey) {
      GTEST_SKIP() << "built with a key other than the test-only key";
    }
  }
  static platform::Bytes Fixture(const char* name) {
    return platform::ToBytes(
        test::ReadFileText(test::SourcePath(std::string("tests/fixtures/signatures/") + name)));
  }
  // Decodes strictly, without the trimming that other tests do, and throws on bad text because a
  // function with a return value cannot use ASSERT.
  static platform::Bytes Signature(const char* name) {
    const auto sig = platform::Base64Decode(platform::AsText(Fixture(name)));
    if (!sig) {
      throw std::runtime_error("bad Base64 fixture");
    }
    return *sig;
  }
};

TEST_F(BuiltInKey, AcceptsTheSignedManifestAndRejectsAnyChange) {
  const platform::Bytes manifest = Fixture("manifest.bin");
  const platform::Bytes sig = Signature("manifest.sig");
  EXPECT_TRUE(VerifySignature(manifest, sig));
  EXPECT_TRUE(P256Verifier(BuiltInPublicKey(), manifest, sig));

  // Differs from the manifest only if that contains CR characters; a fixture saved with LF line
  // ends would make the check below fail.
  platform::Bytes lfOnly;  // the same text with LF line ends
  for (const auto b : manifest) {
    if (b != '\r') {
      lfOnly.push_back(b);
    }
  }
  platform::Bytes trailing = manifest;
  trailing.push_back('\n');
  platform::Bytes flipped = manifest;
  flipped[flipped.size() / 2] ^= 0x20;
  for (const platform::Bytes* changed : {&lfOnly, &trailing, &flipped}) {
    EXPECT_FALSE(VerifySignature(*changed, sig));
  }
  // A genuine signature by the same key, but over other bytes: the key alone must not be enough.
  EXPECT_FALSE(VerifySignature(manifest, Signature("empty.sig")));
  EXPECT_FALSE(VerifySignature(manifest, {}));
}

// The same valid (r, s) in encodings DER forbids: the launcher refuses them, although the
// fallback alone would read them.
TEST_F(BuiltInKey, RefusesTheValidSignatureInANonCanonicalEncoding) {
  const platform::Bytes manifest = Fixture("manifest.bin");
  const platform::Bytes sig = Signature("manifest.sig");
  // The splice below relies on this layout: a one-byte SEQUENCE length at index 1, the tag of r at
  // 2 and its length at 3.
  ASSERT_TRUE(sig.size() > 4 && sig[0] == 0x30 && sig[1] < 0x80 && sig[2] == 0x02);
  platform::Bytes appended = sig;
  appended.insert(appended.end(), {0x00, 0x01, 0x02, 0x03});
  // Writes the length of r in long form, which takes one more byte, so the SEQUENCE length grows
  // by one: 30 45 02 21 ... becomes 30 46 02 81 21 .... The copy starts at index 3, the old length
  // byte, which now follows 0x81.
  platform::Bytes rLongForm = {0x30, static_cast<std::uint8_t>(sig[1] + 1), 0x02, 0x81};
  rLongForm.insert(rLongForm.end(), sig.begin() + 3, sig.end());
  for (const platform::Bytes* changed : {&appended, &rLongForm}) {
    EXPECT_FALSE(VerifySignature(manifest, *changed)) << Hex(*changed);
    // The platform path must return false here, not throw: after a PlatformError the fallback
    // would decide, and the next line shows that it accepts these bytes.
    EXPECT_EQ(VerifyPlatformPath(BuiltInPublicKey(), manifest, *changed), false);
    EXPECT_TRUE(P256Verifier(BuiltInPublicKey(), manifest, *changed)) << Hex(*changed);
  }
}

// The counterpart of the swapped signature in the manifest test: each fixture signature is valid
// for its own input and refused for the other.
TEST_F(BuiltInKey, AcceptsTheEmptyInputWithItsSignature) {
  EXPECT_TRUE(VerifySignature({}, Signature("empty.sig")));
  EXPECT_FALSE(VerifySignature({}, Signature("manifest.sig")));
}

}  // namespace
}  // namespace morvane::integrity
