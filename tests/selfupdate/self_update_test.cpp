// The self-update against the in-process test server, on a fake launcher executable in a
// temporary folder: which answers replace it, which leave it alone, what the loop over base
// URLs does next, what is logged, and what the folder holds afterwards.
#include "selfupdate/self_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/http.h"
#include "tests/selfupdate/self_update_test_support.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"
#include "updater/http_status_error.h"

namespace morvane::selfupdate {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Behavior;
using test::TestServer;
using test_support::Release;

// Runs the updater against in-process servers and a fake executable in a temporary folder, then
// checks the files, log lines, progress reports and recorded process starts. A run fetches the
// manifest and signature, decides on the version, downloads to ".new", checks the hash, moves the
// executable to ".old", moves ".new" into its place and starts it. The tests break one of these
// steps and check what stays on disk and whether the next base URL is asked. The log, the starts
// and the files carry over between rounds inside one test, so looping tests reset what they check.
class SelfUpdate : public ::testing::Test, public test_support::SelfUpdateFixture {
 protected:
  std::string ExeBytes() const { return test::ReadFileText(exe); }
  // TryFrom takes the release folder itself, while Update takes the base URL and derives the
  // folder from it.
  std::string Folder(std::string_view base) const { return server.Url(base) + "launcher/"; }
  // Adds up the requests for the three release files, so 0 means that nothing was asked of this
  // base.
  int Requests(std::string_view base) const {
    const std::string folder = std::string(base) + "launcher/";
    return server.RequestCount(folder + "launcher.bin") +
           server.RequestCount(folder + "launcher.sig") +
           server.RequestCount(folder + "MorvaneLauncher.exe");
  }

  TestServer server;
};

// --- a release that is newer ---------------------------------------------------------------

TEST_F(SelfUpdate, ANewerReleaseIsSwappedInAndStarted) {
  const std::string body = test::MakeBody(700 * 1024);  // several body chunks
  Serve(server, "/a/", GoodRelease("2.1.3", body));

  EXPECT_TRUE(Update({server.Url("/a/")}));

  // Compared inside EXPECT_TRUE so that a failure does not print 700 KiB.
  EXPECT_TRUE(ExeBytes() == body);
  // The previous executable is still there after the swap; removing it is left to CleanupOld.
  EXPECT_EQ(test::ReadFileText(Beside(".old")), kOldBytes);
  EXPECT_FALSE(fs::exists(Beside(".new")));

  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, exe);
  EXPECT_EQ(started[0].args, std::vector<std::string>{"--self-updated"});
  EXPECT_EQ(started[0].workingDir, dir.Path());

  EXPECT_EQ(log, (std::vector<std::string>{"launcher: 2.1.2.0 -> 2.1.3",
                                           "launcher: actualizado a 2.1.3, relanzando"}));

  // At least a report at 0.0 and one at 1.0 are needed; between them the fraction may repeat but
  // must not fall.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), std::make_pair(std::string("Updating launcher to v2.1.3..."), 0.0));
  double last = 0.0;
  for (const auto& [text, fraction] : progress) {
    EXPECT_EQ(text, "Updating launcher to v2.1.3...");
    EXPECT_GE(fraction, last);
    last = fraction;
  }
  EXPECT_EQ(last, 1.0);

  // Every request is a plain GET that names the launcher.
  for (const char* file : {"launcher.bin", "launcher.sig", "MorvaneLauncher.exe"}) {
    const auto requests = server.Requests(std::string("/a/launcher/") + file);
    ASSERT_EQ(requests.size(), 1u) << file;
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].Header("User-Agent"), "MorvaneLauncher");
    // The download asks for the whole file and does not try to resume.
    EXPECT_FALSE(requests[0].Header("Range"));
  }
}

TEST_F(SelfUpdate, TheReleaseFolderIsTheBaseUrlWithoutTrailingSlashesPlusLauncher) {
  // "/cdn", "/cdn/" and "/cdn///" must all lead to "/cdn/launcher/launcher.bin".
  for (const char* suffix : {"", "/", "///"}) {
    TestServer own;
    Serve(own, "/cdn/", GoodRelease("2.1.3", "new"));
    // The round before left the new bytes in place. Its ".old" is not removed here, so the next
    // swap also has to cope with an existing one.
    test::WriteFileText(exe, kOldBytes);
    EXPECT_TRUE(Update({own.Url("/cdn") + suffix})) << suffix;
    EXPECT_EQ(own.RequestCount("/cdn/launcher/launcher.bin"), 1) << suffix;
  }
}

