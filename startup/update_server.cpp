/*
 * Builds update server URLs by reducing a base's trailing slashes to one, then adding a
 * percent-encoded file path or the release folder's name.
 */
#include "startup/update_server.h"

namespace morvane::startup {
namespace {

std::string EncodeUrlPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char ch : path) {
    // The unsigned copy keeps bytes above 0x7F positive, so both halves index kHex within range:
    // byte 0xC3 becomes "%C3".
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       std::string_view("-._~/!$&'()*+,;=@").find(ch) != std::string_view::npos;
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace

std::string NormalizeBaseUrl(std::string_view baseUrl) {
  // An empty base, or one of slashes alone, comes out as "/".
  while (!baseUrl.empty() && baseUrl.back() == '/') {
    baseUrl.remove_suffix(1);
  }
  std::string out(baseUrl);
  out += '/';
  return out;
}

std::string FileUrl(std::string_view baseUrl, std::string_view manifestPath) {
  return NormalizeBaseUrl(baseUrl) + EncodeUrlPath(manifestPath);
}

std::string ReleaseFolderUrl(std::string_view baseUrl) {
  std::string out = NormalizeBaseUrl(baseUrl);
  out.append(kReleaseFolderName).append("/");
  return out;
}

}  // namespace morvane::startup
