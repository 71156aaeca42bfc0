// Base64 (RFC 4648, standard alphabet, with padding) for keys and signature files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/bytes.h"

namespace morvane::platform {

std::string Base64Encode(ByteView bytes);

// Decodes Base64 text. White space anywhere inside is skipped; any other character outside the
// alphabet, misplaced padding, or a length that is not a whole number of 4-character groups
// gives nothing.
std::optional<Bytes> Base64Decode(std::string_view text);

}  // namespace morvane::platform