TEST_F(SelfUpdate, ARelativeExecutablePathIsStartedByItsFullPath) {
  // The new process starts in the executable's folder, where a relative path means another file.
  const fs::path relative = fs::relative(exe);
  // std::filesystem::relative gives an empty path when the two paths have no common root, as with
  // two Windows drives.
  if (relative.empty()) {
    GTEST_SKIP() << "the current folder is on another drive than " << exe;
  }
  ASSERT_TRUE(relative.is_relative());
  options.executablePath = relative;
  Serve(server, "/", GoodRelease("2.1.3", "new"));

  ASSERT_TRUE(Update({server.Url("/")}));
  ASSERT_EQ(started.size(), 1u);
  // Computed from the relative path and not compared with exe: absolute() may keep the ".." parts,
  // so the two can be spelled differently and still name one file.
  EXPECT_EQ(started[0].program, fs::absolute(options.executablePath));
  EXPECT_EQ(started[0].workingDir, fs::absolute(options.executablePath).parent_path());
  EXPECT_EQ(ExeBytes(), "new");
}

TEST_F(SelfUpdate, TheNewExecutableKeepsTheRunPermissionOfTheOldOne) {
  if constexpr (test::kWindows) {
    GTEST_SKIP() << "Windows files carry no run permission";
  }
  using P = fs::perms;
  // In octal, the rows are 0750 staying 0750, 0644 becoming 0755 and 0600 becoming 0700. A class
  // of users without the read bit gains nothing.
  struct Row {
    P old;
    P replaced;  // the old bits, and the run bit wherever the read bit is set
  } rows[] = {
      {P::owner_all | P::group_read | P::group_exec, P::owner_all | P::group_read | P::group_exec},
      {P::owner_read | P::owner_write | P::group_read | P::others_read,
       P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec},
      {P::owner_read | P::owner_write, P::owner_all},
  };
  for (const Row& row : rows) {
    test::WriteFileText(exe, kOldBytes);
    // Replace sets exactly these bits, whatever the umask gave the file when it was written.
    fs::permissions(exe, row.old, fs::perm_options::replace);
    Serve(server, "/a/", GoodRelease("2.1.3", "new program"));
    ASSERT_TRUE(Update({server.Url("/a/")}));
    EXPECT_EQ(fs::status(exe).permissions(), row.replaced);
  }
}

// --- versions ----------------------------------------------------------------------------------

TEST_F(SelfUpdate, OnlyAStrictlyNewerVersionReplacesAndAnotherSettlesTheLoop) {
  struct Case {
    const char* version;
    bool replaces;
  };
  const Case cases[] = {
      {"2.1.2.0", false},  // the same
      {"2.1.2", false},    // a missing component is lower than 0
      {"2.1", false},     {"2.1.1.99", false}, {"1.9.9.9", false}, {"2.1.2.1", true},
      {"2.1.3", true},    {"2.2", true},       {"10.0", true},
  };
  for (const Case& c : cases) {
    TestServer first;
    TestServer second;
    Serve(first, "/", GoodRelease(c.version, "new program"));
    // 9.9 is above the installed version, so a loop that wrongly went on would replace the
    // executable.
    Serve(second, "/", GoodRelease("9.9", "newest program"));
    test::WriteFileText(exe, kOldBytes);
    // Starts and log lines pile up in the fixture, and the checks below count those of this round.
    started.clear();
    log.clear();

    EXPECT_EQ(Update({first.Url("/"), second.Url("/")}), c.replaces) << c.version;
    EXPECT_EQ(ExeBytes(), c.replaces ? "new program" : kOldBytes) << c.version;
    EXPECT_EQ(started.size(), c.replaces ? 1u : 0u) << c.version;
    // Either way the question is settled by the first base URL.
    EXPECT_EQ(second.RequestCount("/launcher/launcher.bin"), 0) << c.version;
    // A version that is not newer ends the run quietly after the manifest: no log line, no
    // download and no ".new".
    if (!c.replaces) {
      EXPECT_TRUE(log.empty()) << c.version;
      EXPECT_EQ(first.RequestCount("/launcher/MorvaneLauncher.exe"), 0) << c.version;
      EXPECT_FALSE(fs::exists(Beside(".new"))) << c.version;
    }
  }
}

