// The update run refuses a stale or rolled-back release: the remote manifest's serial against the
// installed one's, and its expiry against the run's clock, through a real run against the test
// server. A refusal writes nothing and leaves a client that the local check still accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "integrity/freshness.h"
#include "integrity/integrity_check.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"
#include "tests/updater/updater_test_support.h"
#include "tools/publish/publish.h"
#include "updater/freshness_check.h"
#include "updater/update_run.h"

namespace morvane::updater {
namespace {

using test::ReadFileText;
using test::TempDir;
using test::TestServer;
using test::WriteFileText;
using test_support::LogLines;
using test_support::ReleaseFile;
using test_support::Sha256Hex;
using test_support::SignatureOf;
using test_support::TestKey;
using test_support::WriteFiles;

constexpr integrity::UtcSeconds kNow = 1893456000;  // 2030-01-01T00:00:00Z, the run's clock
constexpr integrity::UtcSeconds kDay = 86400;

// The installed release and the one the server offers differ in one file.
const std::vector<ReleaseFile> kInstalled = {{"Morvane.exe", "game"}, {"data.zip", "data v1"}};
const std::vector<ReleaseFile> kOffered = {{"Morvane.exe", "game"}, {"data.zip", "data v2"}};

std::string ManifestWith(const std::vector<ReleaseFile>& files, std::string_view freshnessLines) {
  std::vector<publish::ManifestFile> listed;
  for (const ReleaseFile& f : files) {
    listed.push_back({f.path, static_cast<std::int64_t>(f.content.size()), Sha256Hex(f.content)});
  }
  std::string text = publish::ManifestText(listed);
  text.insert(text.find('\n') + 1, freshnessLines);
  return text;
}

std::string Lines(std::optional<std::int64_t> serial,
                  std::optional<integrity::UtcSeconds> expires) {
  std::string lines;
  if (serial) lines += "@serial " + std::to_string(*serial) + "\n";
  if (expires) lines += "@expires " + integrity::FormatUtcTime(*expires) + "\n";
  return lines;
}

// The paths a launcher built before the freshness lines reads from a manifest: a line after
// the magic is an entry only when its first bar is past the start and before its last bar.
std::vector<std::string> OldLauncherPaths(std::string_view text) {
  std::vector<std::string> paths;
  bool sawMagic = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t lf = std::min(text.find('\n', pos), text.size());
    const std::string_view line = text.substr(pos, lf - pos);
    pos = lf + 1;
    if (line.empty()) continue;
    const std::size_t first = line.find('|');
    if (sawMagic && first != std::string_view::npos && first > 0 && first < line.rfind('|')) {
      paths.emplace_back(line.substr(0, first));
    }
    sawMagic = true;
  }
  return paths;
}

enum class Stored { kNone, kSigned, kBadSignature };

struct Case {
  const char* name;
  Stored stored;
  std::string storedLines;  // the installed manifest's freshness lines
  std::string remoteLines;  // the offered manifest's
  const char* message;
  bool damaged = false;           // a listed file of the installed release was changed by hand
  const char* logLine = nullptr;  // the refusal's own log line, where the row checks it
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FreshnessRun : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    options_.sleep = [](std::chrono::milliseconds) {};
    options_.publicKey = TestKey().publicKeySpki;
    options_.utcNow = [] { return kNow; };
  }

  TestServer server_;
  TempDir data_;
  std::filesystem::path client_ = data_ / "client";
  RunOptions options_;
};

