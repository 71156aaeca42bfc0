// The parts of the file service that are the same on both systems.
#include "platform/file.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace morvane::platform {

// Moving and ending are the same on both systems; Release() is each back end's own.
File::~File() { Release(); }

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = std::exchange(other.handle_, kNoHandle);
    path_ = std::move(other.path_);
  }
  return *this;
}

Bytes ReadAllBytes(const std::filesystem::path& path) {
  File file = File::OpenRead(path, FileShare::Read);
  Bytes out;
  out.reserve(static_cast<std::size_t>(std::max<std::int64_t>(file.Size(), 0)));
  std::uint8_t buffer[65536];
  for (;;) {
    const std::size_t n = file.Read(buffer);
    if (n == 0) {
      break;
    }
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

}  // namespace morvane::platform
