// morvane-cli server-check and the chunk indexes of a release: each index a launcher would use is
// read through the chain of digests, and each way it can be broken on the server has its line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integrity/chunk_index.h"
#include "platform/bytes.h"
#include "tests/support/run_tool_posix.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"

namespace morvane::cli {
namespace {

using test::Behavior;
using test::Outcome;

// Large enough to get an @chunks line: SetUp expects exactly one, so this pack has it and the
// 4-byte Morvane.exe does not.
constexpr std::size_t kBig = 5 * 1024 * 1024;

// Publishes one release with the built publishing tool, then serves it to morvane-cli from the
// test server. The members are public because the spoil functions in the case table reach into the
// fixture through a plain reference.
class ServerCheckChunks : public ::testing::Test {
 public:
  // The key pair comes first because publishing signs with keys/private.pem. A failed ASSERT ends
  // SetUp, and gtest then skips the test body, so the tests can count on the members below being
  // filled.
  void SetUp() override {
    test::WriteFileText(tmp / "client" / "Morvane.exe", "game");
    test::WriteFileText(tmp / "client" / "packs" / "big.pak", test::MakeBody(kBig, 3));
    ASSERT_EQ(Publish({"keygen", P("keys")}).code, 0);
    key = test::ReadFileText(tmp / "keys" / "public.txt");
    const Outcome o = Publish({"client", P("client"), P("out"), P("keys/private.pem")});
    ASSERT_EQ(o.code, 0) << o.err;
    const std::string manifest = test::ReadFileText(tmp / "out" / "manifest.bin");
    const auto lines = integrity::ReadChunkLines(platform::AsBytes(manifest));
    ASSERT_EQ(lines.size(), 1u);
    line = lines[0];
    indexPath = integrity::ChunkIndexPath(line.file);
    index = test::ReadFileText(tmp / "out" / indexPath);
    signedManifest = manifest;
    signature = test::ReadFileText(tmp / "out" / "manifest.sig");
  }
  // Back to the release as published.
  void Restore() {
    // Resign changes both files on disk, so both come back from the copies that SetUp kept. The
    // server still holds the old bytes until Serve runs, which is why the case loop calls it next.
    test::WriteFileText(tmp / "out" / "manifest.bin", signedManifest);
    test::WriteFileText(tmp / "out" / "manifest.sig", signature);
    index = test::ReadFileText(tmp / "out" / indexPath);
  }

  Outcome Publish(const std::vector<std::string>& args) {
    return test::RunTool(MORVANE_PUBLISH_EXE, args, tmp.Path());
  }
  std::string P(const std::string& rel) const { return (tmp / rel).string(); }

  // The manifest, its signature and the files are read from out/, but the index comes from the
  // member, so a test can swap the index without touching the disk. Serving a path again replaces
  // what a former case left there.
  void Serve() {
    for (const std::string name :
         {"manifest.bin", "manifest.sig", "Morvane.exe", "packs/big.pak"}) {
      server.Serve("/a/" + name, test::ReadFileText(tmp / "out" / name));
    }
    server.Serve("/a/" + indexPath, index);
  }
  // Replaces the manifest's text and signs it again, as a hand edit would be.
  void Resign(const std::string& manifest) {
    test::WriteFileText(tmp / "out" / "manifest.bin", manifest);
    // The new signature is valid, so the check gets past it and judges the @chunks lines
    // themselves. A failed ASSERT_EQ returns only from this helper, not from the test that calls
    // it.
    ASSERT_EQ(
        Publish({"sign", P("keys/private.pem"), P("out/manifest.bin"), P("out/manifest.sig")}).code,
        0);
  }
  Outcome Check() {
    return test::RunTool(MORVANE_CLI_EXE, {"server-check", "--public-key", key, server.Url("/a/")},
                         tmp.Path());
  }

