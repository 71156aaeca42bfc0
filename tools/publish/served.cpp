// What an update location serves now, asked the way the launcher asks it: the serial of the
// release that players there may already have installed.
#include <chrono>
#include <exception>

#include "integrity/manifest.h"
#include "platform/http.h"
#include "startup/update_server.h"
#include "tools/publish/publish.h"
#include "updater/update_run.h"

namespace morvane::publish {
namespace {

constexpr int kStatusNotFound = 404;

}  // namespace

// Status 404 gives nullopt, so a first release can go ahead. Other failed requests throw a
// PublishError that names the URL, so they cannot be mistaken for an empty location.
std::optional<std::int64_t> ServedSerial(const std::string& baseUrl) {
  const std::string url =
      startup::FileUrl(startup::NormalizeBaseUrl(baseUrl), startup::kManifestName);
  // The two callbacks note why they stop the transfer in these locals and then throw with an empty
  // text. The handler below decides by the locals, not by the exception, and uses e.what() only
  // when neither was set.
  std::optional<int> refusedStatus;
  bool tooLarge = false;
  platform::MemorySink sink(
      updater::kMaxManifestBytes,
      [&](int status) {
        refusedStatus = status;
        throw PublishError("");
      },
      [&] {
        tooLarge = true;
        throw PublishError("");
      });
  platform::HttpRequest request;
  request.url = url;
  request.headersLimit = std::chrono::seconds(40);
  try {
    platform::HttpClient client;
    client.Get(request, sink);
  } catch (const std::exception& e) {
    // An empty optional never equals 404, so a connection that failed before any status arrived
    // falls through to the last throw.
    if (refusedStatus == kStatusNotFound) {
      return std::nullopt;  // nothing published there yet
    }
    if (refusedStatus) {
      throw PublishError("cannot read the serial served at " + url + ": HTTP status " +
                         std::to_string(*refusedStatus));
    }
    if (tooLarge) {
      throw PublishError("cannot read the serial served at " + url +
                         ": the answer is larger than any manifest the launcher reads");
    }
    throw PublishError("cannot read the serial served at " + url + ": " + e.what());
  }
  const std::optional<integrity::ManifestFreshness> freshness =
      integrity::ReadManifestFreshness(sink.Take());
  if (!freshness) {
    throw PublishError(url + " is not a client manifest; check the URL");
  }
  return freshness->serial;
}

}  // namespace morvane::publish