// --- a first base URL that gives nothing usable
// ---------------------------------------------------

TEST_F(SelfUpdate, AFailedFirstBaseUrlIsLoggedAndTheSecondIsInstalled) {
  const std::string body = "the new launcher";
  const std::string good = test_support::ManifestFor("2.1.3", body);
  const std::string bomManifest = "\xEF\xBB\xBF" + good;
  // Declares 17 bytes and their hash while 16 are sent. A short body has no message of its own and
  // is reported as a hash mismatch.
  const std::string declaredLarger = test_support::ManifestFor("2.1.3", body + "!");
  // 64 times 'x' has the right length, so it passes the parser and fails only against the hash of
  // the download.
  const std::string badHash = publish::LauncherManifestText(
      "2.1.3", static_cast<std::int64_t>(body.size()), std::string(64, 'x'));
  // One byte over the 4096 accepted for a manifest: the text, a line end and the filler add up to
  // 4097.
  const std::string tooLarge = good + "\n" + std::string(4097 - good.size() - 1, '#');
  ASSERT_EQ(tooLarge.size(), 4097u);

  struct Case {
    const char* name;
    Release release;
    std::string log;  // after "launcher: <base URL>" when it starts with " fallo"
  };
  // The last three braces of a release are the server's behaviour for the manifest, the signature
  // and the executable, in that order.
  std::vector<Case> cases;
  // A well-formed signature made with the right key, but over a text one space longer than the
  // manifest served.
  cases.push_back({"signature of other bytes",
                   {good, test_support::SignatureOf(good + " "), body, {}, {}, {}},
                   "launcher: firma INVALIDA, ignorado"});
  // A byte-order mark spoils the manifest, although the same mark is tolerated in front of the
  // signature.
  cases.push_back({"byte-order mark",
                   {bomManifest, "", body, {}, {}, {}},
                   "launcher: manifiesto con formato invalido"});
  cases.push_back({"manifest missing",
                   {good, "", body, {Behavior::Status(404)}, {}, {}},
                   " fallo (HttpError: GET <folder>launcher.bin: HTTP status 404)"});
  cases.push_back({"signature missing",
                   {good, "", body, {}, {Behavior::Status(500)}, {}},
                   " fallo (HttpError: GET <folder>launcher.sig: HTTP status 500)"});
  cases.push_back({"manifest of 4097 bytes",
                   {tooLarge, "", body, {}, {}, {}},
                   " fallo (IoError: response too large)"});
  cases.push_back(
      {"signature of 4097 bytes",
       {good, test_support::SignatureOf(good) + std::string(4097, ' '), body, {}, {}, {}},
       " fallo (IoError: response too large)"});
  cases.push_back({"signature not Base64",
                   {good, "not base64!", body, {}, {}, {}},
                   " fallo (FormatError: launcher.sig is not valid Base64)"});
  cases.push_back({"executable missing",
                   {good, "", body, {}, {}, {Behavior::Status(404)}},
                   " fallo (HttpError: GET <folder>MorvaneLauncher.exe: HTTP status 404)"});
  cases.push_back({"hash that is not hexadecimal",
                   {badHash, "", body, {}, {}, {}},
                   " fallo (IoError: launcher download hash mismatch)"});
  cases.push_back({"body shorter than declared",
                   {declaredLarger, "", body, {}, {}, {}},
                   " fallo (IoError: launcher download hash mismatch)"});

  for (const Case& c : cases) {
    TestServer first;
    TestServer second;
    Serve(first, "/", c.release);
    Serve(second, "/", GoodRelease("2.1.4", "from the second server"));
    test::WriteFileText(exe, kOldBytes);
    // Removed so that the ".old" checked below must come from this round.
    fs::remove(Beside(".old"));
    log.clear();
    started.clear();

    EXPECT_TRUE(Update({first.Url("/"), second.Url("/")})) << c.name;
    EXPECT_EQ(ExeBytes(), "from the second server") << c.name;
    // Had the failed first attempt swapped anything in, ".old" would hold something other than the
    // original bytes.
    EXPECT_EQ(test::ReadFileText(Beside(".old")), kOldBytes) << c.name;
    EXPECT_EQ(started.size(), 1u) << c.name;
    ASSERT_FALSE(log.empty()) << c.name;
    std::string expected = c.log;
    // The server's address is known only at run time, so these rows hold just the end of the line.
    // " fallo (HttpError: GET <folder>launcher.bin: ..." gets "launcher: " and the base URL in
    // front, and the 8 characters of "<folder>" give way to the release folder's URL.
    if (expected.starts_with(" fallo")) {
      const std::string folder = first.Url("/") + "launcher/";
      if (const auto at = expected.find("<folder>"); at != std::string::npos) {
        expected.replace(at, 8, folder);
      }
      expected = "launcher: " + first.Url("/") + expected;
    }
    // Searched for and not taken from a fixed position: a failure during the download comes after
    // the line that announces the version step, an earlier failure does not.
    EXPECT_TRUE(std::find(log.begin(), log.end(), expected) != log.end())
        << c.name << ": expected \"" << expected << "\" in the log, first line \"" << log[0]
        << "\"";
    EXPECT_EQ(log.back(), "launcher: actualizado a 2.1.4, relanzando") << c.name;
  }
}

