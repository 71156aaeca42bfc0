#include "launch/game_environment.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane::launch {
namespace {

using namespace std::string_literals;

TEST(GameEnvironment, TheTokenReplacesEveryEarlierOneInTheSystemsOrder) {
  struct Case {
    const char* name;
    std::wstring block;
    std::wstring expected;
  };
  const Case cases[] = {
      {"empty environment", L""s, L"MRV_SESSION=t\0\0"s},
      {"only the closing NUL", L"\0"s, L"MRV_SESSION=t\0\0"s},
      {"sorted in, names compared ignoring case",
       L"=C:=C:\\x\0ALLUSERSPROFILE=a\0mozilla=m\0Path=p\0windir=w\0\0"s,
       L"=C:=C:\\x\0ALLUSERSPROFILE=a\0mozilla=m\0MRV_SESSION=t\0Path=p\0windir=w\0\0"s},
      // One inherited from whatever started the launcher, in any case: the game gets only the
      // new token.
      {"an earlier token in another case", L"A=1\0mrv_session=stale\0Z=2\0\0"s,
       L"A=1\0MRV_SESSION=t\0Z=2\0\0"s},
      {"an earlier token twice, one empty", L"MRV_SESSION=\0MRV_SESSION=old\0\0"s,
       L"MRV_SESSION=t\0\0"s},
      // Names that only start like it, or hold it in their value, are other variables.
      {"look-alikes stay", L"MRV=y\0MRV_SESSIONS=x\0OTHER=MRV_SESSION=z\0\0"s,
       L"MRV=y\0MRV_SESSION=t\0MRV_SESSIONS=x\0OTHER=MRV_SESSION=z\0\0"s},
      {"a block without its closing NUL", L"A=1\0B=2"s, L"A=1\0B=2\0MRV_SESSION=t\0\0"s},
      {"non-ASCII values pass unchanged", L"USERNAME=Ana Mar\u00EDa\0\0"s,
       L"MRV_SESSION=t\0USERNAME=Ana Mar\u00EDa\0\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EnvironmentBlockWith(c.block, L"MRV_SESSION", L"t"), c.expected);
  }
}

}  // namespace
}  // namespace morvane::launch
