// Whole numbers written the way the user's regional settings write them, without decimals:
// "1,234,567" with English settings, "1.234.567" with Spanish ones.
#pragma once

#include <cstdint>
#include <string>

namespace morvane::platform {

// `value` with the user's digit grouping and group separator and no decimals, as UTF-8.
// Negative numbers carry the user's negative sign form. Never throws for lack of locale data:
// without it the plain digits come back.
std::string FormatGroupedInteger(std::int64_t value);

}  // namespace morvane::platform
