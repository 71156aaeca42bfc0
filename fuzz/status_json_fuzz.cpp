// Feeds arbitrary bytes to the server-status reader. Checks the rules the server card relies
// on: never Checking; Online or Offline only for an object whose "status" is exactly that word;
// a count other than 0 only when it is written in the text as a plain integer; and nothing but
// Unavailable, 0 for bytes that are not one standard JSON object.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "web/server_status.h"

namespace {

using morvane::web::ServerState;

using morvane::fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const morvane::web::ServerStatus status = morvane::web::ParseServerStatus(text);
  Check(status.state != ServerState::Checking);

  // The library's own reader, except that it stops at a NUL byte, which no JSON text may hold.
  const bool hasNul = text.find('\0') != std::string_view::npos;
  const auto doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false, false);
  if (hasNul || doc.is_discarded() || !doc.is_object()) {
    Check(status.state == ServerState::Unavailable && status.players == 0);
    return 0;
  }
  const auto word = doc.find("status");
  if (status.state == ServerState::Online) {
    Check(word != doc.end() && *word == "online");
  }
  if (status.state == ServerState::Offline) {
    Check(word != doc.end() && *word == "offline");
  }
  if (status.players != 0) {
    // The count comes back as the same decimal text as the number in the document.
    const auto players = doc.find("players");
    Check(players != doc.end() && players->is_number_integer());
    Check(players->dump() == std::to_string(status.players));
  }
  return 0;
}
