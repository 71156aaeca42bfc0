// The built morvane-cli's "news" and "status" commands against the in-process server: what
// goes to stdout and stderr, the escaping of the feed's fields, and the exit codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_tool_posix.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"

namespace morvane::web {
namespace {

using test::Outcome;

// GoogleTest builds a new fixture for each test, so a test starts with its own directory and
// server, and the request counts it checks hold only the requests it caused.
class WebCli : public ::testing::Test {
 protected:
  Outcome Cli(const std::vector<std::string>& args) {
    return test::RunTool(MORVANE_CLI_EXE, args, tmp.Path());
  }

  test::TempDir tmp;
  test::TestServer server;
};

TEST_F(WebCli, NewsPrintsOneLinePerItemWithControlCharactersEscaped) {
  server.Serve("/news.json",
               R"({"version":"1.4\tbeta","items":[
                    {"category":"Event","title":"Siege","body":"Line 1\nLine 2\r\n\\o/","url":"https://x.example/s"},
                    {"title":"Caf\u00e9","body":"bell\u0007 del\u007f"},
                    {"category":"skipped"}]})");
  const Outcome o = Cli({"news", server.Url("/news.json")});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out,
            "version\t1.4\\tbeta\n"
            "Event\tSiege\tLine 1\\nLine 2\\r\\n\\\\o/\thttps://x.example/s\n"
            "\tCaf\xC3\xA9\tbell\\x07 del\\x7F\t\n");
  EXPECT_EQ(o.err, "");

  // An empty root array is a valid feed, so the version line is still printed, with nothing after
  // its tab.
  server.Serve("/empty.json", "[]");
  const Outcome empty = Cli({"news", server.Url("/empty.json")});
  EXPECT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(empty.out, "version\t\n");
}

TEST_F(WebCli, NewsFailuresExitOneAndRefusedOrMissingUrlsTwo) {
  server.Serve("/missing.json", "", {test::Behavior::Status(404)});
  server.Serve("/broken.json", R"({"items":[],})");
  for (const char* path : {"/missing.json", "/broken.json"}) {
    const Outcome o = Cli({"news", server.Url(path)});
    EXPECT_EQ(o.code, 1) << path;
    EXPECT_EQ(o.out, "") << path;
    EXPECT_NE(o.err.find("morvane-cli news: "), std::string::npos) << path << ": " << o.err;
  }
  // Code 2 covers a wrong number of arguments as well as addresses the tool refuses: plain http to
  // a named host, the file scheme, and ftp even on loopback.
  const std::vector<std::string> refused[] = {{"news", "http://news.example/news.json"},
                                              {"news", "file:///etc/passwd"},
                                              {"news"},
                                              {"status", "ftp://127.0.0.1/status"},
                                              {"status"},
                                              {"status", "a", "b"}};
  for (const auto& args : refused) {
    const Outcome o = Cli(args);
    EXPECT_EQ(o.code, 2) << args.back();
    EXPECT_EQ(o.out, "") << args.back();
    EXPECT_NE(o.err, "") << args.back();
  }
  // Two failing runs make two requests in total, so a failed fetch is not repeated.
  EXPECT_EQ(server.RequestCount("/missing.json") + server.RequestCount("/broken.json"), 2);
}

TEST_F(WebCli, StatusPrintsWhatOneRoundStores) {
  // A round that ends as Unavailable still exits 0, because the state itself is the answer. The
  // fraction 12.5 resets both state and count, while -3 is printed as it stands.
  const struct {
    std::string body;
    std::vector<test::Behavior> behaviours;
    std::string out;
  } cases[] = {
      {R"({"status":"online","players":57})", {}, "Online\t57\n"},
      {R"({"status":"offline","players":4})", {}, "Offline\t4\n"},
      {R"({"status":"online","players":12.5})", {}, "Unavailable\t0\n"},
      {R"({"status":"online","players":-3})", {}, "Online\t-3\n"},
      {"", {test::Behavior::Status(500)}, "Unavailable\t0\n"},
  };
  for (const auto& c : cases) {
    server.Serve("/status", c.body, c.behaviours);
    const Outcome o = Cli({"status", server.Url("/status")});
    EXPECT_EQ(o.code, 0) << c.body;
    EXPECT_EQ(o.out, c.out) << c.body;
  }
}

}  // namespace
}  // namespace morvane::web
