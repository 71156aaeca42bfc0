// The client manifest built from a client folder. Every path is checked against what the
// launcher will do with it, so a published manifest never lists a file that the launcher
// skips, cannot create on Windows, or would judge differently from the operator's copy.
#include <algorithm>
#include <array>
#include <limits>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "integrity/integrity_check.h"
#include "integrity/manifest.h"
#include "platform/file.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "startup/update_server.h"
#include "tools/publish/publish.h"
#include "tools/publish/publish_internal.h"

namespace morvane::publish {
namespace {

constexpr std::size_t kReadBufferBytes = std::size_t{1024} * 1024;
using startup::kTempSuffix;
bool AsciiEndsWithIgnoreCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         platform::EqualsIgnoreCase(s.substr(s.size() - suffix.size()), suffix);
}

std::optional<std::string> SegmentProblem(std::string_view segment) {
  if (segment.empty()) {
    return "has an empty segment";
  }
  if (segment == "." || segment == "..") {
    return "has a \".\" or \"..\" segment";
  }
  // The launcher's own rule: a name it would drop from the manifest is never published.
  switch (integrity::WindowsNameProblemOf(segment)) {
    case integrity::WindowsNameProblem::None:
      return std::nullopt;
    case integrity::WindowsNameProblem::Empty:
      return "has an empty segment";
    case integrity::WindowsNameProblem::ControlCharacter:
      return "has a control character";
    case integrity::WindowsNameProblem::ForbiddenCharacter:
      return "has a character that Windows does not allow in file names (< > \" ? *)";
    case integrity::WindowsNameProblem::TrailingDotOrSpace:
      return "has a name ending in a dot or a space, which Windows drops";
    case integrity::WindowsNameProblem::DeviceName:
      return "has a name that Windows reserves for a device";
  }
  return std::nullopt;
}

std::string JoinSegments(const std::vector<std::string>& segments, std::size_t count) {
  std::string joined;
  for (std::size_t i = 0; i < count; ++i) {
    joined += (i > 0 ? "/" : "");
    joined += segments[i];
  }
  return joined;
}

[[noreturn]] void ThrowListError(const std::filesystem::path& dir, const std::error_code& ec) {
  throw platform::IoError("cannot list " + platform::PathToUtf8(dir) + ": " + ec.message(),
                          ec.value());
}

}  // namespace

std::optional<std::string> ManifestPathProblem(std::string_view path) {
  if (path.empty()) {
    return "the path is empty";
  }
  if (path.front() == '/') {
    return "the path is absolute";
  }
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      return "has a control character";
    }
    if (ch == '\\' || ch == ':') {
      return "has a \"\\\" or \":\", which the launcher refuses";
    }
    if (ch == '|') {
      return "has a \"|\", the manifest's field separator";
    }
  }
  if (platform::Utf16ToUtf8(platform::Utf8ToUtf16(path)) != path) {
    return "is not valid UTF-8";
  }
  if (platform::Trim(path).data() != path.data()) {
    return "starts with white space, which the manifest's line trimming would drop";
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (auto problem = SegmentProblem(segment)) {
      return problem;
    }
    if (slash == std::string_view::npos) {
      break;
    }
    start = slash + 1;
  }
  if (AsciiEndsWithIgnoreCase(path, kTempSuffix)) {
    return "ends with \"" + std::string(kTempSuffix) +
           "\", the suffix of the launcher's unfinished downloads";
  }
  // The launcher's own rule has the last word, should it ever be stricter than the above.
  if (!integrity::IsSafeManifestPath(path)) {
    return "is a path the launcher skips";
  }
  return std::nullopt;
}

std::vector<std::string> PathsTooLongForUsualClientFolders(const std::vector<std::string>& paths) {
  std::vector<std::string> tooLong;
  for (const std::string& path : paths) {
    if (platform::Utf8ToUtf16(path).size() > kLongestUsualManifestPath) {
      tooLong.push_back(path);
    }
  }
  return tooLong;
}

std::vector<std::string> ListClientFiles(const std::filesystem::path& clientDir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(clientDir, ec)) {
    throw PublishError(platform::PathToUtf8(clientDir) + " is not a folder");
  }
  // Every refusal of one run is gathered, so that a folder with several bad names is fixed in
  // one go rather than one publish per name.
  std::vector<std::string> refusals;
  const auto refuse = [&refusals](std::string_view path, std::string_view why) {
    refusals.push_back("cannot publish " + detail::Quoted(path) + ": " + std::string(why));
  };
  std::vector<std::string> files;
  std::unordered_set<std::string> foldedFolders;
  std::vector<std::string> segments;
  std::filesystem::recursive_directory_iterator it(clientDir, ec);
  if (ec) {
    ThrowListError(clientDir, ec);
  }
  for (const std::filesystem::recursive_directory_iterator end; it != end;) {
    const auto depth = static_cast<std::size_t>(it.depth());
    const std::filesystem::path name = it->path().filename();
    segments.resize(depth + 1);
    segments[depth] = platform::PathToUtf8(name);
    const std::string relative = JoinSegments(segments, depth + 1);
    std::error_code typeError;
    const bool isLink = it->is_symlink(typeError);
    if (platform::PathFromUtf8(segments[depth]) != name) {
      refuse(relative, "the name is not valid Unicode");
      if (it->is_directory(typeError) && !isLink) {
        it.disable_recursion_pending();
      }
    } else if (it->is_directory(typeError)) {
      if (isLink) {
        refuse(relative, "links to folders are not followed");
      } else {
        foldedFolders.insert(platform::FoldCase(relative));
      }
    } else if (it->is_regular_file(typeError)) {
      // A link would publish whatever it points to, anywhere on this machine.
      if (isLink) {
        refuse(relative, "links to files are not followed");
      } else {
        files.push_back(relative);
      }
    } else {
      refuse(relative, "it is neither a file nor a folder");
    }
    it.increment(ec);
    if (ec) {
      ThrowListError(clientDir, ec);
    }
  }
  if (files.empty() && refusals.empty()) {
    throw PublishError("no files below " + platform::PathToUtf8(clientDir) +
                       ": the launcher refuses an empty manifest");
  }

  std::sort(files.begin(), files.end());  // char_traits<char> compares bytes as unsigned
  std::unordered_map<std::string, const std::string*> byFolded;
  for (const std::string& path : files) {
    if (auto problem = ManifestPathProblem(path)) {
      refuse(path, *problem);
      continue;
    }
    const std::string top = path.substr(0, path.find('/'));
    if (integrity::IsForbiddenLooseName(top)) {
      refuse(path, "the launcher refuses a client with " + detail::Quoted(top) +
                       " at its top level (loose content)");
      continue;
    }
    const std::string folded = platform::FoldCase(path);
    const auto [other, added] = byFolded.emplace(folded, &path);
    if (!added) {
      refuse(path, "it differs from " + detail::Quoted(*other->second) +
                       " only in letter case, and Windows keeps one file for both");
    } else if (foldedFolders.count(folded) != 0) {
      refuse(path, "a folder of the same name (ignoring case) exists too");
    }
  }
  if (!refusals.empty()) {
    std::string message;
    for (const std::string& line : refusals) {
      message += (message.empty() ? "" : "\n") + line;
    }
    throw PublishError(message);
  }
  return files;
}