  test::TempDir tmp;
  test::TestServer server;
  std::string key;
  integrity::ChunkLine line;
  std::string indexPath;
  std::string index;
  std::string signedManifest;
  std::string signature;
};

TEST_F(ServerCheckChunks, AGoodReleaseReadsEachIndexOnce) {
  Serve();
  const Outcome o = Check();
  EXPECT_EQ(o.code, 0) << o.out << o.err;
  EXPECT_EQ(o.out.find("problem"), std::string::npos) << o.out;
  // 5242880 bytes of big.pak plus 4 of "game" make 5242884; the index is served too but counts
  // neither as a file nor in the bytes.
  EXPECT_NE(o.out.find(", 2 files, " + std::to_string(kBig + 4) + " bytes\n"), std::string::npos)
      << o.out;
  EXPECT_EQ(server.Requests("/a/" + indexPath).size(), 1u);
  EXPECT_EQ(server.Requests("/a/packs/big.pak").at(0).Header("Range"), "bytes=0-");
}

TEST_F(ServerCheckChunks, EachBrokenIndexHasItsOwnLineAndFails) {
  struct Case {
    const char* name;
    void (*spoil)(ServerCheckChunks&);
    std::string said;  // <i> stands for the index's name
  };
  const Case cases[] = {
      {"the index missing",
       [](ServerCheckChunks& t) {
         t.server.Serve("/a/" + t.indexPath, "", {Behavior::Status(404)});
       },
       "problem: <a>: missing: <i> (HTTP status 404)"},
      {"a server error",
       [](ServerCheckChunks& t) {
         t.server.Serve("/a/" + t.indexPath, "", {Behavior::Status(500)});
       },
       "problem: <a>: <i>: HTTP status 500"},
      {"the index of another content",
       [](ServerCheckChunks& t) {
         std::string other = t.index;
         other[40] ^= 1;  // the first section's length: another top altogether
         t.server.Serve("/a/" + t.indexPath, other);
       },
       "problem: <a>: <i>: its top does not match the manifest's @chunks line (launchers "
       "download packs/big.pak whole)"},
      {"a list altered",
       [](ServerCheckChunks& t) {
         // The last byte lies beyond the top, so the top still matches the manifest and the fault
         // shows only when the lists are compared with it.
         std::string altered = t.index;
         altered.back() ^= 1;
         t.server.Serve("/a/" + t.indexPath, altered);
       },
       " does not match the top (launchers download packs/big.pak whole)"},
      {"cut short",
       [](ServerCheckChunks& t) {
         t.server.Serve("/a/" + t.indexPath, t.index.substr(0, t.index.size() - 36));
       },
       " bytes served, the index is " /* its length */},
      {"cut inside its top",
       [](ServerCheckChunks& t) { t.server.Serve("/a/" + t.indexPath, t.index.substr(0, 30)); },
       "problem: <a>: <i>: 30 bytes served, its top alone is "},
      {"a byte after its last list",
       [](ServerCheckChunks& t) { t.server.Serve("/a/" + t.indexPath, t.index + "x"); },
       "bytes served, the index is "},
      {"a malformed line",
       [](ServerCheckChunks& t) {
         // Added after the good line, in the manifest that Restore just put back. Resign must run
         // before Serve, which reads the signed pair from disk.
         std::string manifest = test::ReadFileText(t.tmp / "out" / "manifest.bin");
         manifest += "@chunks " + platform::ToHex(t.line.file) + " 41 x\n";
         t.Resign(manifest);
         t.Serve();
       },
       "problem: <a>: a malformed @chunks line (launchers download its file whole): @chunks "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restore();
    Serve();
    c.spoil(*this);
    const Outcome o = Check();
    EXPECT_EQ(o.code, 1) << o.out << o.err;
    std::string said = c.said;
    // Each mark is replaced once, and a text without it is left alone, since replace at npos would
    // throw. "problem: <a>: <i>: HTTP status 500" becomes the URL, then the index path with "(the
    // chunk index of packs/big.pak)", then the status.
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"<a>", server.Url("/a/")},
                                      {"<i>", indexPath + " (the chunk index of packs/big.pak)"}}) {
      const std::size_t at = said.find(mark);
      if (at != std::string::npos) said.replace(at, mark.size(), value);
    }
    EXPECT_NE(o.out.find(said), std::string::npos) << o.out;
  }
}

// A signed line that vouches for an index of another file: each list holds, but the index
// describes other bytes than the manifest lists.
TEST_F(ServerCheckChunks, AnIndexOfAnotherSizeIsNamed) {
  test::WriteFileText(tmp / "other" / "x.pak", test::MakeBody(kBig + 1000, 5));
  ASSERT_EQ(Publish({"client", P("other"), P("other-out"), P("keys/private.pem")}).code, 0);
  const std::string otherManifest = test::ReadFileText(tmp / "other-out" / "manifest.bin");
  const integrity::ChunkLine other =
      integrity::ReadChunkLines(platform::AsBytes(otherManifest)).at(0);
  std::string manifest = test::ReadFileText(tmp / "out" / "manifest.bin");
  const std::string was = integrity::ChunkLineText(line);
  // The line keeps the file field of big.pak but takes the length and digest of the other index's
  // top, so the top check passes and only the size is wrong. ChunkLineText must give the exact
  // text in the manifest: otherwise find returns npos and replace throws.
  manifest.replace(manifest.find(was), was.size(),
                   integrity::ChunkLineText({line.file, other.topLength, other.topDigest}));
  Resign(manifest);
  // Served under big.pak's index path, where it describes 5243880 bytes against the 5242880 in the
  // manifest.
  index = test::ReadFileText(tmp / "other-out" / integrity::ChunkIndexPath(other.file));
  Serve();
  const Outcome o = Check();
  EXPECT_EQ(o.code, 1) << o.out;
  EXPECT_NE(
      o.out.find(": it indexes " + std::to_string(kBig + 1000) + " bytes, the manifest lists " +
                 std::to_string(kBig) + " (launchers download packs/big.pak whole)"),
      std::string::npos)
      << o.out;
}

}  // namespace
}  // namespace morvane::cli
