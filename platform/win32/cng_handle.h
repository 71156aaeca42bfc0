// Owners of the CNG handles the hashing, signing and verifying back ends hold: an algorithm
// provider, a key and a hash object, each released when its owner goes away, so no early return
// or exception leaks one.
#pragma once

// bcrypt.h needs the types of windows.h.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <utility>

namespace morvane::platform::win32 {

namespace cng_release {
inline void CloseAlgorithm(BCRYPT_ALG_HANDLE handle) { BCryptCloseAlgorithmProvider(handle, 0); }
inline void DestroyKey(BCRYPT_KEY_HANDLE handle) { BCryptDestroyKey(handle); }
inline void DestroyHash(BCRYPT_HASH_HANDLE handle) { BCryptDestroyHash(handle); }
}  // namespace cng_release

template <typename Handle, void (*Release)(Handle)>
class CngHandle {
 public:
  CngHandle() = default;
  ~CngHandle() { Reset(); }
  CngHandle(CngHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  CngHandle& operator=(CngHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  CngHandle(const CngHandle&) = delete;
  CngHandle& operator=(const CngHandle&) = delete;

  Handle Get() const noexcept { return handle_; }

  // Runs a CNG call that writes a new handle and keeps that handle only when the call succeeds:
  // whatever a failed call leaves in its output is never released.
  template <typename Call>
  NTSTATUS Receive(Call&& call) {
    Reset();
    Handle received = nullptr;
    const NTSTATUS status = std::forward<Call>(call)(&received);
    if (status >= 0) {
      handle_ = received;
    }
    return status;
  }

  void Reset() noexcept {
    if (handle_ != nullptr) {
      Release(handle_);
    }
    handle_ = nullptr;
  }

 private:
  Handle handle_ = nullptr;
};

using CngAlgorithm = CngHandle<BCRYPT_ALG_HANDLE, &cng_release::CloseAlgorithm>;
using CngKey = CngHandle<BCRYPT_KEY_HANDLE, &cng_release::DestroyKey>;
using CngHash = CngHandle<BCRYPT_HASH_HANDLE, &cng_release::DestroyHash>;

// Opens the provider of `algorithm` (a BCRYPT_..._ALGORITHM name). When it cannot, `fail` is
// told the status and throws the caller's own error.
template <typename Fail>
CngAlgorithm OpenAlgorithm(LPCWSTR algorithm, Fail&& fail) {
  CngAlgorithm out;
  const NTSTATUS status = out.Receive([algorithm](BCRYPT_ALG_HANDLE* handle) {
    return BCryptOpenAlgorithmProvider(handle, algorithm, nullptr, 0);
  });
  if (status < 0) {
    std::forward<Fail>(fail)(status);
  }
  return out;
}

}  // namespace morvane::platform::win32
