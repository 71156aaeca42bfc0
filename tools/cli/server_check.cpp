// server-check [--public-key B64] [--min-days N] [--min-serial N] BASE_URL...
// What players of every update location would get, checked without downloading the client:
// each location's manifest and signature are fetched and verified as the launcher does, and
// every listed file is asked for its size only (an open range whose body is not read); the chunk
// index of every large listed file is read whole, through the chain of digests from the signed
// "@chunks" line down to each list, as a launcher would trust it. One line per location on
// stdout, then one line per problem; exit 0 when there is none, 1 when there is any, 2 on a
// usage error. Meant for cron, which mails whatever a failing run printed.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "integrity/chunk_index.h"
#include "integrity/freshness.h"
#include "integrity/manifest.h"
#include "integrity/signature.h"
#include "platform/errors.h"
#include "platform/http.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "startup/update_server.h"
#include "tools/cli/cli.h"
#include "updater/update_run.h"

namespace morvane::cli {
namespace {

constexpr std::string_view kName = "server-check";
constexpr std::int64_t kSecondsPerDay = 86400;

class FetchFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

platform::Bytes Fetch(platform::HttpClient& client, const std::string& url, std::size_t limit) {
  platform::MemorySink sink(
      limit,
      [&url](int status) {
        throw FetchFailed("GET " + url + ": HTTP status " + std::to_string(status));
      },
      [&url, limit] {
        throw FetchFailed("GET " + url + ": answer longer than " + std::to_string(limit) +
                          " bytes");
      });
  platform::HttpRequest request;
  request.url = url;
  client.Get(request, sink);
  return sink.Take();
}

// Keeps the headers of the answer and none of its body.
class HeadersOnly final : public platform::HttpSink {
 public:
  bool OnResponse(const platform::HttpResponse& response) override {
    response_ = response;
    return false;
  }
  void OnBody(platform::ByteView /*chunk*/) override {}
  const platform::HttpResponse& Response() const { return response_; }

 private:
  platform::HttpResponse response_;
};

// The size the server would send for a file, from the answer to "bytes=0-"; nothing when the
// answer does not tell it. An empty file has no byte 0, so its answer is 416 "bytes */0".
struct Sized {
  int status = 0;
  std::optional<std::int64_t> size;
};

Sized AskSize(platform::HttpClient& client, const std::string& url) {
  platform::HttpRequest request;
  request.url = url;
  request.rangeFrom = 0;
  HeadersOnly sink;
  client.Get(request, sink);
  const platform::HttpResponse& r = sink.Response();
  Sized sized{r.status, std::nullopt};
  if ((r.status == 206 || r.status == 416) && r.contentRange && r.contentRange->total) {
    sized.size = r.contentRange->total;
  } else if (r.status == 200) {
    sized.size = r.contentLength;
  }
  return sized;
}

class IndexBroken : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads one index as it arrives, holding its top and one list at a time: the top against the
// signed line, each list against the top (ParseSectionList checks the list's digest), and the
// length of the whole. The first fault stops the transfer.
class IndexSink final : public platform::HttpSink {
 public:
  explicit IndexSink(const integrity::ChunkLine& line) : line_(line) {}

  bool OnResponse(const platform::HttpResponse& response) override {
    status_ = response.status;
    return status_ >= 200 && status_ <= 299;
  }

  void OnBody(platform::ByteView chunk) override {
    received_ += chunk.size();
    while (!chunk.empty()) {
      if (top_ && section_ == top_->sections.size()) {
        return;  // past the last list: counted, told in Fault()
      }
      const std::uint64_t wanted = top_ ? top_->ListBytes(section_) : line_.topLength;
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(wanted - part_.size(), chunk.size()));
      part_.insert(part_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
      chunk = chunk.subspan(take);
      if (part_.size() < wanted) {
        return;
      }
      if (!top_) {
        if (platform::Sha256Of(part_) != line_.topDigest) {
          throw IndexBroken("its top does not match the manifest's @chunks line");
        }
        top_ = integrity::ParseChunkTop(part_);
        if (!top_) {
          throw IndexBroken("it is not a chunk index of this format");
        }
      } else {
        if (!integrity::ParseSectionList(*top_, section_, part_)) {
          throw IndexBroken("the list of section " + std::to_string(section_ + 1) + " of " +
                            std::to_string(top_->sections.size()) + " does not match the top");
        }
        ++section_;
      }
      part_.clear();
    }
  }

  int Status() const { return status_; }
  // What is wrong with a whole answer that broke no digest.
  std::optional<std::string> Fault() const {
    const std::uint64_t expected = top_ ? top_->IndexBytes() : line_.topLength;
    if (received_ != expected || (top_ && section_ != top_->sections.size())) {
      return std::to_string(received_) + " bytes served, " +
             (top_ ? "the index is " : "its top alone is ") + std::to_string(expected);
    }
    return std::nullopt;
  }
  const std::optional<integrity::ChunkTop>& Top() const { return top_; }

