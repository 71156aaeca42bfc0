// The decimal separator of the user's regional settings, for numbers shown with decimals
// ("1.5 MB" with English settings, "1,5 MB" with Spanish ones).
#pragma once

#include <string>

namespace morvane::platform {

// The separator as UTF-8 (it may be more than one byte). Never throws: "." when the settings
// cannot be read.
std::string UserDecimalSeparator();

}  // namespace morvane::platform
