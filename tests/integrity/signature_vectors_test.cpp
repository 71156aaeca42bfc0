// Public test vectors, read at test time where they are installed: the ECDSA P-256/SHA-256
// verification vectors beside the project (Wycheproof format) and the NIST P-256 SigVer
// vectors of Debian's python3-cryptography-vectors.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "integrity/signature.h"
#include "platform/der_strict.h"
#include "platform/errors.h"
#include "tests/integrity/signature_test_support.h"
#include "tests/support/test_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace morvane::integrity {
namespace {

using test_support::FromHex;

std::optional<bool> PlatformVerdict(platform::ByteView key, platform::ByteView data,
                                    platform::ByteView sig) {
  try {
    return VerifyPlatformPath(key, data, sig);
  } catch (const platform::PlatformError&) {
    return std::nullopt;
  }
}

// Invalid vectors that the fallback alone accepts: each carries a valid (r, s) in an encoding
// that DER forbids and the fallback's lenient reader takes. The platform path answers "invalid"
// for every one of them, so VerifySignature refuses them; the fallback decides only when the
// platform itself fails.
const std::map<int, const char*> kFallbackAccepts = {
    // s with its high bit set but no zero sign byte: DER reads it as negative, the lenient
    // reader as unsigned.
    {6, "s misses its leading zero"},
    // The SEQUENCE length's bytes are read and its value ignored, whatever it is.
    {8, "SEQUENCE length in long form"},
    {9, "SEQUENCE length with a leading zero"},
    {10, "SEQUENCE length one too long"},
    {11, "SEQUENCE length one short"},
    {12, "SEQUENCE length with uint32 overflow"},
    {13, "SEQUENCE length with uint64 overflow (9 length bytes)"},
    {14, "SEQUENCE length 2^31 - 1"},
    {15, "SEQUENCE length 2^31"},
    {16, "SEQUENCE length 2^32 - 1"},
    {17, "SEQUENCE length 2^40 - 1"},
    {18, "SEQUENCE length 2^64 - 1"},
    {20, "indefinite SEQUENCE length (0x80), no end-of-contents"},
    {48, "indefinite SEQUENCE length"},
    {49, "indefinite length, truncated end-of-contents"},
    {50, "indefinite length, an extra element after s"},
    {51, "indefinite length, a truncated element after s"},
    {52, "indefinite length, garbage after s"},
    {53, "indefinite length, non-empty end-of-contents"},
    // Whatever follows s is ignored, inside the SEQUENCE or after it.
    {23, "zero bytes appended inside the SEQUENCE"},
    {25, "unused zero bytes after the SEQUENCE"},
    {26, "a NULL appended inside the SEQUENCE"},
    {47, "4096 bytes of filler after s (SEQUENCE of size 4166)"},
    {55, "an empty SEQUENCE appended"},
    {56, "an INTEGER 0 appended"},
    {57, "an element with a high tag number appended"},
    {58, "an explicitly tagged NULL appended"},
    {59, "an implicitly tagged NULL appended"},
    {62, "r and s repeated"},
    // Non-minimal INTEGER lengths and unneeded leading zeros.
    {67, "length of r in long form"},
    {68, "length of r with a leading zero"},
    {84, "r with extra leading zero bytes"},
    {114, "length of s in long form"},
    {115, "length of s with a leading zero"},
    {128, "s with extra leading zero bytes"},
};

// Valid vectors that Wine's CNG rejects: its ECDSA code (on top of the host's crypto library)
// mishandles the case where the two halves of u1*G + u2*Q are the same point. Real Windows and
// both of our other paths accept them; only the platform verdict under Wine is excused.
const std::map<int, const char*> kWineProviderRejects = {
    {427, "point duplication during verification"},
};

bool RunningUnderWine() {
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

TEST(SignatureVectors, WycheproofEcdsaP256Sha256) {
  const auto dir = test::SharedVectorsDir();
  const auto file = dir / "ecdsa_secp256r1_sha256_test.json";
  std::error_code ec;
  if (dir.empty() || !std::filesystem::exists(file, ec)) {
    GTEST_SKIP() << "no shared test vectors";
  }
  const auto doc = nlohmann::json::parse(test::ReadFileText(file));
  int count = 0;
  std::set<int> fallbackAccepted;
  for (const auto& group : doc.at("testGroups")) {
    ASSERT_EQ(group.at("sha").get<std::string>(), "SHA-256");
    const platform::Bytes key = FromHex(group.at("publicKeyDer").get<std::string>());
    for (const auto& t : group.at("tests")) {
      const int id = t.at("tcId").get<int>();
      const platform::Bytes msg = FromHex(t.at("msg").get<std::string>());
      const platform::Bytes sig = FromHex(t.at("sig").get<std::string>());
      const std::string result = t.at("result").get<std::string>();
      ASSERT_TRUE(result == "valid" || result == "invalid") << id << " " << result;
      const bool valid = result == "valid";
      const std::string what =
          "tcId " + std::to_string(id) + ": " + t.at("comment").get<std::string>();

      const auto platform = PlatformVerdict(key, msg, sig);
      const bool fallback = P256Verifier(key, msg, sig);
      if (valid && RunningUnderWine() && kWineProviderRejects.count(id) != 0) {
        EXPECT_EQ(platform, std::optional<bool>(false)) << what << " (now accepted under Wine)";
        EXPECT_TRUE(fallback) << what;
        continue;
      }
      // The key is valid, so the platform gives its verdict, "invalid" for every encoding DER
      // forbids. OpenSSL raises an error instead on a few canonical ones whose arithmetic ends
      // in the point at infinity; the fallback then decides.
      if (platform) {
        EXPECT_EQ(*platform, valid) << what;
      } else {
        EXPECT_FALSE(valid) << what << " (the platform failed)";
        EXPECT_TRUE(platform::ParseCanonicalEcdsaP256Signature(sig).has_value())
            << what << " (the platform failed on an encoding)";
      }
      EXPECT_EQ(VerifySignature(msg, sig, key), valid) << what;
      if (fallback && !valid) {
        fallbackAccepted.insert(id);
      } else {
        EXPECT_EQ(fallback, valid) << what;
      }
      ++count;
    }
  }
  EXPECT_EQ(count + (RunningUnderWine() ? static_cast<int>(kWineProviderRejects.size()) : 0),
            doc.at("numberOfTests").get<int>());
  std::set<int> expected;
  for (const auto& [id, why] : kFallbackAccepts) {
    expected.insert(id);
  }
  std::ostringstream got;
  for (const int id : fallbackAccepted) {
    got << id << " ";
  }
  EXPECT_EQ(fallbackAccepted, expected) << "fallback accepts: " << got.str();
}

// FIPS 186-3 SigVer, section [P-256,SHA-256]: Msg is the message itself, r and s are raw
// values, so the test writes the canonical DER for them.
TEST(SignatureVectors, NistSigVerP256Sha256) {
  const auto file = test::HostPath(
      "/usr/lib/python3/dist-packages/cryptography_vectors/asymmetric/ECDSA/FIPS_186-3/SigVer.rsp");
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  }
  std::istringstream in(test::ReadFileText(file));
  std::string line;
  bool inSection = false;
  std::map<std::string, std::string> fields;
  int count = 0;
  int passing = 0;
  auto check = [&] {
    const platform::Bytes msg = FromHex(fields.at("Msg"));
    const platform::Bytes key =
        test_support::SpkiFromPoint(FromHex(fields.at("Qx")), FromHex(fields.at("Qy")));
    const platform::Bytes sig = test_support::DerSignature(
        test_support::ToBig(FromHex(fields.at("R"))), test_support::ToBig(FromHex(fields.at("S"))));
    const bool valid = fields.at("Result").rfind("P", 0) == 0;
    const std::string what = "vector " + std::to_string(count) + " " + fields.at("Result");
    const auto platform = PlatformVerdict(key, msg, sig);
    if (valid) {
      EXPECT_EQ(platform, std::optional<bool>(true)) << what;
    } else {
      EXPECT_NE(platform, std::optional<bool>(true)) << what;
    }
    EXPECT_EQ(P256Verifier(key, msg, sig), valid) << what;
    EXPECT_EQ(VerifySignature(msg, sig, key), valid) << what;
    ++count;
    passing += valid ? 1 : 0;
    fields.clear();
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (!line.empty() && line[0] == '[') {
      inSection = line == "[P-256,SHA-256]";
      fields.clear();
      continue;
    }
    const auto eq = line.find(" = ");
    if (!inSection || eq == std::string::npos) {
      continue;
    }
    fields[line.substr(0, eq)] = line.substr(eq + 3);
    if (line.rfind("Result", 0) == 0) {
      check();
    }
  }
  EXPECT_EQ(count, 15);
  EXPECT_GT(passing, 0);
  EXPECT_LT(passing, count);
}

}  // namespace
}  // namespace morvane::integrity