TEST_F(SelfUpdate, ABaseUrlThatCannotBeReachedIsLoggedAsANetworkError) {
  Serve(server, "/b/", GoodRelease("2.1.3", "new"));
  const std::string unreachable = "http://127.0.0.1:1/";
  EXPECT_TRUE(Update({unreachable, server.Url("/b/")}));
  // The failure of the first URL, the version step of the second and the restart.
  ASSERT_EQ(log.size(), 3u);
  // Only the two ends are compared, because the text between them comes from the network layer and
  // may differ between systems.
  EXPECT_TRUE(log[0].starts_with("launcher: http://127.0.0.1:1/ fallo (NetworkError: ")) << log[0];
  EXPECT_TRUE(log[0].ends_with(")")) << log[0];
}

TEST_F(SelfUpdate, ABaseUrlThatIsOnlySlashesAsksForLauncherAndFails) {
  // Without its slashes nothing of the base URL is left, neither scheme nor host, so no server can
  // be reached. The kind of error is left open.
  EXPECT_FALSE(Update({"///"}));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("launcher: /// fallo (")) << log[0];
}

// The two delays add up to 2400 ms against a limit of 2000 ms, while either one alone would fit.
// Separate limits for the two files would let this release through.
TEST_F(SelfUpdate, ManifestAndSignatureShareOneDeadline) {
  options.manifestDeadline = 2000ms;
  Release release = GoodRelease("2.1.3", "new");
  release.manifestBehaviour = {Behavior::DelayHeaders(1200ms)};
  release.signatureBehaviour = {Behavior::DelayHeaders(1200ms)};
  Serve(server, "/", release);

  // Each answer alone is within the limit, both together are not.
  EXPECT_FALSE(Update({server.Url("/")}));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("launcher: " + server.Url("/") + " fallo (NetworkError: "))
      << log[0];
  EXPECT_EQ(ExeBytes(), kOldBytes);

  // With just the manifest delayed, 1200 ms fits the same limit, which shows that the delay as
  // such was not the cause. The limit also starts afresh with a new run.
  Release quick = GoodRelease("2.1.3", "new");
  quick.manifestBehaviour = {Behavior::DelayHeaders(1200ms)};
  Serve(server, "/", quick);
  log.clear();
  EXPECT_TRUE(Update({server.Url("/")}));
}

TEST_F(SelfUpdate, AManifestAndASignatureOfExactly4096BytesAreAccepted) {
  const std::string body = "new";
  const std::string good = test_support::ManifestFor("2.1.3", body);
  // A fourth line fills the manifest up; white space around the Base64 text fills the
  // signature up.
  const std::string manifest = good + std::string(4096 - good.size(), '#');
  // Signed after the filling, because the signature covers the whole manifest, including the
  // fourth line that the parser ignores.
  std::string signature = test_support::SignatureOf(manifest);
  // Two bytes of CR LF, the Base64 text and the spaces make exactly 4096. The size on the right is
  // still that of the bare signature, since the assignment happens last.
  signature = "\r\n" + signature + std::string(4096 - signature.size() - 2, ' ');
  ASSERT_EQ(manifest.size(), 4096u);
  ASSERT_EQ(signature.size(), 4096u);
  Serve(server, "/", {manifest, signature, body, {}, {}, {}});

  EXPECT_TRUE(Update({server.Url("/")}));
  EXPECT_EQ(ExeBytes(), body);
}

