// Key files and signatures.
#include <string>
#include <system_error>
#include <vector>

#include "platform/base64.h"
#include "platform/file.h"
#include "platform/text.h"
#include "tools/publish/publish.h"
#include "tools/publish/publish_internal.h"

namespace morvane::publish {
namespace {

constexpr std::string_view kPemBegin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kPemEnd = "-----END PRIVATE KEY-----";
constexpr std::size_t kPemLineLength = 64;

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

}  // namespace morvane::publish