 private:
  const integrity::ChunkLine& line_;
  int status_ = 0;
  std::uint64_t received_ = 0;
  std::optional<integrity::ChunkTop> top_;
  std::size_t section_ = 0;  // the list being read
  platform::Bytes part_;     // the top or list under way
};

struct Location {
  std::string baseUrl;
  std::optional<integrity::ManifestFreshness> freshness;  // when the manifest verified
};

class Checker {
 public:
  Checker(platform::ByteView key, std::int64_t minDays, std::optional<std::int64_t> minSerial)
      : key_(key), minDays_(minDays), minSerial_(minSerial) {}

  void Check(const std::string& given) {
    Location location{given, std::nullopt};
    const std::string base = startup::NormalizeBaseUrl(given);
    platform::Bytes manifestBytes;
    std::optional<platform::Bytes> signature;
    try {
      manifestBytes = Fetch(client_, startup::FileUrl(base, startup::kManifestName),
                            updater::kMaxManifestBytes);
      signature = integrity::DecodeSignatureText(Fetch(
          client_, startup::FileUrl(base, startup::kSignatureName), updater::kMaxSignatureBytes));
    } catch (const FetchFailed& e) {
      Problem(given, e.what());
      locations_.push_back(location);
      return;
    } catch (const std::exception& e) {
      Problem(given, std::string(e.what()) + " (" + platform::ErrorTypeName(e) + ")");
      locations_.push_back(location);
      return;
    }
    if (!signature) {
      Problem(given, std::string(startup::kSignatureName) + " is not Base64");
    } else if (!integrity::VerifySignature(manifestBytes, *signature, key_)) {
      Problem(given, "the signature of " + std::string(startup::kManifestName) +
                         " does not verify under the key (launchers ignore this location)");
      signature.reset();
    }
    const integrity::ManifestParseResult parsed =
        integrity::ParseManifestDetailed(std::move(manifestBytes));
    if (parsed.status != integrity::ManifestStatus::Ok) {
      Problem(given, std::string(startup::kManifestName) + " is not a client manifest");
      locations_.push_back(location);
      return;
    }
    const integrity::ManifestFreshness& freshness = parsed.manifest.Freshness();
    if (signature) {
      location.freshness = freshness;
    }
    CheckFreshness(given, freshness);

    std::int64_t bytes = 0;
    for (const integrity::Manifest::Item item : parsed.manifest) {
      bytes += std::max<std::int64_t>(item.entry.Size, 0);
      CheckFile(given, startup::FileUrl(base, item.path), item.path, item.entry.Size);
    }
    CheckIndexes(given, base, parsed.manifest);
    std::printf("%s: %s, %zu files, %lld bytes\n", given.c_str(), FreshnessText(freshness).c_str(),
                parsed.manifest.size(), static_cast<long long>(bytes));
    locations_.push_back(location);
  }

  // Every location must serve the same release, or players get different ones by chance.
  void CompareSerials() {
    std::map<std::int64_t, std::vector<std::string>> bySerial;
    for (const Location& l : locations_) {
      if (l.freshness) {
        bySerial[l.freshness->serial.value_or(0)].push_back(l.baseUrl);
      }
    }
    if (bySerial.size() < 2) {
      return;
    }
    std::string which;
    for (const auto& [serial, urls] : bySerial) {
      for (const std::string& url : urls) {
        which += (which.empty() ? "" : ", ") + url + " " +
                 (serial == 0 ? std::string("none") : std::to_string(serial));
      }
    }
    Problem("all locations", "the serial differs between locations: " + which);
  }

  int Problems() const { return problems_; }

 private:
  void CheckFreshness(const std::string& url, const integrity::ManifestFreshness& f) {
    if (f.malformed) {
      Problem(url, "a malformed @serial or @expires line (launchers refuse the manifest)");
    }
    if (minSerial_ && f.serial.value_or(0) < *minSerial_) {
      Problem(url, "serial " + (f.serial ? std::to_string(*f.serial) : std::string("none")) +
                       " is below --min-serial " + std::to_string(*minSerial_));
    }
    if (f.expires) {
      const integrity::UtcSeconds now = integrity::SystemUtcNow();
      if (integrity::HasExpired(*f.expires, now)) {
        Problem(url, "expired on " + integrity::FormatUtcTime(*f.expires) +
                         " (launchers refuse it); re-sign it");
      } else if (*f.expires - now < minDays_ * kSecondsPerDay) {
        Problem(url, "expires on " + integrity::FormatUtcTime(*f.expires) + ", in less than " +
                         std::to_string(minDays_) + " days; re-sign it");
      }
    }
  }

  void CheckFile(const std::string& location, const std::string& url, std::string_view path,
                 std::int64_t listed) {
    const std::string name(path);
    try {
      const Sized sized = AskSize(client_, url);
      if (sized.status == 404 || sized.status == 410) {
        Problem(location,
                "missing: " + name + " (HTTP status " + std::to_string(sized.status) + ")");
      } else if (sized.status != 200 && sized.status != 206 &&
                 !(sized.status == 416 && sized.size == 0)) {
        Problem(location, name + ": HTTP status " + std::to_string(sized.status));
      } else if (!sized.size) {
        Problem(location, name + ": the server does not tell its size");
      } else if (listed > 0 && *sized.size != listed) {
        Problem(location, name + ": " + std::to_string(*sized.size) +
                              " bytes served, the manifest lists " + std::to_string(listed));
      }
    } catch (const std::exception& e) {
      Problem(location, name + ": " + e.what() + " (" + platform::ErrorTypeName(e) + ")");
    }
  }

