/*
 * Pins down which texts ParseAbsoluteUrl accepts and how it normalizes them. Accepted texts are
 * compared field by field, rejected ones must give an empty optional, and the last test checks the
 * values that a parsed URL derives from its fields: effective port, request target and bracketed
 * host.
 */
#include "startup/url.h"

#include <gtest/gtest.h>

namespace morvane::startup {
namespace {

TEST(Url, ParsesTheParts) {
  struct Case {
    const char* text;
    const char* scheme;
    // Scheme and host are lower-cased, while a trailing dot in the host is kept.
    const char* host;
    bool ipv6;
    // 0 stands for a text that names no port, and an explicit ":0" is rejected. Leading zeros are
    // read as decimal, so "022" gives 22.
    std::uint16_t port;
    // A missing path becomes "/". Letter case and non-ASCII bytes stay as written.
    const char* path;
    const char* query;
    // The fragment is cut at the first '#', before a query is looked for, so a '?' behind it
    // belongs to the fragment.
    const char* fragment;
  } cases[] = {
      {"https://updates.morvane.example/update/", "https", "updates.morvane.example", false, 0,
       "/update/", "", ""},
      {"HTTP://LocalHost:8080/Update/news.json?v=1&x=%20#top", "http", "localhost", false, 8080,
       "/Update/news.json", "v=1&x=%20", "top"},
      {"https://host?q", "https", "host", false, 0, "/", "q", ""},
      {"https://host#frag?not-query", "https", "host", false, 0, "/", "", "frag?not-query"},
      {"https://host.:65535", "https", "host.", false, 65535, "/", "", ""},
      {"https://h/caf\xC3\xA9", "https", "h", false, 0, "/caf\xC3\xA9", "", ""},
      {"svn+ssh://a_b-c.d:022/", "svn+ssh", "a_b-c.d", false, 22, "/", "", ""},
      // IPv6 literals come out canonical, without brackets.
      {"http://[::1]:8080/", "http", "::1", true, 8080, "/", "", ""},
      {"http://[0:0:0:0:0:0:0:1]", "http", "::1", true, 0, "/", "", ""},
      {"http://[::]/", "http", "::", true, 0, "/", "", ""},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http", "2001:db8::1:0:0:1", true, 0, "/", "", ""},
      {"http://[2001:db8:0:1:1:1:1:1]/", "http", "2001:db8:0:1:1:1:1:1", true, 0, "/", "", ""},
      {"http://[1::]/", "http", "1::", true, 0, "/", "", ""},
      {"http://[::ffff:127.0.0.1]/", "http", "::ffff:7f00:1", true, 0, "/", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = ParseAbsoluteUrl(c.text);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->hostIsIpv6, c.ipv6);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->query, c.query);
    EXPECT_EQ(url->fragment, c.fragment);
  }
}

TEST(Url, RejectsJunk) {
  // Each text breaks one rule or a few. In the IPv6 rows, "1:2:3:4:5:6:7:8::" has eight groups
  // already and leaves nothing for "::" to stand for, and a dotted tail needs four numbers up to
  // 255 without leading zeros.
  const char* cases[] = {
      "",
      "https://",
      "https:/host/",
      "https:host",
      "//host/",
      "host/path",
      "1http://host/",
      "http:///path",
      "://host/",
      // ports
      "http://host:",
      "http://host:/",
      "http://host:0/",
      "http://host:65536/",
      "http://host:8a/",
      "http://host:-1/",
      "http://host:99999999999999999999/",
      // spaces, control characters and backslashes anywhere
      "http://ho st/",
      "http://host /",
      " http://host/",
      "http://host/ ",
      "http://host/a b",
      "http://host\t/",
      "http://host/\x01",
      "http://host/\x7F",
      "http://host\\path",
      "http://host\\@evil.example/",
      // user information can hide the real host
      "http://user@localhost/",
      "http://localhost@evil.example/",
      "http://user:pw@host/",
      // host characters and labels
      "http://%6Cocalhost/",
      "http://h\xC3\xA9llo.example/",
      "http://a!b/",
      "http://a..b/",
      "http://.a/",
      "http://./",
      "http://a,b/",
      // IPv6 literals
      "http://[::1/",
      "http://[::1]x/",
      "http://[::1]:/",
      "http://::1/",
      "http://[]/",
      "http://[::1::]/",
      "http://[1:2:3:4:5:6:7:8:9]/",
      "http://[1:2:3:4:5:6:7:8::]/",
      "http://[12345::]/",
      "http://[fe80::1%25eth0]/",
      "http://[1.2.3.4]/",
      "http://[::1.2.3]/",
      "http://[::1.2.3.256]/",
      "http://[::01.2.3.4]/",
      "http://[:1]/",
      "http://[1:]/",
      "http://[:::]/",
      "http://[g::1]/",
      "http://a]b/",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(ParseAbsoluteUrl(text).has_value()) << text;
  }
}

TEST(Url, DerivedForms) {
  const auto plain = ParseAbsoluteUrl("https://h/a/b?c=d#e");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->EffectivePort(), 443);
  // The fragment is left out of the request target.
  EXPECT_EQ(plain->PathAndQuery(), "/a/b?c=d");
  EXPECT_EQ(plain->HostForUrl(), "h");

  const auto local = ParseAbsoluteUrl("http://[::1]");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->EffectivePort(), 80);
  // With no query, no '?' is appended.
  EXPECT_EQ(local->PathAndQuery(), "/");
  // The host field holds "::1", so the brackets have to be put back before it can stand next to a
  // port.
  EXPECT_EQ(local->HostForUrl(), "[::1]");

  // An explicit port wins over the scheme's default of 80.
  EXPECT_EQ(ParseAbsoluteUrl("http://h:8443/")->EffectivePort(), 8443);
  // A scheme other than http or https still parses, but ftp gets no default port and yields 0.
  EXPECT_EQ(ParseAbsoluteUrl("ftp://h/")->EffectivePort(), 0);
}

}  // namespace
}  // namespace morvane::startup
