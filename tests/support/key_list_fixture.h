// Keys and lists of signing keys for the tests of the update run, the self-update and the
// integrity check: root and signing key pairs made for the test program, and lists written and
// signed with the publishing library, as an operator makes them.
#pragma once

#include <filesystem>
#include <vector>

#include "integrity/freshness.h"
#include "integrity/key_list.h"
#include "platform/bytes.h"
#include "platform/ecdsa.h"
#include "tools/publish/publish.h"

namespace morvane::test {

constexpr integrity::UtcSeconds kKeyTestNow = 1'800'000'000;  // 2027-01-15
constexpr integrity::UtcSeconds kDay = 86400;

// Made once per test program: key generation is the slow part of these tests.
inline const platform::EcdsaKeyPair& KeyNumber(int n) {
  static std::vector<platform::EcdsaKeyPair> keys = [] {
    std::vector<platform::EcdsaKeyPair> made;
    for (int i = 0; i < 8; ++i) {
      made.push_back(platform::EcdsaP256GenerateKey());
    }
    return made;
  }();
  return keys.at(static_cast<std::size_t>(n));
}

inline integrity::SigningKey Allowed(const platform::EcdsaKeyPair& key,
                                     integrity::UtcSeconds expires) {
  return integrity::SigningKey{key.publicKeySpki, integrity::KeyId(key.publicKeySpki), expires};
}

inline integrity::RootKeys RootsOf(const std::vector<const platform::EcdsaKeyPair*>& keys,
                                   int threshold) {
  integrity::RootKeys roots;
  for (const platform::EcdsaKeyPair* key : keys) {
    roots.keys.push_back(key->publicKeySpki);
  }
  roots.threshold = threshold;
  return roots;
}

// keys.bin and keys.sig in `dir`, signed by `signers` (private keys).
inline void WriteList(const std::filesystem::path& dir, std::int64_t serial,
                      integrity::UtcSeconds expires, const std::vector<integrity::SigningKey>& keys,
                      const std::vector<const platform::EcdsaKeyPair*>& signers) {
  std::vector<platform::Bytes> privateKeys;
  for (const platform::EcdsaKeyPair* key : signers) {
    privateKeys.push_back(key->privateKeyPkcs8);
  }
  // Written as of a time before `expires`, so that tests can write lists that have expired.
  publish::WriteKeyList(dir, serial, expires, keys, privateKeys, expires - 1);
}

inline publish::ReleaseSigners SignedBy(const platform::EcdsaKeyPair* legacy,
                                        const std::vector<const platform::EcdsaKeyPair*>& keys) {
  publish::ReleaseSigners signers;
  if (legacy != nullptr) {
    signers.legacyKey = legacy->privateKeyPkcs8;
  }
  for (const platform::EcdsaKeyPair* key : keys) {
    signers.signingKeys.push_back(key->privateKeyPkcs8);
  }
  return signers;
}

}  // namespace morvane::test
