// SHA-256 through CNG. The algorithm provider is opened once per process and shared: CNG
// allows one algorithm handle to create hash objects on several threads at once, and opening
// it is the expensive step (a file check hashes thousands of files).
#include "platform/sha256.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/win32/cng_handle.h"

namespace morvane::platform {
namespace {

bool Succeeded(NTSTATUS status) { return status >= 0; }

[[noreturn]] void Fail(const char* what, NTSTATUS status) {
  throw PlatformError(std::string("SHA-256: ") + what + " failed",
                      static_cast<std::int64_t>(static_cast<ULONG>(status)));
}

class AlgorithmProvider {
 public:
  AlgorithmProvider()
      : algorithm_(win32::OpenAlgorithm(BCRYPT_SHA256_ALGORITHM, [](NTSTATUS st) {
          Fail("BCryptOpenAlgorithmProvider", st);
        })) {
    DWORD got = 0;
    const NTSTATUS st2 =
        BCryptGetProperty(algorithm_.Get(), BCRYPT_OBJECT_LENGTH,
                          reinterpret_cast<PUCHAR>(&objectLength_), sizeof(objectLength_), &got, 0);
    if (!Succeeded(st2)) {
      Fail("BCryptGetProperty(BCRYPT_OBJECT_LENGTH)", st2);
    }
  }

  BCRYPT_ALG_HANDLE Handle() const { return algorithm_.Get(); }
  DWORD ObjectLength() const { return objectLength_; }

 private:
  win32::CngAlgorithm algorithm_;
  DWORD objectLength_ = 0;
};

// A failed first open throws out of the static's initialiser, so the next caller tries again.
const AlgorithmProvider& Provider() {
  static const AlgorithmProvider provider;
  return provider;
}

}  // namespace

struct Sha256::Impl {
  // CNG keeps the hash state in memory we supply; it must outlive the hash handle.
  std::vector<UCHAR> object;
  win32::CngHash hash;  // declared after `object`, so released before it
  bool finished = false;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->object.resize(Provider().ObjectLength());
  Reset();
}

// A new hash object in the memory of the old one. A reusable hash (BCRYPT_HASH_REUSABLE_FLAG)
// starts over only after BCryptFinishHash, not part-way; creating the object again in the same
// memory allocates nothing.
void Sha256::Reset() {
  const AlgorithmProvider& provider = Provider();
  impl_->finished = true;  // until the new object stands
  const NTSTATUS st = impl_->hash.Receive([&](BCRYPT_HASH_HANDLE* handle) {
    return BCryptCreateHash(provider.Handle(), handle, impl_->object.data(),
                            static_cast<ULONG>(impl_->object.size()), nullptr, 0, 0);
  });
  if (!Succeeded(st)) {
    Fail("BCryptCreateHash", st);
  }
  impl_->finished = false;
}

Sha256::~Sha256() = default;

void Sha256::Update(ByteView data) {
  if (impl_->finished) {
    throw PlatformError("SHA-256: Update after Final");
  }
  // BCryptHashData takes a ULONG length: feed larger buffers in pieces.
  constexpr std::size_t kMaxPiece = std::numeric_limits<ULONG>::max() / 2;
  while (!data.empty()) {
    const std::size_t piece = std::min(data.size(), kMaxPiece);
    const NTSTATUS st = BCryptHashData(impl_->hash.Get(), const_cast<PUCHAR>(data.data()),
                                       static_cast<ULONG>(piece), 0);
    if (!Succeeded(st)) {
      Fail("BCryptHashData", st);
    }
    data = data.subspan(piece);
  }
}

Sha256Digest Sha256::Final() {
  if (impl_->finished) {
    throw PlatformError("SHA-256: Final called twice");
  }
  impl_->finished = true;
  Sha256Digest digest{};
  const NTSTATUS st =
      BCryptFinishHash(impl_->hash.Get(), digest.data(), static_cast<ULONG>(digest.size()), 0);
  if (!Succeeded(st)) {
    Fail("BCryptFinishHash", st);
  }
  return digest;
}

}  // namespace morvane::platform
