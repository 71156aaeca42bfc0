// Key files and signatures.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "integrity/signature.h"
#include "morvane/build_config.h"
#include "platform/base64.h"
#include "platform/file.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "tools/publish/publish.h"
#include "tools/publish/publish_internal.h"

namespace morvane::publish {
namespace {

constexpr std::string_view kPemBegin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kPemEnd = "-----END PRIVATE KEY-----";
constexpr std::size_t kPemLineLength = 64;
// What every P-256 SubjectPublicKeyInfo starts with (algorithm id-ecPublicKey, curve
// prime256v1, a 66-byte bit string holding an uncompressed point), and its whole length.
constexpr std::uint8_t kP256SpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                            0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                            0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
constexpr std::size_t kP256SpkiSize = 91;
// Signed only to learn whether a private key belongs to a public one.
constexpr std::string_view kKeyProbe = "morvane-publish key probe";

bool IsP256Spki(platform::ByteView spki) {
  return spki.size() == kP256SpkiSize &&
         std::equal(std::begin(kP256SpkiPrefix), std::end(kP256SpkiPrefix), spki.begin());
}

bool Belongs(platform::ByteView privateKeyPkcs8, platform::ByteView spki) {
  const platform::Bytes signature =
      platform::EcdsaP256SignDer(privateKeyPkcs8, platform::AsBytes(kKeyProbe));
  return integrity::VerifySignature(platform::AsBytes(kKeyProbe), signature, spki);
}

}  // namespace

namespace detail {

void WriteOutputFile(const std::filesystem::path& path, platform::ByteView bytes) {
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) {
      throw platform::IoError(
          "cannot create the folder " + platform::PathToUtf8(parent) + ": " + ec.message(),
          ec.value());
    }
  }
  platform::WriteAllBytesReplace(path, bytes);
}

namespace {

// Absolute, with links and ".." resolved as far as the path exists.
std::filesystem::path Resolved(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) {
    absolute = path;
  }
  std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : resolved;
}

}  // namespace

bool IsSameOrInside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  // Non-empty components only: a trailing separator leaves an empty one behind.
  const auto components = [](const std::filesystem::path& path) {
    std::vector<std::string> out;
    for (const auto& part : Resolved(path)) {
      if (!part.empty()) {
        out.push_back(platform::PathToUtf8(part));
      }
    }
    return out;
  };
  const std::vector<std::string> a = components(inner);
  const std::vector<std::string> b = components(outer);
  if (b.size() > a.size()) {
    return false;
  }
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (!platform::EqualsIgnoreCase(a[i], b[i])) {
      return false;
    }
  }
  return true;
}

std::string Quoted(std::string_view path) { return "'" + std::string(path) + "'"; }

}  // namespace detail

std::string PrivateKeyToPem(platform::ByteView pkcs8) {
  const std::string body = platform::Base64Encode(pkcs8);
  std::string pem(kPemBegin);
  pem += '\n';
  for (std::size_t i = 0; i < body.size(); i += kPemLineLength) {
    pem += body.substr(i, kPemLineLength);
    pem += '\n';
  }
  pem += kPemEnd;
  pem += '\n';
  return pem;
}

platform::Bytes PrivateKeyFromPem(std::string_view pem) {
  const std::size_t begin = pem.find(kPemBegin);
  const std::size_t end = pem.find(kPemEnd);
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) {
    throw PublishError("not a PEM private key: no \"" + std::string(kPemBegin) + "\" block");
  }
  const std::string_view body =
      pem.substr(begin + kPemBegin.size(), end - begin - kPemBegin.size());
  // PEM headers ("Proc-Type: 4,ENCRYPTED" and the like) mark an encrypted key, which the
  // decoder below would refuse anyway; say so plainly.
  if (body.find(':') != std::string_view::npos) {
    throw PublishError("encrypted PEM private keys are not supported");
  }
  auto der = platform::Base64Decode(body);
  if (!der || der->empty()) {
    throw PublishError("the PEM private key is not valid Base64");
  }
  return std::move(*der);
}

platform::Bytes ReadPrivateKeyFile(const std::filesystem::path& path) {
  const platform::Bytes text = platform::ReadAllBytes(path);
  try {
    return PrivateKeyFromPem(platform::AsText(text));
  } catch (const PublishError& e) {
    throw PublishError(platform::PathToUtf8(path) + ": " + e.what());
  }
}

std::string PublicKeyToBase64(platform::ByteView spki) { return platform::Base64Encode(spki); }

