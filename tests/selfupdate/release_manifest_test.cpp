// The release manifest "MORVANE-LAUNCHER-1": what makes it valid, line by line.
#include <gtest/gtest.h>

#include <string>

#include "selfupdate/self_update.h"

namespace morvane::selfupdate {
namespace {

// Runs literal manifest texts through TryParseManifest, with no server, file or signature
// involved. The helpers put one changed part into an otherwise valid text, so a refused row points
// at that part. Most tables only ask whether a manifest comes back; single checks beside them look
// at the values it carries, such as a trailing zero in the version or the letter case of the hash.
const std::string kHash(64, 'a');
// Has no final line end, so a case can use it as it is or append its own line end and further
// lines.
const std::string kGood = "MORVANE-LAUNCHER-1\nversion|2.1.3\nMorvaneLauncher.exe|1024|" + kHash;

// Places the text between the two bars untouched, so that signs, blanks and an empty field reach
// the parser.
std::string WithSize(std::string_view size) {
  return "MORVANE-LAUNCHER-1\nversion|2.1.3\nMorvaneLauncher.exe|" + std::string(size) + "|" +
         kHash + "\n";
}
std::string WithHash(std::string_view hash) {
  return "MORVANE-LAUNCHER-1\nversion|2.1.3\nMorvaneLauncher.exe|1024|" + std::string(hash) + "\n";
}
// Takes the whole second line rather than just the version, which lets a case change the field
// name and the separator too.
std::string WithVersionLine(std::string_view line) {
  return "MORVANE-LAUNCHER-1\n" + std::string(line) + "\nMorvaneLauncher.exe|1024|" + kHash;
}

TEST(TryParseManifest, ReadsTheThreeLines) {
  const auto manifest = TryParseManifest(kGood + "\n");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->version, startup::Version(2, 1, 3));
  EXPECT_EQ(manifest->size, 1024);
  EXPECT_EQ(manifest->hash, kHash);
}

// Shared by the layout, version and file line tables; the name appears only in the failure
// message.
struct LayoutCase {
  const char* name;
  std::string text;
  bool valid;
};

// Empty lines are skipped, but a line of spaces is not: in that row the two spaces become line
// two, where the version line has to stand, and the manifest is refused. CR is dropped wherever it
// occurs, so "2.1\r.3" still reads as a version. Lines after the third may hold other text, even
// one that resembles a file line with size 0.
TEST(TryParseManifest, LineLayout) {
  const LayoutCase cases[] = {
      {"no final line end", kGood, true},
      {"CR LF and blank lines between",
       "\r\n\r\nMORVANE-LAUNCHER-1\r\n\r\n\nversion|2.1.3\r\n\r\nMorvaneLauncher.exe|1024|" +
           kHash + "\r\n\r\n",
       true},
      {"a fourth line of any content", kGood + "\nanything at all | | |\nand a fifth", true},
      {"a fourth line that looks like a third", kGood + "\nMorvaneLauncher.exe|0|x", true},
      {"CR inside a line is removed too",
       "MORVANE-LAUNCHER-1\nversion|2.1\r.3\n"
       "MorvaneLauncher.exe|1024|" +
           kHash,
       true},
      {"byte-order mark", "\xEF\xBB\xBF" + kGood, false},
      {"two lines", "MORVANE-LAUNCHER-1\nversion|2.1.3\n", false},
      {"empty", "", false},
      {"magic in lower case",
       "morvane-launcher-1\nversion|2.1.3\nMorvaneLauncher.exe|1024|" + kHash, false},
      {"magic with a trailing space",
       "MORVANE-LAUNCHER-1 \nversion|2.1.3\n"
       "MorvaneLauncher.exe|1024|" +
           kHash,
       false},
      {"a line of spaces counts as a line",
       "MORVANE-LAUNCHER-1\n  \nversion|2.1.3\n"
       "MorvaneLauncher.exe|1024|" +
           kHash,
       false},
      {"lines in another order",
       "version|2.1.3\nMORVANE-LAUNCHER-1\n"
       "MorvaneLauncher.exe|1024|" +
           kHash,
       false},
      {"other client manifest magic",
       "MORVANE-MANIFEST-1\nversion|2.1.3\n"
       "MorvaneLauncher.exe|1024|" +
           kHash,
       false},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the others.
  for (const auto& c : cases) {
    EXPECT_EQ(TryParseManifest(c.text).has_value(), c.valid) << c.name;
  }
}

// Two to four components are accepted. A trailing bar is enough to refuse the line, because
// "version|2.1.3|" has a third, empty field.
TEST(TryParseManifest, VersionLine) {
  const LayoutCase cases[] = {
      {"two components", WithVersionLine("version|2.1"), true},
      {"four components", WithVersionLine("version|2.1.3.0"), true},
      {"one component", WithVersionLine("version|2"), false},
      {"five components", WithVersionLine("version|2.1.3.0.1"), false},
      {"white space in the version", WithVersionLine("version| 2.1.3"), false},
      {"field name in another case", WithVersionLine("Version|2.1.3"), false},
      {"a third field", WithVersionLine("version|2.1.3|"), false},
      {"no separator", WithVersionLine("version 2.1.3"), false},
      {"empty version", WithVersionLine("version|"), false},
      {"negative component", WithVersionLine("version|2.-1.3"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TryParseManifest(c.text).has_value(), c.valid) << c.name;
  }
  // The fourth component must survive as a 0 and not be dropped, since a missing component ranks
  // below 0 when versions are compared.
  EXPECT_EQ(TryParseManifest(WithVersionLine("version|2.1.3.0"))->version,
            startup::Version(2, 1, 3, 0));
}

// The accepted range is 1 to 134217728, which is 128 * 1024 * 1024. Surrounding blanks, one
// leading plus and leading zeros are allowed, so " \t42 ", "+42" and "0042" all give 42. A minus
// sign is refused even in "-0", as are fractions, exponents and hexadecimal. The three values at
// the ends of the 64-bit range check that an overflow cannot wrap round into the accepted range.
TEST(TryParseManifest, SizeField) {
  struct SizeCase {
    const char* size;
    std::optional<std::int64_t> expected;  // nothing: the manifest is invalid
  };
  const SizeCase cases[] = {
      {"1", 1},
      {"134217728", 134217728},
      {" \t42 ", 42},
      {"+42", 42},
      {"0042", 42},
      {"0", std::nullopt},
      {"134217729", std::nullopt},
      {"-5", std::nullopt},
      {"-0", std::nullopt},
      {"1024.0", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"4 2", std::nullopt},
      {"9223372036854775807", std::nullopt},   // a 64-bit value, out of range
      {"9223372036854775808", std::nullopt},   // not a 64-bit value
      {"-9223372036854775808", std::nullopt},  // the smallest 64-bit value
  };
  for (const auto& c : cases) {
    const auto manifest = TryParseManifest(WithSize(c.size));
    // Once this holds, a parsed manifest implies an expected number, which the dereference below
    // needs. The quotes in the message make blank and empty sizes visible.
    ASSERT_EQ(manifest.has_value(), c.expected.has_value()) << '"' << c.size << '"';
    if (manifest) {
      EXPECT_EQ(manifest->size, *c.expected) << c.size;
    }
  }
}

// The hash field is checked for its length in characters, not for its digits: 64 times 'z' parses,
// and such a hash can fail only later, when the download is compared with it. In the C3 0D A9 rows
// the two stray bytes count as two characters, so 63 + 2 = 65 is refused and 62 + 2 = 64 is
// accepted.
TEST(TryParseManifest, FileLine) {
  const std::string upper(64, 'F');
  const LayoutCase cases[] = {
      {"64 lower-case hex digits", WithHash(kHash), true},
      {"64 upper-case hex digits", WithHash(upper), true},
      {"64 characters that are not hex", WithHash(std::string(64, 'z')), true},
      {"63 characters", WithHash(std::string(63, 'a')), false},
      {"65 characters", WithHash(std::string(65, 'a')), false},
      {"empty hash", WithHash(""), false},
      // Counted as characters, not bytes: 64 two-byte characters are 64 long.
      {"64 non-ASCII characters", WithHash([] {
         std::string s;
         for (int i = 0; i < 64; ++i) s += "\xC3\xA9";
         return s;
       }()),
       true},
      {"a fourth field", WithHash(kHash + "|"), false},
      // Decoded first, then CR removed: C3 0D A9 is two replacement characters around a CR,
      // not one two-byte character.
      {"63 characters and C3 0D A9", WithHash(std::string(63, 'a') + "\xC3\r\xA9"), false},
      {"62 characters and C3 0D A9", WithHash(std::string(62, 'a') + "\xC3\r\xA9"), true},
      {"file name in another case",
       "MORVANE-LAUNCHER-1\nversion|2.1.3\nmorvanelauncher.exe|1024|" + kHash, false},
      {"another file name", "MORVANE-LAUNCHER-1\nversion|2.1.3\nMorvane.exe|1024|" + kHash, false},
      {"two fields", "MORVANE-LAUNCHER-1\nversion|2.1.3\nMorvaneLauncher.exe|1024", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TryParseManifest(c.text).has_value(), c.valid) << c.name;
  }
  // The parser keeps the hash as written and does not fold its case; the comparison after the
  // download has to ignore case instead.
  EXPECT_EQ(TryParseManifest(WithHash(upper))->hash, upper);
}

}  // namespace
}  // namespace morvane::selfupdate
