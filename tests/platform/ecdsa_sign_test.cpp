// The signing half of platform/ecdsa.h on both back ends: keys come out in the DER layouts the
// rest of the project reads, signatures are canonical DER and verify through the platform
// verifier, and the committed test key signs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/base64.h"
#include "platform/ecdsa.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"

namespace morvane::platform {
namespace {

Bytes DecodeBase64OrDie(std::string_view text) {
  auto bytes = Base64Decode(text);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(Bytes{});
}

// The Base64 body between the BEGIN and END lines of a PEM text.
Bytes PemBody(const std::string& pem) {
  std::string body;
  std::size_t pos = 0;
  while (pos < pem.size()) {
    std::size_t end = pem.find('\n', pos);
    if (end == std::string::npos) {
      end = pem.size();
    }
    const std::string line = pem.substr(pos, end - pos);
    if (line.rfind("-----", 0) != 0) {
      body += line;
    }
    pos = end + 1;
  }
  return DecodeBase64OrDie(body);
}

Bytes TestPrivateKey() {
  return PemBody(test::ReadFileText(test::SourcePath("tests/fixtures/keys/private.pem")));
}
Bytes TestPublicKey() {
  std::string text = test::ReadFileText(test::SourcePath("tests/fixtures/keys/public.txt"));
  return DecodeBase64OrDie(text);
}

// Strict DER of ECDSA-Sig-Value: one SEQUENCE of two minimal, positive INTEGERs, nothing
// after. A platform verifier told "DER" refuses anything else, so the signer must never
// produce it (the r||s to DER step on Windows is where that would go wrong).
bool IsCanonicalSignature(ByteView sig) {
  if (sig.size() < 8 || sig[0] != 0x30 || sig[1] >= 0x80 || sig[1] + 2u != sig.size()) {
    return false;
  }
  std::size_t pos = 2;
  for (int i = 0; i < 2; ++i) {
    if (pos + 2 > sig.size() || sig[pos] != 0x02) {
      return false;
    }
    const std::size_t len = sig[pos + 1];
    pos += 2;
    if (len == 0 || len > 33 || pos + len > sig.size()) {
      return false;
    }
    if ((sig[pos] & 0x80) != 0) {
      return false;  // negative
    }
    if (len > 1 && sig[pos] == 0 && (sig[pos + 1] & 0x80) == 0) {
      return false;  // non-minimal
    }
    pos += len;
  }
  return pos == sig.size();
}

TEST(EcdsaSign, GeneratedKeysUseTheProjectsDerLayouts) {
  const EcdsaKeyPair pair = EcdsaP256GenerateKey();
  const Bytes testPkcs8 = TestPrivateKey();
  const Bytes testSpki = TestPublicKey();
  ASSERT_EQ(testPkcs8.size(), 138u);
  ASSERT_EQ(testSpki.size(), 91u);

  // SubjectPublicKeyInfo: the same 26-byte header as the test key, then 04 || X || Y.
  ASSERT_EQ(pair.publicKeySpki.size(), 91u);
  EXPECT_TRUE(std::equal(testSpki.begin(), testSpki.begin() + 26, pair.publicKeySpki.begin()));
  EXPECT_EQ(pair.publicKeySpki[26], 0x04);

  // PKCS#8: the same structure as the OpenSSL-written test key; only d and the point differ.
  ASSERT_EQ(pair.privateKeyPkcs8.size(), 138u);
  const auto& p8 = pair.privateKeyPkcs8;
  EXPECT_TRUE(std::equal(testPkcs8.begin(), testPkcs8.begin() + 36, p8.begin()));
  EXPECT_TRUE(std::equal(testPkcs8.begin() + 68, testPkcs8.begin() + 74, p8.begin() + 68));
  // The point inside the private key is the public key's point.
  EXPECT_TRUE(std::equal(p8.begin() + 73, p8.end(), pair.publicKeySpki.begin() + 26));

  const EcdsaKeyPair other = EcdsaP256GenerateKey();
  EXPECT_NE(other.privateKeyPkcs8, pair.privateKeyPkcs8);
}

TEST(EcdsaSign, SignaturesAreCanonicalAndVerify) {
  const EcdsaKeyPair pair = EcdsaP256GenerateKey();
  const EcdsaKeyPair stranger = EcdsaP256GenerateKey();
  // Enough signatures that r or s with the top bit set, and with a leading zero byte now and
  // then, turn up on every run.
  for (int i = 0; i < 64; ++i) {
    const std::string message = "MORVANE-MANIFEST-1\nfile" + std::to_string(i) + "|1|ab\n";
    const Bytes sig = EcdsaP256SignDer(pair.privateKeyPkcs8, AsBytes(message));
    ASSERT_TRUE(IsCanonicalSignature(sig)) << "signature " << i;
    EXPECT_TRUE(EcdsaP256VerifyDer(pair.publicKeySpki, AsBytes(message), sig));
    std::string changed = message;
    changed.back() = '\r';
    EXPECT_FALSE(EcdsaP256VerifyDer(pair.publicKeySpki, AsBytes(changed), sig));
    EXPECT_FALSE(EcdsaP256VerifyDer(stranger.publicKeySpki, AsBytes(message), sig));
  }
}

TEST(EcdsaSign, EmptyDataSigns) {
  const EcdsaKeyPair pair = EcdsaP256GenerateKey();
  const Bytes sig = EcdsaP256SignDer(pair.privateKeyPkcs8, ByteView{});
  EXPECT_TRUE(EcdsaP256VerifyDer(pair.publicKeySpki, ByteView{}, sig));
}

TEST(EcdsaSign, CommittedTestKeySigns) {
  const Bytes data = ToBytes("signed with the TEST-ONLY key");
  const Bytes sig = EcdsaP256SignDer(TestPrivateKey(), data);
  EXPECT_TRUE(IsCanonicalSignature(sig));
  EXPECT_TRUE(EcdsaP256VerifyDer(TestPublicKey(), data, sig));
}

TEST(EcdsaSign, RefusesWhatIsNotAP256Pkcs8Key) {
  const Bytes good = TestPrivateKey();
  Bytes truncated(good.begin(), good.end() - 10);
  Bytes otherCurve = good;
  otherCurve[26] ^= 0x01;  // the last byte of the prime256v1 OID inside the algorithm
  const Bytes data = ToBytes("x");
  const Bytes cases[] = {Bytes{}, truncated, otherCurve, TestPublicKey(), ToBytes("junk")};
  for (const Bytes& key : cases) {
    EXPECT_THROW(EcdsaP256SignDer(key, data), PlatformError) << "key of " << key.size() << " bytes";
  }
}

}  // namespace
}  // namespace morvane::platform