// launcher.sig is read like every other signature file: a text editor's byte-order mark and
// line end around the Base64 text change nothing.
TEST_F(SelfUpdate, ASignatureBehindAByteOrderMarkIsAccepted) {
  const std::string body = "new";
  const std::string manifest = test_support::ManifestFor("2.1.3", body);
  // EF BB BF is the UTF-8 byte-order mark. The signature is made over the manifest alone, so the
  // added bytes are not part of what is verified.
  const std::string signature = "\xEF\xBB\xBF" + test_support::SignatureOf(manifest) + "\r\n";
  Serve(server, "/", {manifest, signature, body, {}, {}, {}});

  EXPECT_TRUE(Update({server.Url("/")}));
  EXPECT_EQ(ExeBytes(), body);
}

// --- the download ----------------------------------------------------------------------------

TEST_F(SelfUpdate, ABodyLongerThanDeclaredStopsAndLeavesThePartialNewFile) {
  const std::string declared = test::MakeBody(600 * 1024, 7);
  // The first 600 KiB match the manifest and 2 MiB more follow, so the excess is noticed while the
  // body is still arriving and not by the hash.
  const std::string sent = declared + test::MakeBody(2 * 1024 * 1024, 8);
  Release release;
  release.manifest = test_support::ManifestFor("2.1.3", declared);
  release.executable = sent;
  Serve(server, "/a/", release);
  Serve(server, "/b/", GoodRelease("2.1.3", "second"));

  EXPECT_TRUE(Update({server.Url("/a/"), server.Url("/b/")}));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[1], "launcher: " + server.Url("/a/") +
                        " fallo (IoError: launcher download larger than declared)");
  // Excess bytes must not push the progress beyond 1.0.
  for (const auto& [text, fraction] : progress) {
    EXPECT_LE(fraction, 1.0);
  }

  // The second base URL's attempt truncated the partial file and then moved it into place;
  // what the first left behind is seen when it stands alone.
  test::WriteFileText(exe, kOldBytes);
  // The successful swap above left an ".old"; without removing it, the check that no swap took
  // place could not hold.
  fs::remove(Beside(".old"));
  log.clear();
  EXPECT_FALSE(Update({server.Url("/a/")}));
  EXPECT_EQ(ExeBytes(), kOldBytes);
  EXPECT_FALSE(fs::exists(Beside(".old")));
  ASSERT_TRUE(fs::exists(Beside(".new")));
  const std::string partial = test::ReadFileText(Beside(".new"));
  // What arrives beyond the declared size is never written, so the partial file is a prefix of the
  // body and no longer than declared. Unlike after a hash mismatch, it is not deleted.
  EXPECT_LE(partial.size(), declared.size());
  EXPECT_TRUE(partial == sent.substr(0, partial.size()));
}

TEST_F(SelfUpdate, ALeftoverNewFileIsTruncatedByTheNextAttempt) {
  // 100000 old bytes against 5 new ones: without truncation, the tail of the leftover would end up
  // in the installed file.
  test::WriteFileText(Beside(".new"), test::MakeBody(100000, 3));
  Serve(server, "/", GoodRelease("2.1.3", "short"));
  EXPECT_TRUE(Update({server.Url("/")}));
  EXPECT_EQ(ExeBytes(), "short");
}

TEST_F(SelfUpdate, AHashMismatchDeletesTheNewFile) {
  Release release = GoodRelease("2.1.3", "delivered bytes");
  // The size is right, the content is not.
  release.manifest = test_support::ManifestFor("2.1.3", "Delivered bytes");
  Serve(server, "/", release);
  EXPECT_FALSE(Update({server.Url("/")}));
  EXPECT_EQ(log.back(),
            "launcher: " + server.Url("/") + " fallo (IoError: launcher download hash mismatch)");
  // A complete but wrong download is deleted, so it cannot be mistaken for one that passed the
  // check.
  EXPECT_FALSE(fs::exists(Beside(".new")));
  EXPECT_EQ(ExeBytes(), kOldBytes);
}

