// The game server's status for the server card: one round asks the web site's status endpoint
// for a small JSON object ("status", "players"); the poller repeats a round once a minute for
// the life of the process. ParseServerStatus reads an answer from its bytes alone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/http.h"

namespace morvane::web {

// The window's serverState; Checking only until the first round has ended.
enum class ServerState : std::int32_t {
  Checking = 0,
  Online = 1,
  Offline = 2,
  Unavailable = 3,
};

// What one round stores: serverState and serverPlayers, written together. The count is kept
// whatever the state, though only the Online state shows it.
struct ServerStatus {
  ServerState state = ServerState::Unavailable;
  std::int32_t players = 0;
  friend bool operator==(const ServerStatus&, const ServerStatus&) = default;
};

// Each round's request must be done within this time (connection, headers and body).
inline constexpr std::chrono::milliseconds kStatusTimeLimit{8000};
// Pause after each round, the first round going out at once.
inline constexpr std::int64_t kStatusPollIntervalMs = 60000;
// The answer is a few dozen bytes; the cap keeps a hostile server from filling memory.
inline constexpr std::size_t kMaxStatusBytes = 64 * 1024;

// One answer body as a round reads it:
// - not exactly one standard JSON document (no comments, no trailing commas), or a root that is
//   not an object: Unavailable, 0;
// - "status" the string "online" gives Online, "offline" Offline (exact, case-sensitive); any
//   other text, another type or no "status": Unavailable;
// - "players", when a number, must be a plain integer (no fraction, no exponent) within the
//   signed 32-bit range and is then the count; any other number makes the whole answer
//   Unavailable, 0. A "players" of another type, or none, leaves the count at 0.
// A repeated key counts by its last value.
ServerStatus ParseServerStatus(std::string_view body);

struct StatusOptions {
  std::chrono::milliseconds timeLimit = kStatusTimeLimit;
  std::size_t maxBodyBytes = kMaxStatusBytes;
  platform::HttpClientOptions client;  // tests may trust a CA of their own
};

// One round: GET `url`, read the whole body as text, parse it. Every failure (no connection,
// time limit, a status outside 200 to 299, a body over the cap, the answers above) gives
// Unavailable with the count read before it, which is 0. Never throws. The first form uses the
// caller's client (the poller keeps one for its whole life), the second one of its own.
ServerStatus PollServerStatusOnce(platform::HttpClient& client, std::string_view url,
                                  const StatusOptions& options = {});
ServerStatus PollServerStatusOnce(std::string_view url, const StatusOptions& options = {});

// The body of the status thread. Calls `urlProvider` once, before the first round (the window
// passes LauncherSettings::ReadStatusUrl, which reads "status.url" and falls back to the
// built-in address); then repeats: one round, `onResult` with what it gave (the window stores
// both fields under stateLock and requests a repaint), `sleeper`(kStatusPollIntervalMs)
// (the window passes morvane::SleepMs). One HTTP client serves every round; when it cannot be
// made, the round is Unavailable and the next round tries again. An exception from a callback
// is swallowed and the loop goes on. Returns only once `stopFlag` is found set, which is
// checked before each round and before each sleep, so with a real sleep it may take one round
// and one pause; the product never sets it.
void RunStatusPoller(const std::function<std::string()>& urlProvider,
                     const std::function<void(const ServerStatus&)>& onResult,
                     const std::function<void(std::int64_t)>& sleeper,
                     const std::atomic<bool>& stopFlag, const StatusOptions& options = {});

// The server card's state line: "Checking…", "Online", "Offline", "Unavailable" or their
// Spanish forms.
std::string_view ServerStateText(ServerState state, bool spanish);
// "<players> players online" / "<players> jugadores en línea", the count in plain decimal
// digits; the card shows it in the Online state only.
std::string PlayersLine(std::int32_t players, bool spanish);

}  // namespace morvane::web