TEST_P(FreshnessRun, AgainstTheInstalledRelease) {
  const Case& c = GetParam();
  const bool accepted = std::string_view(c.message) == "Updated.";

  WriteFiles(client_, kInstalled);
  const std::string storedManifest = ManifestWith(kInstalled, c.storedLines);
  if (c.stored != Stored::kNone) {
    WriteFileText(data_ / "manifest.bin", storedManifest);
    WriteFileText(data_ / "manifest.sig", c.stored == Stored::kSigned
                                              ? SignatureOf(storedManifest)
                                              : SignatureOf(storedManifest + "\n"));
  }
  if (c.damaged) {
    WriteFileText(client_ / "Morvane.exe", "patched by hand");
  }
  const std::string remote = ManifestWith(kOffered, c.remoteLines);
  server_.Serve("/srv/manifest.bin", remote);
  server_.Serve("/srv/manifest.sig", SignatureOf(remote));
  for (const ReleaseFile& f : kOffered) server_.Serve("/srv/" + f.path, f.content);

  std::vector<FreshnessSeen> seen;
  options_.onFreshness = [&seen](const FreshnessSeen& s) { seen.push_back(s); };
  const Result result = updater::Run(server_.Url("/srv/"), data_.Path(), client_, {}, options_);

  EXPECT_EQ(result.Message, c.message);
  EXPECT_EQ(result.Ok, accepted);
  EXPECT_EQ(result.Updated, accepted);
  ASSERT_EQ(seen.size(), 1u) << "told once the signature is proven";
  const auto log = LogLines(data_.Path());
  if (accepted) {
    EXPECT_EQ(ReadFileText(client_ / "data.zip"), "data v2");
    EXPECT_EQ(ReadFileText(client_ / "Morvane.exe"), "game");
    EXPECT_EQ(ReadFileText(data_ / "manifest.bin"), remote);
  } else {
    // Nothing written: no file asked for, the installed release and its copies untouched.
    EXPECT_EQ(server_.RequestCount("/srv/data.zip"), 0);
    EXPECT_EQ(server_.RequestCount("/srv/Morvane.exe"), 0);
    EXPECT_EQ(ReadFileText(client_ / "data.zip"), "data v1");
    // The run's own line, before the result line.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 2].rfind("manifiesto remoto ", 0), 0u) << log[log.size() - 2];
    if (c.logLine != nullptr) {
      EXPECT_EQ(log[log.size() - 2], c.logLine);
    }
    if (c.stored == Stored::kNone) {
      EXPECT_FALSE(std::filesystem::exists(data_ / "manifest.bin"));
    } else {
      // The caller goes on with the installed files, and the check accepts them: it never
      // looks at expiry.
      EXPECT_EQ(ReadFileText(data_ / "manifest.bin"), storedManifest);
      const integrity::IntegrityResult check = integrity::CheckIntegrity(
          client_, data_ / "manifest.bin", data_ / "manifest.sig", TestKey().publicKeySpki);
      EXPECT_TRUE(check.success) << check.message;
    }
  }
  EXPECT_EQ(log.back(), std::string("resultado: Ok=") + (accepted ? "True" : "False") +
                            " Updated=" + (accepted ? "True" : "False") + " :: " + c.message);

  // The old launcher's view of the same manifest: every freshness line is skipped, so it reads
  // exactly the files a new launcher reads, and a run of it would install them.
  EXPECT_EQ(OldLauncherPaths(remote), (std::vector<std::string>{"Morvane.exe", "data.zip"}));
}

constexpr const char* kOlder = "Remote manifest is older than the installed one. Update ignored.";

