// The client manifest's "@serial" and "@expires" lines: their values, how the parser reads them
// beside the map, and that a launcher which knows only entry lines reads the same map.
#include "integrity/freshness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrity/manifest.h"
#include "platform/bytes.h"
#include "tests/integrity/manifest_rows_test_support.h"

namespace morvane::integrity {
namespace {

// The largest serial that is accepted. One more, 9223372036854775808, no longer fits in 64 signed
// bits and must be refused rather than wrapped or clamped.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Checks the parser and both formatters against one table, so a text must survive the round trip
// unchanged. The negative rows matter: at -1 the day has to be rounded down to 1969-12-31, while a
// division that truncates toward zero would give day 0, 1970-01-01.
TEST(Freshness, UtcTimes) {
  struct Valid {
    const char* text;
    UtcSeconds seconds;
  } valid[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", -1},
      {"2000-02-29T12:34:56Z", 951827696},
      {"2024-12-31T23:59:59Z", 1735689599},
      {"2030-01-01T00:00:00Z", 1893456000},
      {"0001-01-01T00:00:00Z", -62135596800},
      {"9999-12-31T23:59:59Z", 253402300799},
  };
  for (const Valid& v : valid) {
    EXPECT_EQ(ParseUtcTime(v.text), v.seconds) << v.text;
    EXPECT_EQ(FormatUtcTime(v.seconds), v.text);
    EXPECT_EQ(FormatUtcDate(v.seconds), std::string_view(v.text).substr(0, 10));
  }

  // The accepted form is exact, so no near miss is repaired. Several rows, such as
  // "+024-01-01T00:00:00Z", have the same 20 characters as a good text, so a length check alone
  // would let them through: the digits, separators and ranges have to be checked as well.
  const char* invalid[] = {
      "2023-02-29T00:00:00Z",  // not a leap year
      "1900-02-29T00:00:00Z",  // a century that is not one either
      "2024-04-31T00:00:00Z",  // April has 30 days
      "2024-13-01T00:00:00Z",      "2024-00-10T00:00:00Z", "2024-01-00T00:00:00Z",
      "2024-01-01T24:00:00Z",      "2024-01-01T23:60:00Z",
      "2024-01-01T23:59:60Z",  // no leap second
      "2024-01-01T00:00:00",   // no zone
      "2024-01-01T00:00:00+00:00", "2024-01-01t00:00:00z", "2024-01-01 00:00:00Z",
      "2024-01-01T00:00:00.5Z",    "2024-1-01T00:00:00Z",  " 2024-01-01T00:00:00Z",
      "2024-01-01T00:00:00Z ",     "+024-01-01T00:00:00Z", "",
  };
  for (const char* text : invalid) {
    // An impossible date gives no value at all. It must not roll over, as 2023-02-29 would to 1
    // March.
    EXPECT_EQ(ParseUtcTime(text), std::nullopt) << text;
  }
}

TEST(Freshness, Serials) {
  EXPECT_EQ(ParseSerial("1"), 1);
  // Leading zeros are allowed and do not change the value, but the value itself must be at least
  // 1, which is why "0" and "00" are refused below.
  EXPECT_EQ(ParseSerial("007"), 7);
  EXPECT_EQ(ParseSerial("1700000000"), 1700000000);
  EXPECT_EQ(ParseSerial("9223372036854775807"), kMax);
  const char* invalid[] = {"0",   "00", "-1",  "+1",  " 1",   "1 ", "9223372036854775808",
                           "1.0", "",   "1e3", "0x1", "1,000"};
  for (const char* text : invalid) {
    EXPECT_EQ(ParseSerial(text), std::nullopt) << text;
  }
}

// Puts different lines between the magic line and the same two entries, then reads the text
// through three entry points and the old launcher's reader. Whatever the lines hold, the map must
// come out as kRows; only the freshness values and the malformed flag may differ.
TEST(Freshness, ManifestLinesBesideTheMap) {
  const std::string kMagic = "MORVANE-MANIFEST-1\n";
  const std::string kEntries = "a.bin|1|h\nb/c.bin|2|i\n";
  const std::vector<ManifestRow> kRows = {{"a.bin", 1, "h"}, {"b/c.bin", 2, "i"}};
  // The same instant as the 2030 row in UtcTimes, so an "@expires" value is expected to follow
  // ParseUtcTime.
  constexpr UtcSeconds k2030 = 1893456000;
  struct Case {
    const char* name;
    std::string lines;  // between the magic line and the entries
    std::optional<std::int64_t> serial;
    std::optional<UtcSeconds> expires;
    // Keeps a damaged freshness line apart from an absent one. "@note" leaves both values empty
    // with the flag off, while "@SERIAL" sets the flag.
    bool malformed;
  } cases[] = {
      {"none", "", std::nullopt, std::nullopt, false},
      {"both", "@serial 7\n@expires 2030-01-01T00:00:00Z\n", 7, k2030, false},
      {"serial only", "@serial 9223372036854775807\n", kMax, std::nullopt, false},
      {"expiry only", "@expires 2030-01-01T00:00:00Z\n", std::nullopt, k2030, false},
      {"tabs, several spaces, CR LF and indentation", "  @serial\t 7 \r\n", 7, std::nullopt, false},
      {"another word is an ignored line, free for later formats",
       "@note release of June\n@\n@seria 7\n@expire 2030-01-01T00:00:00Z\n", std::nullopt,
       std::nullopt, false},
      // Meant as a freshness line but not exactly its form: never read as "no serial".
      {"another letter case", "@Serial 11\n", std::nullopt, std::nullopt, true},
      {"upper case, no value", "@SERIAL\n", std::nullopt, std::nullopt, true},
      {"a longer word", "@serials 8\n", std::nullopt, std::nullopt, true},
      {"an equals sign", "@serial=11\n", std::nullopt, std::nullopt, true},
      {"a no-break space",
       "@serial\xC2\xA0"
       "11\n",
       std::nullopt, std::nullopt, true},
      {"an ideographic space",
       "@serial\xE3\x80\x80"
       "11\n",
       std::nullopt, std::nullopt, true},
      {"expiry in another case", "@Expires 2030-01-01T00:00:00Z\n", std::nullopt, std::nullopt,
       true},
      {"expiry with a colon", "@expires:2030-01-01T00:00:00Z\n", std::nullopt, std::nullopt, true},
      {"a valid serial beside a misspelt one", "@serial 7\n@SERIAL 8\n", 7, std::nullopt, true},
      {"no value", "@serial\n", std::nullopt, std::nullopt, true},
      {"zero", "@serial 0\n", std::nullopt, std::nullopt, true},
      {"negative", "@serial -3\n", std::nullopt, std::nullopt, true},
      {"two values", "@serial 7 8\n", std::nullopt, std::nullopt, true},
      {"beyond 64 bits", "@serial 9223372036854775808\n", std::nullopt, std::nullopt, true},
      {"serial twice", "@serial 7\n@serial 7\n", 7, std::nullopt, true},
      {"no such day", "@expires 2030-02-30T00:00:00Z\n", std::nullopt, std::nullopt, true},
      {"not a time", "@expires tomorrow\n", std::nullopt, std::nullopt, true},
      {"a space for the T", "@expires 2030-01-01 00:00:00Z\n", std::nullopt, std::nullopt, true},
      {"expiry twice", "@expires 2030-01-01T00:00:00Z\n@expires 2031-01-01T00:00:00Z\n",
       std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = kMagic + c.lines + kEntries;
    const ManifestParseResult parsed = ParseManifestDetailed(platform::AsBytes(text));
    // An assertion because the rows and freshness below mean little without a parsed map. When it
    // fails it leaves the whole test, so later cases do not run.
    ASSERT_EQ(parsed.status, ManifestStatus::Ok) << "a freshness line never costs the map";
    EXPECT_EQ(ManifestRows(parsed.manifest), kRows);
    const ManifestFreshness& f = parsed.manifest.Freshness();
    EXPECT_EQ(f.malformed, c.malformed);
    // Exact values are compared only for well-formed input. For a malformed case that lists a
    // serial, such as "@serial 7" beside "@SERIAL 8", the test asks only that some serial is
    // present; the other empty columns of malformed rows are not compared here.
    if (!c.malformed) {
      EXPECT_EQ(f.serial, c.serial);
      EXPECT_EQ(f.expires, c.expires);
    } else if (c.serial) {
      EXPECT_TRUE(f.serial.has_value());
    }

    const std::optional<Manifest> plain = ParseManifest(platform::AsBytes(text));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->Freshness().malformed, c.malformed);
    // Reading freshness alone must agree with the full parse in all three fields, for malformed
    // input too, so a caller can use either and reach the same decision.
    const std::optional<ManifestFreshness> alone = ReadManifestFreshness(platform::AsBytes(text));
    ASSERT_TRUE(alone.has_value());
    EXPECT_EQ(alone->serial, f.serial);
    EXPECT_EQ(alone->expires, f.expires);
    EXPECT_EQ(alone->malformed, f.malformed);

    // The old launcher's view: none of these lines has a bar, so it skips every one of them
    // and installs exactly the same files.
    EXPECT_EQ(c.lines.find('|'), std::string::npos);
    EXPECT_EQ(OldLauncherRows(text), kRows);
  }
}

// Covers what decides whether a line counts as freshness: the bars in it and its place relative to
// the magic line. The first text splits at its bars into path "@serial 7", size 1 and hash "h", so
// it yields a file and no serial.
TEST(Freshness, OnlyLinesWithoutABarAfterTheMagicAreFreshnessLines) {
  // With bars it is an entry line as it always was, whatever it starts with.
  const std::string withBars = "MORVANE-MANIFEST-1\n@serial 7|1|h\n";
  const auto parsed = ParseManifestDetailed(platform::AsBytes(withBars));
  ASSERT_EQ(parsed.status, ManifestStatus::Ok);
  EXPECT_EQ(ManifestRows(parsed.manifest), (std::vector<ManifestRow>{{"@serial 7", 1, "h"}}));
  EXPECT_EQ(parsed.manifest.Freshness().serial, std::nullopt);
  EXPECT_EQ(OldLauncherRows(withBars), ManifestRows(parsed.manifest));

  // Lines after the entries count too; before the magic nothing is read.
  const std::string after = "MORVANE-MANIFEST-1\na|1|h\n@serial 9\n";
  EXPECT_EQ(ParseManifestDetailed(platform::AsBytes(after)).manifest.Freshness().serial, 9);
  const std::string before = "@serial 7\nMORVANE-MANIFEST-1\na|1|h\n";
  EXPECT_EQ(ParseManifestDetailed(platform::AsBytes(before)).status, ManifestStatus::UnknownFormat);
  // Without the magic line at the start there is no result at all, which differs from a result
  // whose serial and expiry are empty.
  EXPECT_EQ(ReadManifestFreshness(platform::AsBytes(before)), std::nullopt);

  // A manifest with freshness lines and no entry stays empty.
  const std::string empty = "MORVANE-MANIFEST-1\n@serial 7\n";
  EXPECT_EQ(ParseManifestDetailed(platform::AsBytes(empty)).status, ManifestStatus::Empty);
  EXPECT_FALSE(ParseManifest(platform::AsBytes(empty)).has_value());
  // The serial can still be read here although ParseManifest returns nothing for the same text, so
  // an empty map does not hide the freshness lines.
  EXPECT_EQ(ReadManifestFreshness(platform::AsBytes(empty))->serial, 7);
}

}  // namespace
}  // namespace morvane::integrity
