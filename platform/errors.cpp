/*
 * Names an exception by trying casts in order, the first match winning.
 */
#include "platform/errors.h"

#include <new>
#include <system_error>

namespace morvane::platform {

std::string ErrorTypeName(const std::exception& e) {
  if (const auto* own = dynamic_cast<const Error*>(&e)) {
    return own->TypeName();
  }
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) {
    return "BadAlloc";
  }
  // Derived types such as std::filesystem::filesystem_error match here too, so they also come out
  // as "SystemError".
  if (dynamic_cast<const std::system_error*>(&e) != nullptr) {
    return "SystemError";
  }
  if (dynamic_cast<const std::invalid_argument*>(&e) != nullptr ||
      dynamic_cast<const std::out_of_range*>(&e) != nullptr) {
    return "ArgumentError";
  }
  return "Exception";
}

}  // namespace morvane::platform