TEST_F(SelfUpdate, TheHashIsComparedIgnoringLetterCase) {
  const std::string body = "new";
  std::string hash = test_support::Sha256Hex(body);
  for (char& c : hash) {
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // The 3 is the length of the body, "new".
  Serve(server, "/", {publish::LauncherManifestText("2.1.3", 3, hash), "", body, {}, {}, {}});
  EXPECT_TRUE(Update({server.Url("/")}));
}

// --- the folder ------------------------------------------------------------------------------

TEST_F(SelfUpdate, ANewFileThatCannotBeCreatedKeepsTheOldLauncherAndEndsTheLoop) {
  fs::create_directory(Beside(".new"));  // not a file that can be opened for writing
  TestServer second;
  Serve(server, "/", GoodRelease("2.1.3", "new"));
  Serve(second, "/", GoodRelease("2.1.3", "new"));

  EXPECT_FALSE(Update({server.Url("/"), second.Url("/")}));
  EXPECT_EQ(log,
            (std::vector<std::string>{
                "launcher: 2.1.2.0 -> 2.1.3",
                "launcher: carpeta sin permiso de escritura (IoError), no se auto-actualiza"}));
  EXPECT_EQ(ExeBytes(), kOldBytes);
  // The ".new" file is opened before the executable is requested, so an unwritable folder costs no
  // download and no progress is shown.
  EXPECT_EQ(server.RequestCount("/launcher/MorvaneLauncher.exe"), 0);
  EXPECT_EQ(second.RequestCount("/launcher/launcher.bin"), 0);
  EXPECT_TRUE(progress.empty());
}

TEST_F(SelfUpdate, AFolderWithoutWritePermission) {
  Serve(server, "/", GoodRelease("2.1.3", "new"));
  const auto writable = fs::status(dir.Path()).permissions();
  fs::permissions(dir.Path(), fs::perms::owner_read | fs::perms::owner_exec,
                  fs::perm_options::replace);
  // Gives the permissions back however the test ends, also through the skip or a failed ASSERT, so
  // that the temporary folder can be emptied. The overload with an error code keeps the destructor
  // from throwing.
  struct Restore {
    const fs::path& path;
    fs::perms perms;
    ~Restore() {
      std::error_code ec;
      fs::permissions(path, perms, fs::perm_options::replace, ec);
    }
  } restore{dir.Path(), writable};
  // An administrator (root, or Windows where the folder's attribute does not stop writes) can
  // write anyway: then there is nothing to see here.
  try {
    // Tries a real write instead of asking for the user's rights, since the permission bits alone
    // do not tell whether a write will fail.
    platform::File::CreateWrite(dir / "probe", platform::CreateMode::Truncate).Close();
    fs::remove(dir / "probe");
    GTEST_SKIP() << "this user can write into a read-only folder";
  } catch (const platform::IoError&) {
  }

  EXPECT_FALSE(Update({server.Url("/")}));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], "launcher: carpeta sin permiso de escritura (IoError), no se auto-actualiza");
  EXPECT_EQ(ExeBytes(), kOldBytes);
}

TEST_F(SelfUpdate, ANewExecutableThatCannotBeStartedStaysForTheNextStart) {
  // Takes the place of the fixture's recorder and fails the way a refused process start would.
  options.startProcess = [](const fs::path& program, const std::vector<std::string>&,
                            const fs::path&) -> void {
    throw platform::IoError("cannot start \"" + program.string() + "\"");
  };
  TestServer second;
  Serve(server, "/", GoodRelease("2.1.3", "new"));
  Serve(second, "/", GoodRelease("2.1.4", "newer"));

  // The result is false although the files were swapped, because the old launcher has to carry on
  // running. The loop still ends here, since the next start will use the new file.
  EXPECT_FALSE(Update({server.Url("/"), second.Url("/")}));
  EXPECT_EQ(ExeBytes(), "new");
  EXPECT_EQ(test::ReadFileText(Beside(".old")), kOldBytes);
  EXPECT_EQ(log.back(), "launcher: no se pudo relanzar (IoError); se usara en el proximo arranque");
  EXPECT_EQ(second.RequestCount("/launcher/launcher.bin"), 0);
}

