// SHA-256 through OpenSSL's EVP interface (which picks the CPU's SHA instructions when present).
#include "platform/sha256.h"

#include <openssl/evp.h>

#include "platform/errors.h"

namespace morvane::platform {

struct Sha256::Impl {
  // Frees the context together with impl_, also when the constructor throws after allocating it,
  // because impl_ is already built by then.
  struct CtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx;
  bool finished = false;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->ctx.reset(EVP_MD_CTX_new());
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx.get(), EVP_sha256(), nullptr) != 1) {
    throw PlatformError("SHA-256: EVP_DigestInit_ex failed");
  }
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
Sha256::~Sha256() = default;

void Sha256::Update(ByteView data) {
  // Checked before the empty test, so even an empty Update after Final throws.
  if (impl_->finished) {
    throw PlatformError("SHA-256: Update after Final");
  }
  if (data.empty()) {
    return;
  }
  if (EVP_DigestUpdate(impl_->ctx.get(), data.data(), data.size()) != 1) {
    throw PlatformError("SHA-256: EVP_DigestUpdate failed");
  }
}

Sha256Digest Sha256::Final() {
  if (impl_->finished) {
    throw PlatformError("SHA-256: Final called twice");
  }
  // Set before the call that can fail: after a failed Final the context is not used again until
  // Reset.
  impl_->finished = true;
  Sha256Digest digest{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(impl_->ctx.get(), digest.data(), &len) != 1 || len != digest.size()) {
    throw PlatformError("SHA-256: EVP_DigestFinal_ex failed");
  }
  return digest;
}

void Sha256::Reset() {
  if (EVP_DigestInit_ex(impl_->ctx.get(), EVP_sha256(), nullptr) != 1) {
    throw PlatformError("SHA-256: EVP_DigestInit_ex failed");
  }
  // Cleared only once the context is initialised again, so a failed Reset after Final keeps Update
  // and Final refused.
  impl_->finished = false;
}

}  // namespace morvane::platform