ManifestFile DescribeFile(const std::filesystem::path& file, std::string manifestPath) {
  platform::File in = platform::File::OpenRead(file, platform::FileShare::Read);
  platform::Sha256 digest;
  std::vector<std::uint8_t> buffer(kReadBufferBytes);
  std::int64_t size = 0;
  while (const std::size_t got = in.Read(buffer)) {
    digest.Update(platform::ByteView(buffer.data(), got));
    size += static_cast<std::int64_t>(got);
  }
  const platform::Sha256Digest value = digest.Final();
  return ManifestFile{std::move(manifestPath), size, platform::ToHex(value)};
}

std::string ManifestText(const std::vector<ManifestFile>& files,
                         const std::optional<ManifestStamp>& stamp,
                         const std::vector<integrity::ChunkLine>& chunks) {
  std::string text(integrity::kManifestMagic);
  text += '\n';
  if (stamp) {
    if (!integrity::ParseSerial(std::to_string(stamp->serial))) {
      throw PublishError("cannot publish serial " + std::to_string(stamp->serial) +
                         ": a serial is a whole number from 1 to 9223372036854775807");
    }
    text.append(integrity::kSerialKeyword).append(" ").append(std::to_string(stamp->serial));
    text += '\n';
    if (stamp->expires) {
      text.append(integrity::kExpiresKeyword).append(" ");
      text.append(integrity::FormatUtcTime(*stamp->expires));
      text += '\n';
    }
  }
  for (const ManifestFile& f : files) {
    text += f.path;
    text += '|';
    text += std::to_string(f.size);
    text += '|';
    text += f.sha256;
    text += '\n';
  }
  for (const integrity::ChunkLine& line : chunks) {
    text += integrity::ChunkLineText(line);
    text += '\n';
  }
  return text;
}

std::string BuildManifest(const std::filesystem::path& clientDir,
                          const std::optional<ManifestStamp>& stamp) {
  std::vector<ManifestFile> described;
  for (std::string& path : ListClientFiles(clientDir)) {
    const std::filesystem::path file = integrity::ClientFilePath(clientDir, path);
    described.push_back(DescribeFile(file, std::move(path)));
  }
  return ManifestText(described, stamp);
}

void WriteManifest(const std::filesystem::path& clientDir, const std::filesystem::path& out,
                   const std::optional<ManifestStamp>& stamp) {
  if (detail::IsSameOrInside(out, clientDir)) {
    throw PublishError("the manifest " + platform::PathToUtf8(out) +
                       " would lie inside the client folder it lists");
  }
  detail::WriteOutputFile(out, platform::AsBytes(BuildManifest(clientDir, stamp)));
}

std::optional<std::int64_t> PublishedSerial(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    return std::nullopt;
  }
  const std::optional<integrity::ManifestFreshness> freshness =
      integrity::ReadManifestFreshness(platform::ReadAllBytes(path));
  if (!freshness) {
    return std::nullopt;
  }
  if (freshness->malformed) {
    throw PublishError("the manifest " + platform::PathToUtf8(path) +
                       " has a malformed @serial or @expires line; give --serial");
  }
  return freshness->serial;
}

std::int64_t NextSerialAfter(std::optional<std::int64_t> last, integrity::UtcSeconds now) {
  if (!last) {
    return now;
  }
  if (*last == std::numeric_limits<std::int64_t>::max()) {
    throw PublishError("the published serial is the largest there is; give --serial");
  }
  return std::max(*last + 1, now);
}

std::int64_t NextSerial(const std::filesystem::path& previous, integrity::UtcSeconds now) {
  try {
    return NextSerialAfter(PublishedSerial(previous), now);
  } catch (const PublishError& e) {
    throw PublishError(platform::PathToUtf8(previous) + ": " + e.what());
  }
}

integrity::UtcSeconds ExpiryAfterDays(integrity::UtcSeconds now, std::int64_t days) {
  if (days < 1 || days > kMaxExpiryDays) {
    throw PublishError("an expiry is 1 to " + std::to_string(kMaxExpiryDays) + " days away");
  }
  return now + days * 86400;
}

}  // namespace morvane::publish