TEST_F(SelfUpdate, ARunningExecutableThatCannotBeMovedAsideStaysInPlace) {
  // ".old" as a folder with something inside can be neither deleted nor replaced by a file.
  fs::create_directories(Beside(".old") / "in use");
  Serve(server, "/", GoodRelease("2.1.3", "new"));

  // The failure comes after the download and its hash check, at the first move of the swap, so the
  // executable has not left its place.
  EXPECT_FALSE(Update({server.Url("/")}));
  EXPECT_EQ(ExeBytes(), kOldBytes);
  EXPECT_TRUE(fs::is_directory(Beside(".old")));
  EXPECT_TRUE(started.empty());
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.back().starts_with("launcher: " + server.Url("/") + " fallo (IoError: "))
      << log.back();
  // The checked download waits for the next attempt.
  EXPECT_EQ(test::ReadFileText(Beside(".new")), "new");
}

// The new file cannot take the executable's place (the last move of the swap fails): the
// previous executable goes back from ".old", nothing is started, and the failure is the one
// reported, so the player keeps a launcher.
TEST_F(SelfUpdate, ANewFileThatCannotTakeThePlacePutsThePreviousExecutableBack) {
  std::vector<std::pair<fs::path, fs::path>> refused;
  // Stands in for the last move of the swap only. The move to ".old" and the way back do not pass
  // through it, or they would be recorded as well and refused.
  options.moveNoReplace = [&refused](const fs::path& from, const fs::path& to) {
    refused.emplace_back(from, to);
    throw platform::IoError("refused by the test");
  };
  TestServer second;
  Serve(server, "/", GoodRelease("2.1.3", "new"));
  Serve(second, "/", GoodRelease("2.1.4", "newer"));

  EXPECT_FALSE(Update({server.Url("/"), second.Url("/")}));
  ASSERT_TRUE(fs::exists(exe));
  EXPECT_EQ(ExeBytes(), kOldBytes);
  // The old file was moved back and not copied, so no ".old" remains.
  EXPECT_FALSE(fs::exists(Beside(".old")));
  // Both base URLs got as far as the swap: each found the executable back in its place.
  EXPECT_EQ(refused, (std::vector<std::pair<fs::path, fs::path>>{{Beside(".new"), exe},
                                                                 {Beside(".new"), exe}}));
  EXPECT_TRUE(started.empty());
  // A failed swap counts against the base URL and the loop goes on, whereas an unwritable folder
  // or a failed start ends it.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "launcher: 2.1.2.0 -> 2.1.3",
                     "launcher: " + server.Url("/") + " fallo (IoError: refused by the test)",
                     "launcher: 2.1.2.0 -> 2.1.4",
                     "launcher: " + second.Url("/") + " fallo (IoError: refused by the test)",
                 }));
}

TEST_F(SelfUpdate, AMissingExecutableAsksNothing) {
  fs::remove(exe);
  Serve(server, "/", GoodRelease("2.1.3", "new"));
  // With no executable to replace, the run ends before the first request and logs nothing.
  EXPECT_FALSE(Update({server.Url("/")}));
  EXPECT_EQ(Requests("/"), 0);
  EXPECT_TRUE(log.empty());
}

// --- TryFrom and GetCapped directly ------------------------------------------------------------

TEST_F(SelfUpdate, TryFromTellsItsThreeOutcomes) {
  // The first value of the result says whether the question is settled, the second whether the
  // executable was replaced. The same version gives {true, false}, a bad signature {false, false}
  // and an installed release {true, true}.
  Serve(server, "/cur/", GoodRelease("2.1.2.0", "same"));
  Serve(server, "/bad/",
        {test_support::ManifestFor("2.1.3", "x"), test_support::SignatureOf("y"), "x", {}, {}, {}});
  Serve(server, "/new/", GoodRelease("2.1.3", "x"));
  const updater::ProgressCallback none;
  EXPECT_EQ(TryFrom(Folder("/cur/"), exe, none, options), (TryFromResult{true, false}));
  EXPECT_EQ(TryFrom(Folder("/bad/"), exe, none, options), (TryFromResult{false, false}));
  // Comes after the other two because it is the one that replaces the executable.
  EXPECT_EQ(TryFrom(Folder("/new/"), exe, none, options), (TryFromResult{true, true}));
  // An HTTP error leaves TryFrom as an exception; turning it into a log line and moving on is the
  // work of the loop above it.
  EXPECT_THROW(TryFrom(Folder("/missing/"), exe, none, options), updater::HttpStatusError);
}

