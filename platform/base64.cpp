/*
 * Converts between bytes and Base64 text, three bytes to four characters, with one alphabet
 * serving both directions. The decoding table is built from that alphabet at compile time, so the
 * two cannot disagree. Decoding gathers six bits per character in an accumulator and writes bytes
 * whenever a group of four is complete.
 */
#include "platform/base64.h"

#include <array>

namespace morvane::platform {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> MakeDecodeTable() {
  std::array<int, 256> table{};
  for (auto& v : table) {
    v = -1;
  }
  for (int i = 0; i < 64; ++i) {
    // The cast keeps the index within 0 to 255 where plain char is signed; characters outside the
    // alphabet stay -1.
    table[static_cast<unsigned char>(kAlphabet[i])] = i;
  }
  return table;
}
constexpr auto kDecode = MakeDecodeTable();

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

}  // namespace

std::string Base64Encode(ByteView bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes remain, and the missing low bits stay zero. One byte gives two characters and
  // "==", two bytes give three and "=".
  if (const size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = unsigned{bytes[i]} << 16;
    if (rest == 2) {
      v |= unsigned{bytes[i + 1]} << 8;
    }
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<Bytes> Base64Decode(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  unsigned acc = 0;
  int count = 0;    // characters in the current group
  int padding = 0;  // '=' seen; only more padding and white space may follow
  for (const char c : text) {
    if (IsSpace(c)) {
      continue;
    }
    if (c == '=') {
      // Padding may only stand in the last one or two places of a group.
      if (count < 2) {
        return std::nullopt;
      }
      ++padding;
      ++count;
      if (count == 4) {
        // Two '=' leave 12 bits gathered, of which the top 8 are the byte: "QQ==" gives 1040, and
        // 1040 >> 4 is 65. One '=' leaves 18 bits, which hold two bytes.
        if (padding == 2) {
          out.push_back(static_cast<std::uint8_t>(acc >> 4));
        } else {
          out.push_back(static_cast<std::uint8_t>(acc >> 10));
          out.push_back(static_cast<std::uint8_t>(acc >> 2));
        }
        count = 0;
      }
      continue;
    }
    const int v = kDecode[static_cast<unsigned char>(c)];
    // Once padding was seen, no further data may follow, even after a complete group.
    if (v < 0 || padding > 0) {
      return std::nullopt;
    }
    acc = (acc << 6) | static_cast<unsigned>(v);
    if (++count == 4) {
      out.push_back(static_cast<std::uint8_t>(acc >> 16));
      out.push_back(static_cast<std::uint8_t>(acc >> 8));
      out.push_back(static_cast<std::uint8_t>(acc));
      acc = 0;
      count = 0;
    }
  }
  // A group left open is refused, such as "QUI" without its '='. Empty text passes and gives an
  // empty buffer.
  if (count != 0) {
    return std::nullopt;
  }
  return out;
}

}  // namespace morvane::platform