  // The indexes a launcher would use: those of the listed files of at least the minimum size,
  // each read once however many files share it. A malformed "@chunks" line only costs its file
  // the chunked update, but it is not what the publisher writes.
  void CheckIndexes(const std::string& location, const std::string& base,
                    const integrity::Manifest& manifest) {
    const std::string_view text = platform::AsText(manifest.Source());
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t lf = std::min(text.find('\n', pos), text.size());
      const std::string_view line = platform::Trim(text.substr(pos, lf - pos));
      pos = lf + 1;
      if (line.substr(0, integrity::kChunksKeyword.size()) == integrity::kChunksKeyword &&
          line.find('|') == std::string_view::npos && !integrity::ParseChunkLine(line)) {
        Problem(location, "a malformed @chunks line (launchers download its file whole): " +
                              std::string(line));
      }
    }
    for (const integrity::ChunkLine& line : integrity::ReadChunkLines(manifest.Source())) {
      const std::string digest = platform::ToHex(line.file);
      for (const integrity::Manifest::Item item : manifest) {
        if (item.entry.Size >= integrity::kChunkedMinimumSize &&
            platform::EqualsIgnoreCase(item.entry.Hash, digest)) {
          CheckIndex(location, base, line, item.path, item.entry.Size);
          break;
        }
      }
    }
  }

  void CheckIndex(const std::string& location, const std::string& base,
                  const integrity::ChunkLine& line, std::string_view path, std::int64_t listed) {
    const std::string indexPath = integrity::ChunkIndexPath(line.file);
    const std::string name = indexPath + " (the chunk index of " + std::string(path) + ")";
    const std::string fallback = " (launchers download " + std::string(path) + " whole)";
    IndexSink sink(line);
    try {
      platform::HttpRequest request;
      request.url = startup::FileUrl(base, indexPath);
      client_.Get(request, sink);
    } catch (const IndexBroken& e) {
      Problem(location, name + ": " + e.what() + fallback);
      return;
    } catch (const std::exception& e) {
      Problem(location, name + ": " + e.what() + " (" + platform::ErrorTypeName(e) + ")");
      return;
    }
    if (sink.Status() == 404 || sink.Status() == 410) {
      Problem(location,
              "missing: " + name + " (HTTP status " + std::to_string(sink.Status()) + ")");
    } else if (sink.Status() < 200 || sink.Status() > 299) {
      Problem(location, name + ": HTTP status " + std::to_string(sink.Status()));
    } else if (const std::optional<std::string> fault = sink.Fault()) {
      Problem(location, name + ": " + *fault + fallback);
    } else if (sink.Top()->fileSize != static_cast<std::uint64_t>(listed)) {
      Problem(location, name + ": it indexes " + std::to_string(sink.Top()->fileSize) +
                            " bytes, the manifest lists " + std::to_string(listed) + fallback);
    }
  }

  void Problem(const std::string& where, const std::string& what) {
    ++problems_;
    std::printf("problem: %s: %s\n", where.c_str(), OneLine(what, OtherControls::InHex).c_str());
  }

  platform::ByteView key_;
  std::int64_t minDays_;
  std::optional<std::int64_t> minSerial_;
  platform::HttpClient client_;
  std::vector<Location> locations_;
  int problems_ = 0;
};

}  // namespace

int ServerCheckCommand(const Args& args) {
  std::string problem;
  const auto parsed =
      ReadOptions(args, {}, {"--public-key", "--min-days", "--min-serial"}, problem);
  if (!parsed) {
    PrintError(kName, problem);
    return kExitError;
  }
  if (parsed->positional.empty()) {
    PrintError(kName, "give at least one BASE_URL");
    return kExitError;
  }
  const std::optional<platform::Bytes> key = PublicKeyOption(*parsed);
  if (!key) {
    return kExitError;
  }
  std::int64_t minDays = 0;
  std::optional<std::int64_t> minSerial;
  for (const char* option : {"--min-days", "--min-serial"}) {
    const auto it = parsed->options.find(option);
    if (it == parsed->options.end()) {
      continue;
    }
    const std::optional<std::int64_t> value = integrity::ParseSerial(it->second);
    if (!value || (std::string_view(option) == "--min-days" && *value > 36500)) {
      PrintError(kName, std::string(option) + " takes a whole number, not \"" + it->second + "\"");
      return kExitError;
    }
    (std::string_view(option) == "--min-days" ? minDays : minSerial.emplace()) = *value;
  }
  try {
    Checker checker(*key, minDays, minSerial);
    for (const std::string& url : parsed->positional) {
      checker.Check(url);
    }
    checker.CompareSerials();
    return checker.Problems() == 0 ? kExitOk : kExitNo;
  } catch (const std::exception& e) {
    PrintError(kName, platform::ErrorTypeName(e) + ": " + e.what());
    return kExitError;
  }
}

}  // namespace morvane::cli
