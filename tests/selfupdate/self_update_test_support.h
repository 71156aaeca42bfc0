// What the self-update tests share: a fake launcher executable in a temporary folder, signed
// releases served by the in-process test server, and options that record the log lines, the
// pauses and the process start instead of acting on them.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ecdsa.h"
#include "platform/sha256.h"
#include "selfupdate/self_update.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"
#include "tools/publish/publish.h"

namespace morvane::selfupdate::test_support {

// One key pair per test program: every signed release of the tests is made with it.
inline const platform::EcdsaKeyPair& TestKey() {
  static const platform::EcdsaKeyPair key = platform::EcdsaP256GenerateKey();
  return key;
}

inline std::string Sha256Hex(std::string_view bytes) {
  return platform::ToHex(platform::Sha256Of(platform::AsBytes(bytes)));
}

// The release manifest that describes `body` truthfully as `version`.
inline std::string ManifestFor(std::string_view version, std::string_view body) {
  return publish::LauncherManifestText(version, static_cast<std::int64_t>(body.size()),
                                       Sha256Hex(body));
}

inline std::string SignatureOf(std::string_view data) {
  return publish::SignatureText(TestKey().privateKeyPkcs8, platform::AsBytes(data));
}

// The files of one release folder as a server answers them.
struct Release {
  std::string manifest;
  std::string signature;  // empty: the signature of `manifest`
  std::string executable;
  std::vector<test::Behavior> manifestBehaviour;
  std::vector<test::Behavior> signatureBehaviour;
  std::vector<test::Behavior> executableBehaviour;
};

struct StartedProcess {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::filesystem::path workingDir;
};

class SelfUpdateFixture {
 public:
  static constexpr std::string_view kOldBytes = "the launcher that runs now";

  SelfUpdateFixture() {
    test::WriteFileText(exe, kOldBytes);
    options.executablePath = exe;
    options.currentVersion = startup::Version(2, 1, 2, 0);
    options.publicKey = TestKey().publicKeySpki;
    options.startProcess = [this](const std::filesystem::path& program,
                                  const std::vector<std::string>& args,
                                  const std::filesystem::path& workingDir) {
      std::lock_guard<std::mutex> hold(lock_);
      started.push_back({program, args, workingDir});
    };
    options.sleep = [this](std::chrono::milliseconds pause) {
      std::lock_guard<std::mutex> hold(lock_);
      pauses.push_back(pause);
    };
    options.log = [this](std::string_view line) {
      std::lock_guard<std::mutex> hold(lock_);
      log.emplace_back(line);
    };
  }

  // Serves `release` in the release folder below `base` (a path such as "/a/").
  static void Serve(test::TestServer& server, std::string_view base, const Release& release) {
    const std::string folder = std::string(base) + "launcher/";
    server.Serve(folder + "launcher.bin", release.manifest, release.manifestBehaviour);
    server.Serve(folder + "launcher.sig",
                 release.signature.empty() ? SignatureOf(release.manifest) : release.signature,
                 release.signatureBehaviour);
    server.Serve(folder + "MorvaneLauncher.exe", release.executable, release.executableBehaviour);
  }

  // A correct release of `body` as `version`.
  static Release GoodRelease(std::string_view version, std::string body) {
    Release release;
    release.manifest = ManifestFor(version, body);
    release.executable = std::move(body);
    return release;
  }

  bool Update(const std::vector<std::string>& baseUrls) {
    return TryUpdate(baseUrls, RecordProgress(), options);
  }

  updater::ProgressCallback RecordProgress() {
    return [this](const std::string& text, double fraction) {
      std::lock_guard<std::mutex> hold(lock_);
      progress.emplace_back(text, fraction);
    };
  }

  std::filesystem::path Beside(std::string_view suffix) const {
    std::filesystem::path p = exe;
    p += std::string(suffix);
    return p;
  }

  test::TempDir dir;
  const std::filesystem::path exe = dir / "MorvaneLauncher.exe";
  Options options;
  std::vector<StartedProcess> started;
  std::vector<std::chrono::milliseconds> pauses;
  std::vector<std::string> log;
  std::vector<std::pair<std::string, double>> progress;

 private:
  std::mutex lock_;
};

}  // namespace morvane::selfupdate::test_support