INSTANTIATE_TEST_SUITE_P(
    Cases, FreshnessRun,
    ::testing::Values(
        // Old manifests on both sides keep working.
        Case{"NeitherHasLines", Stored::kSigned, "", "", "Updated."},
        Case{"FirstInstall", Stored::kNone, "", Lines(7, kNow + 30 * kDay), "Updated."},
        Case{"InstalledWithoutSerial", Stored::kSigned, "", Lines(7, std::nullopt), "Updated."},
        Case{"NewerSerial", Stored::kSigned, Lines(6, std::nullopt), Lines(7, std::nullopt),
             "Updated."},
        // The same release again is the repair.
        Case{"EqualSerialRepairs", Stored::kSigned, Lines(7, std::nullopt), Lines(7, std::nullopt),
             "Updated.", true},
        Case{"RollbackSevenToSix", Stored::kSigned, Lines(7, std::nullopt), Lines(6, std::nullopt),
             kOlder, false,
             "manifiesto remoto anterior al instalado (serie remota 6, instalada 7), ignorado"},
        Case{"NoSerialAfterOneWith", Stored::kSigned, Lines(7, std::nullopt), "", kOlder, false,
             "manifiesto remoto anterior al instalado (serie remota ninguna, instalada 7), "
             "ignorado"},
        Case{"RollbackPastTheLargest", Stored::kSigned, Lines(9223372036854775807, std::nullopt),
             Lines(9223372036854775806, std::nullopt), kOlder},
        // An installed copy whose signature does not verify says nothing about what is there.
        Case{"UnprovenInstalledSerial", Stored::kBadSignature, Lines(7, std::nullopt),
             Lines(6, std::nullopt), "Updated."},
        Case{"ExpiredYesterday", Stored::kSigned, Lines(6, std::nullopt), Lines(7, kNow - kDay),
             "Remote manifest expired on 2029-12-31. Update ignored.", false,
             "manifiesto remoto caducado el 2029-12-31T00:00:00Z, ignorado"},
        Case{"ExpiresThisSecond", Stored::kNone, "", Lines(7, kNow),
             "Remote manifest expired on 2030-01-01. Update ignored."},
        Case{"ExpiresNextSecond", Stored::kNone, "", Lines(7, kNow + 1), "Updated."},
        Case{"ExpiredWithoutSerial", Stored::kNone, "", Lines(std::nullopt, kNow - 1),
             "Remote manifest expired on 2029-12-31. Update ignored."},
        // The installed copy's own expiry never matters.
        Case{"InstalledCopyExpired", Stored::kSigned, Lines(6, kNow - 365 * kDay),
             Lines(7, kNow + kDay), "Updated."},
        // Both wrong: the rollback is named.
        Case{"RollbackAndExpired", Stored::kSigned, Lines(7, std::nullopt), Lines(6, kNow - kDay),
             kOlder},
        Case{"MalformedSerial", Stored::kNone, "", "@serial seven\n",
             "Remote manifest with invalid format.", false,
             "manifiesto remoto con una linea @serial o @expires invalida, ignorado"},
        Case{"MalformedExpiry", Stored::kSigned, Lines(6, std::nullopt),
             "@serial 7\n@expires 2030-02-30T00:00:00Z\n", "Remote manifest with invalid format."}),
    [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

TEST(FreshnessRunSeen, TheRunTellsWhatItSawOnceTheSignatureIsProven) {
  TestServer server;
  TempDir data;
  WriteFiles(data / "client", kInstalled);
  const std::string stored = ManifestWith(kInstalled, Lines(6, std::nullopt));
  WriteFileText(data / "manifest.bin", stored);
  WriteFileText(data / "manifest.sig", SignatureOf(stored));
  const std::string remote = ManifestWith(kInstalled, Lines(7, kNow + kDay));
  server.Serve("/srv/manifest.bin", remote);
  server.Serve("/srv/manifest.sig", SignatureOf(remote));

  RunOptions options;
  options.publicKey = TestKey().publicKeySpki;
  options.utcNow = [] { return kNow; };
  std::vector<FreshnessSeen> seen;
  options.onFreshness = [&seen](const FreshnessSeen& s) { seen.push_back(s); };
  EXPECT_EQ(updater::Run(server.Url("/srv/"), data.Path(), data / "client", {}, options).Message,
            "Up to date.");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].remote.serial, 7);
  EXPECT_EQ(seen[0].remote.expires, kNow + kDay);
  EXPECT_EQ(seen[0].installedSerial, 6);
  EXPECT_EQ(InstalledSerial(data.Path(), TestKey().publicKeySpki), 7)
      << "the accepted manifest is the installed one";

  // A signature that does not verify: nothing is judged, nothing told.
  server.Serve("/srv/manifest.sig", SignatureOf(remote + "x"));
  EXPECT_EQ(updater::Run(server.Url("/srv/"), data.Path(), data / "client", {}, options).Message,
            "Remote manifest without a valid signature. Update ignored.");
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace morvane::updater
