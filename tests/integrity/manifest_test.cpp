/*
 * Pins down how a manifest text becomes an ordered map of path, size and hash, and how its paths
 * map onto the client folder. Texts go through the detailed parser, and the resulting map is
 * copied into plain rows that are compared whole, so order, spelling and values are checked
 * together. The path tests matter most to a maintainer: they fix which names are dropped because
 * Windows would treat them as something else, and which near misses must be kept.
 */
#include "integrity/manifest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/text.h"

namespace morvane::integrity {
namespace {

// Owns its strings, so rows can be compared and printed without the manifest they were copied
// from.
struct Row {
  std::string path;
  std::int64_t size;
  std::string hash;
  bool operator==(const Row&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Row;
// otherwise a failed comparison prints raw bytes.
void PrintTo(const Row& r, std::ostream* os) {
  *os << "{\"" << r.path << "\", " << r.size << ", \"" << r.hash << "\"}";
}

// Keeps the map's own order, so comparing two vectors also checks the position of each entry.
std::vector<Row> Rows(const Manifest& m) {
  std::vector<Row> out;
  for (const auto& item : m) {
    out.push_back({std::string(item.path), item.entry.Size, std::string(item.entry.Hash)});
  }
  return out;
}

ManifestParseResult Parse(const std::string& text) {
  return ParseManifestDetailed(platform::AsBytes(text));
}

// Includes the line feed, so entry lines can be appended directly.
const std::string kMagic = "MORVANE-MANIFEST-1\n";
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(ManifestParse, FormatAndEntryLines) {
  struct Case {
    const char* name;
    std::string text;
    ManifestStatus status;
    // Only the first and the last bar of a line divide it. "data.bin|12|abc|def" gives the path
    // "data.bin", the hash "def" and the size text "12|abc", which is no number and reads as -1.
    // With a single bar, first and last are the same, and the line is skipped.
    std::vector<Row> rows;
  } cases[] = {
      {"blank lines before the magic, CR LF",
       "\r\n\n  \r\nMORVANE-MANIFEST-1\r\na.bin|10|abc\r\n",
       ManifestStatus::Ok,
       {{"a.bin", 10, "abc"}}},
      {"indentation and Unicode white space trimmed from the line",
       "  MORVANE-MANIFEST-1\t\n\xE3\x80\x80 a.bin|1|h\xC2\xA0\n",
       ManifestStatus::Ok,
       {{"a.bin", 1, "h"}}},
      {"no final line break", kMagic + "a|1|h", ManifestStatus::Ok, {{"a", 1, "h"}}},
      {"blank lines between entries",
       kMagic + "\n\na|1|h\n \nb|2|i\n",
       ManifestStatus::Ok,
       {{"a", 1, "h"}, {"b", 2, "i"}}},
      {"byte-order mark",
       "\xEF\xBB\xBFMORVANE-MANIFEST-1\na|1|h\n",
       ManifestStatus::UnknownFormat,
       {}},
      {"magic in other letter case",
       "morvane-manifest-1\na|1|h\n",
       ManifestStatus::UnknownFormat,
       {}},
      {"entry before the magic",
       "a|1|h\nMORVANE-MANIFEST-1\nb|2|i\n",
       ManifestStatus::UnknownFormat,
       {}},
      {"no bytes", "", ManifestStatus::UnknownFormat, {}},
      {"only white space", " \r\n\t\n", ManifestStatus::UnknownFormat, {}},
      {"only the magic", kMagic, ManifestStatus::Empty, {}},
      {"only malformed lines", kMagic + "|1|h\na|1\nplain\n", ManifestStatus::Empty, {}},
      {"three bars: size invalid, hash after the last bar",
       kMagic + "data.bin|12|abc|def\n",
       ManifestStatus::Ok,
       {{"data.bin", -1, "def"}}},
      {"leading bar and single bar ignored",
       kMagic + "|5|h\na.bin|5\nb|1|x\n",
       ManifestStatus::Ok,
       {{"b", 1, "x"}}},
      {"two bars only: size invalid, empty hash",
       kMagic + "data.bin||\n",
       ManifestStatus::Ok,
       {{"data.bin", -1, ""}}},
      {"spaces inside the line kept in path and hash",
       kMagic + "dir/a b.bin|7| abc \n",
       ManifestStatus::Ok,
       {{"dir/a b.bin", 7, " abc"}}},
      // Windows would drop it and write "dir/a b.bin" instead.
      {"a path ending in a space inside the line",
       kMagic + "dir/a b.bin |7|abc\n",
       ManifestStatus::Empty,
       {}},
      {"case duplicate keeps first position and spelling, second's values",
       kMagic + "Data/A.bin|1|x\nb|2|y\ndata/a.BIN|3|z\n",
       ManifestStatus::Ok,
       {{"Data/A.bin", 3, "z"}, {"b", 2, "y"}}},
      {"undecodable bytes read as U+FFFD",
       kMagic + "a\xFF.bin|1|h\n",
       ManifestStatus::Ok,
       {{"a\xEF\xBF\xBD.bin", 1, "h"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ManifestParseResult r = Parse(c.text);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(Rows(r.manifest), c.rows);
    // The short form gives a manifest only for Ok, so an empty manifest and an unknown format look
    // the same to its callers.
    EXPECT_EQ(ParseManifest(platform::AsBytes(c.text)).has_value(), c.status == ManifestStatus::Ok);
  }
}

// A size that cannot be read becomes -1 and the entry stays, so the file remains listed. One past
// the largest 64-bit value also gives -1 instead of wrapping round to a negative number.
TEST(ManifestParse, SizeField) {
  struct Case {
    const char* field;
    std::int64_t size;
  } cases[] = {
      {"7", 7},
      {"+7", 7},
      {" 7 ", 7},
      {"\t-7\t", -7},
      {"007", 7},
      {"-5", -5},
      {"0", 0},
      {"-0", 0},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", -1},
      {"-9223372036854775809", -1},
      {"99999999999999999999", -1},
      {"1,000", -1},
      {"1.0", -1},
      {"1e3", -1},
      {"0x10", -1},
      {"+-5", -1},
      {"- 5", -1},
      {"1 2", -1},
      {"+", -1},
      {" ", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    // The field stands between two bars, where trimming the line cannot reach, so the spaces and
    // tabs in these cases have to be trimmed from the field itself.
    const ManifestParseResult r = Parse(kMagic + "f.bin|" + c.field + "|h\n");
    ASSERT_EQ(r.status, ManifestStatus::Ok);
    EXPECT_EQ(Rows(r.manifest), (std::vector<Row>{{"f.bin", c.size, "h"}}));
  }
}

// A path that could leave the client folder is dropped like a malformed line; the manifest
// around it still parses.
TEST(ManifestParse, PathsThatCouldLeaveTheClientFolderAreSkipped) {
  // Each folder or file name within a path is judged on its own, and a device name by what stands
  // before its first dot, less any spaces at the end: "Con .txt" is the device CON. The literal
  // with \x01 is split in two because the b after it would be read as another hex digit.
  const char* unsafe[] = {
      "/etc/passwd",
      "//server/share/x",
      "C:/Windows/x.dll",
      "C:x",
      "a.bin:stream",
      "../x",
      "a/../../x",
      "a/..",
      "./a",
      "a/./b",
      "...",
      ".. /x",
      "a//b",
      "a/",
      "a\\b",
      "..\\x",
      "a\tb",
      "a\x01"
      "b",
      "a\x7F",
      // Devices, in any letter case, with or without an extension, below a folder too.
      "NUL",
      "aux.txt",
      "COM1",
      "com1.pak",
      "nul.txt",
      "CON",
      "Con .txt",
      "CONOUT$",
      "conin$.log",
      "LPT1.txt",
      "COM0",
      "bin/lpt9",
      "prn.tar.gz/x",
      "COM\xC2\xB9",  // superscript one
      "lpt\xC2\xB2.txt",
      "Com\xC2\xB3.dll",
      // Names Windows changes: the last dot or space goes, so "a." is the file "a".
      "a.",
      "a ",
      "dir/file.",
      "a ./b",
      // Characters Windows refuses in a name.
      "a?b.txt",
      "a<b",
      "a>b",
      "a\"b",
      "a*",
      "x/what?",
  };
  for (const char* path : unsafe) {
    SCOPED_TRACE(path);
    // The good entry after the bad one shows that parsing goes on; the second parse shows that the
    // bad path alone leaves nothing.
    const ManifestParseResult r = Parse(kMagic + path + "|1|h\nok.bin|2|i\n");
    EXPECT_EQ(Rows(r.manifest), (std::vector<Row>{{"ok.bin", 2, "i"}}));
    EXPECT_EQ(Parse(kMagic + path + "|1|h\n").status, ManifestStatus::Empty);
  }
  // Near misses that must stay: COM10 has a digit too many, LPT has none, "a.nul" has the device
  // name only as its extension, and \xC2\xB4 is an accent, not a superscript digit. "..a" starts
  // with dots but does not end in one.
  const char* kept[] = {".hidden/x",   "a..b/c",   "..a",      "a b/c d",  "\xC3\xA9t\xC3\xA9",
                        "console",     "nulx.txt", "COM10",    "LPT",      "com\xC2\xB9x",
                        "COM\xC2\xB4", "a.nul",    "my con/x", "x/ a.txt", "con$"};
  for (const char* path : kept) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Rows(Parse(kMagic + path + "|1|h\n").manifest), (std::vector<Row>{{path, 1, "h"}}));
  }
}

// Overlong forms of "." and "/" are no dots and no separators: each of their bytes is read as
// U+FFFD, so "../outside.txt" spelt overlong names one odd file inside the client folder.
TEST(ManifestParse, OverlongDotsAndSlashesStayOneNameInsideTheClientFolder) {
  const std::string overlong = "\xC0\xAE\xC0\xAE\xC0\xAFoutside.txt";
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const ManifestParseResult parsed = Parse(kMagic + overlong + "|1|h\n");
  ASSERT_EQ(parsed.status, ManifestStatus::Ok);
  // The three overlong pairs are six bytes, hence six replacement characters before the plain rest
  // of the name.
  const std::string read = r + r + r + r + r + r + "outside.txt";
  EXPECT_EQ(Rows(parsed.manifest), (std::vector<Row>{{read, 1, "h"}}));
  const std::filesystem::path client = std::filesystem::path("client");
  // The parent is the client folder itself, so the name holds no separator and leads nowhere else.
  EXPECT_EQ(ClientFilePath(client, read).parent_path(), client);
}

// Setting a path again in another letter case replaces its hash and size but keeps the place and
// spelling of the first, and case is ignored beyond ASCII too.
TEST(ManifestMap, LookupIgnoresCaseAndReplacementKeepsPosition) {
  Manifest m;
  m.Set("Data/Map.BIN", {"h1", 1});
  m.Set("\xC3\x84rger/x", {"h2", 2});  // A with diaeresis
  m.Set("data/map.bin", {"h3", 3});
  ASSERT_EQ(m.size(), 2u);
  const std::optional<ManifestEntryView> e = m.Find("DATA/MAP.bin");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Hash, "h3");
  EXPECT_EQ(e->Size, 3);
  EXPECT_TRUE(m.Contains("\xC3\xA4RGER/X"));
  // A stored path with something added or cut off is a different path, so lookup has to compare
  // whole names.
  EXPECT_FALSE(m.Contains("data/map.bin.mrvtmp"));
  EXPECT_FALSE(m.Contains("data/map"));
  EXPECT_EQ(Rows(m), (std::vector<Row>{{"Data/Map.BIN", 3, "h3"}, {"\xC3\x84rger/x", 2, "h2"}}));
}

TEST(ManifestPaths, ClientFilePathUsesThePlatformSeparator) {
  const std::filesystem::path client = platform::PathFromUtf8("client");
  // Compares the native strings because comparing two paths goes by their elements and would not
  // notice a different separator.
  EXPECT_EQ(ClientFilePath(client, "a/b/c.bin").native(), (client / "a" / "b" / "c.bin").native());
  // The expected path is built from UTF-8 explicitly, since on Windows a plain narrow string would
  // be read in the system's code page.
  EXPECT_EQ(ClientFilePath(client, "d\xC3\xA9j\xC3\xA0/x").native(),
            (client / platform::PathFromUtf8("d\xC3\xA9j\xC3\xA0") / "x").native());
}

// Only the whole first name of the path counts, in any letter case: "setup" passes with or without
// something below it, while "setupx/a" and "data/setup/x" do not.
TEST(ManifestPaths, ToleratedTopFolders) {
  struct Case {
    const char* path;
    bool tolerated;
  } cases[] = {
      {"setup/x.exe", true}, {"SETUP/a/b", true}, {"Records/r1.rec", true},
      {"setup", true},       {"setupx/a", false}, {"data/setup/x", false},
      {"recordsx", false},   {"", false},         {"x/records", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsToleratedTopFolder(c.path), c.tolerated) << c.path;
  }
}

}  // namespace
}  // namespace morvane::integrity
