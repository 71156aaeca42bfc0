#include "web/server_status.h"

#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "web/strict_json.h"
#include "web/text_get.h"
#include "web/web_texts.h"

namespace morvane::web {
namespace {

using Json = nlohmann::json;

constexpr ServerStatus kUnavailable{ServerState::Unavailable, 0};

}  // namespace

ServerStatus ParseServerStatus(std::string_view body) {
  const std::optional<Json> parsed = ParseStrictJson(body);
  if (!parsed || !parsed->is_object()) {
    return kUnavailable;
  }
  const Json& doc = *parsed;
  ServerStatus status;
  if (const auto it = doc.find("status"); it != doc.end() && it->is_string()) {
    const auto& text = it->get_ref<const std::string&>();
    if (text == "online") {
      status.state = ServerState::Online;
    } else if (text == "offline") {
      status.state = ServerState::Offline;
    }
  }
  if (const auto it = doc.find("players"); it != doc.end() && it->is_number()) {
    // The reader keeps the written form apart: a fraction or an exponent (and an integer too
    // long for 64 bits) becomes a float; "-" makes a signed integer, anything else unsigned.
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    if (it->is_number_unsigned()) {
      const auto value = it->get<std::uint64_t>();
      if (value > static_cast<std::uint64_t>(kMax)) {
        return kUnavailable;
      }
      status.players = static_cast<std::int32_t>(value);
    } else if (it->is_number_integer()) {
      const auto value = it->get<std::int64_t>();
      if (value < kMin || value > kMax) {
        return kUnavailable;
      }
      status.players = static_cast<std::int32_t>(value);
    } else {
      return kUnavailable;
    }
  }
  return status;
}

ServerStatus PollServerStatusOnce(platform::HttpClient& client, std::string_view url,
                                  const StatusOptions& options) {
  try {
    return ParseServerStatus(GetText(client, url, options.timeLimit, options.maxBodyBytes));
  } catch (...) {
    // Nothing is logged: the card's Unavailable is the whole report.
    return kUnavailable;
  }
}

ServerStatus PollServerStatusOnce(std::string_view url, const StatusOptions& options) {
  try {
    platform::HttpClient client(options.client);
    return PollServerStatusOnce(client, url, options);
  } catch (...) {
    return kUnavailable;
  }
}

void RunStatusPoller(const std::function<std::string()>& urlProvider,
                     const std::function<void(const ServerStatus&)>& onResult,
                     const std::function<void(std::int64_t)>& sleeper,
                     const std::atomic<bool>& stopFlag, const StatusOptions& options) {
  std::string url;
  try {
    url = urlProvider();
  } catch (...) {
    // No address: every round fails to connect and shows Unavailable.
    url.clear();
  }
  std::unique_ptr<platform::HttpClient> client;
  while (!stopFlag.load()) {
    ServerStatus status = kUnavailable;
    try {
      if (!client) {
        client = std::make_unique<platform::HttpClient>(options.client);
      }
      status = PollServerStatusOnce(*client, url, options);
    } catch (...) {
      status = kUnavailable;
    }
    try {
      onResult(status);
    } catch (...) {
      // The record's owner failed to take this round; the next one tries again.
    }
    if (stopFlag.load()) {
      break;
    }
    try {
      sleeper(kStatusPollIntervalMs);
    } catch (...) {
      // A sleeper that fails must not turn the loop into a stream of requests.
      platform::SleepMs(kStatusPollIntervalMs);
    }
  }
}

std::string_view ServerStateText(ServerState state, bool spanish) {
  switch (state) {
    case ServerState::Checking:
      return texts::kServerChecking.In(spanish);
    case ServerState::Online:
      return texts::kServerOnline.In(spanish);
    case ServerState::Offline:
      return texts::kServerOffline.In(spanish);
    case ServerState::Unavailable:
      break;
  }
  return texts::kServerUnavailable.In(spanish);
}

std::string PlayersLine(std::int32_t players, bool spanish) {
  return std::to_string(players) + std::string(texts::kPlayersOnlineSuffix.In(spanish));
}

}  // namespace morvane::web
