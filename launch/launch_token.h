// The launch token the game finds in "MRV_SESSION": a fresh, unguessable value per launch, so
// that a client started by anything but this launch's launcher has no valid one. It is a
// secret: it goes into the game's own environment block and nowhere else (not into the
// launcher's environment, never into the log).
#pragma once

#include <string>
#include <string_view>

namespace morvane::launch {

inline constexpr std::string_view kSessionVariable = "MRV_SESSION";
// 32 bytes from the system generator, as 64 lower-case hexadecimal digits.
inline constexpr std::size_t kTokenBytes = 32;

std::string NewLaunchToken();
// The form NewLaunchToken gives: exactly 64 lower-case hexadecimal digits.
bool IsWellFormedLaunchToken(std::string_view token);

}  // namespace morvane::launch
