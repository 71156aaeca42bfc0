// What the download and update-run tests share: the update log read back as lines, a sleeper
// that records pauses instead of waiting, and signed client releases made with the publishing
// library and a key pair of this test program.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "integrity/manifest.h"
#include "platform/bytes.h"
#include "platform/ecdsa.h"
#include "platform/sha256.h"
#include "tests/support/test_support.h"
#include "tools/publish/publish.h"
#include "updater/download.h"

namespace morvane::updater::test_support {

// The lines of "updater.log" in `folder` without their time stamps, or none when it is missing.
inline std::vector<std::string> LogLines(const std::filesystem::path& folder) {
  std::vector<std::string> lines;
  std::error_code ec;
  const auto path = folder / "updater.log";
  if (!std::filesystem::exists(path, ec)) {
    return lines;
  }
  const std::string text = test::ReadFileText(path);
  constexpr std::size_t kStampWidth = 21;  // "yyyy-MM-dd HH:mm:ss" and two spaces
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      end = text.size();
    }
    const std::string entry = text.substr(start, end - start);
    lines.push_back(entry.size() >= kStampWidth ? entry.substr(kStampWidth) : entry);
    start = end + 2;
  }
  return lines;
}

// Records every pause; `onPause` may act at that moment (an antivirus taking a file away).
class RecordingSleeper {
 public:
  platform::Sleeper AsSleeper() {
    return [this](std::chrono::milliseconds ms) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        pauses_.push_back(ms.count());
      }
      if (onPause) {
        onPause(ms);
      }
    };
  }
  std::vector<std::int64_t> Pauses() const {
    std::lock_guard<std::mutex> hold(lock_);
    return pauses_;
  }
  std::function<void(std::chrono::milliseconds)> onPause;

 private:
  mutable std::mutex lock_;
  std::vector<std::int64_t> pauses_;
};

// The key pair that signs this program's releases.
inline const platform::EcdsaKeyPair& TestKey() {
  static const platform::EcdsaKeyPair key = platform::EcdsaP256GenerateKey();
  return key;
}

struct ReleaseFile {
  std::string path;  // manifest path
  std::string content;
};

inline std::string Sha256Hex(std::string_view content) {
  return platform::ToHex(platform::Sha256Of(platform::AsBytes(content)));
}

// The manifest text of `files`, as the publishing tool writes it.
inline std::string ManifestOf(const std::vector<ReleaseFile>& files) {
  std::vector<publish::ManifestFile> listed;
  for (const ReleaseFile& f : files) {
    listed.push_back({f.path, static_cast<std::int64_t>(f.content.size()), Sha256Hex(f.content)});
  }
  return publish::ManifestText(listed);
}

inline std::string SignatureOf(std::string_view manifest,
                               const platform::EcdsaKeyPair& key = TestKey()) {
  return publish::SignatureText(key.privateKeyPkcs8, platform::AsBytes(manifest));
}

// Writes each file below `folder` at its manifest path.
inline void WriteFiles(const std::filesystem::path& folder, const std::vector<ReleaseFile>& files) {
  for (const ReleaseFile& f : files) {
    const auto path = integrity::ClientFilePath(folder, f.path);
    std::filesystem::create_directories(path.parent_path());
    test::WriteFileText(path, f.content);
  }
}

}  // namespace morvane::updater::test_support
