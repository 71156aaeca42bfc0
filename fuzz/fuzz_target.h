// What every fuzz target shares: the entry point that libFuzzer and the replay program call, and
// the check that ends the run on a broken promise (an abort, which both report with the input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace morvane::fuzz {

inline void Check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

}  // namespace morvane::fuzz