platform::EcdsaKeyPair GenerateKeyFiles(const std::filesystem::path& dir) {
  const std::filesystem::path privatePath = dir / platform::PathFromUtf8(kPrivateKeyFileName);
  const std::filesystem::path publicPath = dir / platform::PathFromUtf8(kPublicKeyFileName);
  std::error_code ec;
  if (std::filesystem::exists(privatePath, ec) || std::filesystem::is_symlink(privatePath, ec)) {
    throw PublishError(platform::PathToUtf8(privatePath) +
                       " already exists; a key pair is never overwritten");
  }
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    throw platform::IoError(
        "cannot create the folder " + platform::PathToUtf8(dir) + ": " + ec.message(), ec.value());
  }

  platform::EcdsaKeyPair pair = platform::EcdsaP256GenerateKey();
  const std::string pem = PrivateKeyToPem(pair.privateKeyPkcs8);
  // The file is created empty and closed to its owner before the key goes in.
  platform::File file = platform::File::CreateWrite(privatePath, platform::CreateMode::Truncate);
  std::filesystem::permissions(
      privatePath, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
      std::filesystem::perm_options::replace, ec);
  file.Write(platform::AsBytes(pem));
  file.Flush();
  file.Close();
  detail::WriteOutputFile(publicPath, platform::AsBytes(PublicKeyToBase64(pair.publicKeySpki)));
  return pair;
}

std::string SignatureText(platform::ByteView privateKeyPkcs8, platform::ByteView data) {
  return platform::Base64Encode(platform::EcdsaP256SignDer(privateKeyPkcs8, data));
}

void SignFile(platform::ByteView privateKeyPkcs8, const std::filesystem::path& file,
              const std::filesystem::path& out) {
  const platform::Bytes data = platform::ReadAllBytes(file);
  detail::WriteOutputFile(out, platform::AsBytes(SignatureText(privateKeyPkcs8, data)));
}

platform::Bytes TestPublicKey() {
  return *platform::Base64Decode(std::string_view(MORVANE_TEST_PUBLIC_KEY));
}

platform::Bytes ExpectedPublicKey(const std::optional<std::string>& base64,
                                  const std::filesystem::path& privateKeyFile) {
  std::string text;
  std::string from = "--public-key";
  if (base64) {
    text = *base64;
  } else {
    const std::filesystem::path beside =
        privateKeyFile.parent_path() / platform::PathFromUtf8(kPublicKeyFileName);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(beside, ec)) {
      throw PublishError("no " + std::string(kPublicKeyFileName) + " beside " +
                         platform::PathToUtf8(privateKeyFile) +
                         ": give --public-key with the key the launcher is built with");
    }
    text = platform::AsText(platform::ReadAllBytes(beside));
    from = platform::PathToUtf8(beside);
  }
  std::optional<platform::Bytes> key = platform::Base64Decode(platform::Trim(text));
  if (!key || !IsP256Spki(*key)) {
    throw PublishError(from + " is not a Base64 P-256 public key");
  }
  return std::move(*key);
}

std::string KeyFingerprint(platform::ByteView spki) {
  return "SHA256:" + platform::ToHex(platform::Sha256Of(spki)).substr(0, 16);
}

void CheckSigningKey(platform::ByteView privateKeyPkcs8, platform::ByteView expectedSpki,
                     bool allowTestKey) {
  if (!Belongs(privateKeyPkcs8, expectedSpki)) {
    throw PublishError("the private key does not belong to the expected public key " +
                       KeyFingerprint(expectedSpki) +
                       ": launchers built with that key would refuse this release");
  }
  const platform::Bytes testKey = TestPublicKey();
  if (!allowTestKey && Belongs(privateKeyPkcs8, testKey)) {
    throw PublishError(
        "this is the repository's TEST-ONLY key, whose private half is public: anyone could sign "
        "a release for launchers that trust it; give --test-key for tests and demos");
  }
}

std::string CheckedSignatureText(platform::ByteView privateKeyPkcs8,
                                 platform::ByteView expectedSpki, platform::ByteView data) {
  const platform::Bytes signature = platform::EcdsaP256SignDer(privateKeyPkcs8, data);
  if (!expectedSpki.empty() && !integrity::VerifySignature(data, signature, expectedSpki)) {
    throw PublishError("the new signature does not verify under the expected public key " +
                       KeyFingerprint(expectedSpki) + "; nothing was signed");
  }
  return platform::Base64Encode(signature);
}

}  // namespace morvane::publish