TEST_F(SelfUpdate, GetCappedReadsUpToTheLimit) {
  platform::HttpClient client;
  const platform::Cancellation cancel(20s);
  // An empty body is a valid answer, and the limit itself is still allowed.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4096}}) {
    server.Serve("/small", test::MakeBody(size));
    EXPECT_TRUE(GetCapped(client, server.Url("/small"), 4096, cancel) ==
                platform::ToBytes(test::MakeBody(size)))
        << size;
  }
  // One byte over the limit and far over it must fail alike, with an error and not with a
  // shortened body.
  for (const std::size_t size : {std::size_t{4097}, std::size_t{1000000}}) {
    server.Serve("/large", test::MakeBody(size));
    try {
      GetCapped(client, server.Url("/large"), 4096, cancel);
      // Records the failure without leaving the loop, so the second size is tried as well.
      ADD_FAILURE() << size << " bytes were accepted";
    } catch (const platform::IoError& e) {
      EXPECT_STREQ(e.what(), "response too large");
    }
  }
  server.Serve("/gone", "", {Behavior::Status(410)});
  try {
    GetCapped(client, server.Url("/gone"), 4096, cancel);
    // An error status has an exception type of its own, which callers can tell from an oversized
    // answer.
    ADD_FAILURE() << "a 410 answer was accepted";
  } catch (const updater::HttpStatusError& e) {
    EXPECT_EQ(e.Status(), 410);
  }
  platform::Cancellation cancelled;
  // Cancelled before the request begins: the call must throw even though a valid one-byte answer
  // is waiting.
  cancelled.Cancel();
  server.Serve("/small", "x");
  EXPECT_THROW(GetCapped(client, server.Url("/small"), 4096, cancelled), platform::HttpCancelled);
}

// --- CleanupOld --------------------------------------------------------------------------------

TEST_F(SelfUpdate, CleanupOldRemovesTheLeftover) {
  test::WriteFileText(Beside(".old"), "previous");
  CleanupOld(options);
  EXPECT_FALSE(fs::exists(Beside(".old")));
  EXPECT_TRUE(fs::exists(exe));
  // The first attempt succeeds, so no pause is needed.
  EXPECT_TRUE(pauses.empty());

  // A missing ".old" is the normal case at most starts and must not cost a wait.
  CleanupOld(options);  // nothing to remove
  EXPECT_TRUE(pauses.empty());
}

TEST_F(SelfUpdate, CleanupOldGivesUpAfterTwentyFailedAttempts) {
  // A folder with something in it cannot be deleted like a file, so the attempts keep failing on
  // Windows and elsewhere.
  fs::create_directories(Beside(".old") / "cannot go");
  CleanupOld(options);
  // In a real run 20 pauses of 500 ms would add up to 10 seconds; here they are only recorded.
  // Giving up raises no error and leaves ".old" for a later start.
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(20, 500ms));
  EXPECT_TRUE(fs::exists(Beside(".old")));
}

TEST_F(SelfUpdate, CleanupOldKeepsTryingWhileTheFileIsInUse) {
  // A folder in its place stands for a file the previous launcher still runs from, on both
  // systems; on the third pause that launcher has exited and left a plain file.
  fs::create_directories(Beside(".old") / "busy");
  int pausesSeen = 0;
  // The change is made inside the pause, so no second thread is needed. Three attempts fail and
  // are each followed by a pause, the third pause puts a plain file there, and the next attempt
  // deletes it without pausing again.
  options.sleep = [&](std::chrono::milliseconds) {
    if (++pausesSeen == 3) {
      fs::remove_all(Beside(".old"));
      test::WriteFileText(Beside(".old"), "previous");
    }
  };
  CleanupOld(options);
  EXPECT_EQ(pausesSeen, 3);
  EXPECT_FALSE(fs::exists(Beside(".old")));
}

}  // namespace
}  // namespace morvane::selfupdate
