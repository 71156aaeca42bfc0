// status URL
// One round of the launcher's server-status poll against URL, printed as the window stores it:
// "<state><TAB><players>", the state one of Online, Offline, Unavailable (every failure of the
// round is Unavailable, as on the server card). Exit 0 once the round has run, 2 when URL is
// not an accepted endpoint.
#include <cstdio>
#include <string>
#include <string_view>

#include "tools/cli/cli.h"
#include "web/server_status.h"

namespace morvane::cli {
namespace {

const char* StateName(web::ServerState state) {
  switch (state) {
    case web::ServerState::Checking:
      return "Checking";
    case web::ServerState::Online:
      return "Online";
    case web::ServerState::Offline:
      return "Offline";
    case web::ServerState::Unavailable:
      break;
  }
  return "Unavailable";
}

}  // namespace

int StatusCommand(const Args& args) {
  constexpr std::string_view kName = "status";
  const std::optional<std::string> url = EndpointArgument(kName, args);
  if (!url) {
    return kExitError;
  }
  const web::ServerStatus status = web::PollServerStatusOnce(*url);
  std::printf("%s\t%ld\n", StateName(status.state), static_cast<long>(status.players));
  return kExitOk;
}

}  // namespace morvane::cli
