// For the single-instance tests: the Linux lock back end keeps its lock files in
// $XDG_RUNTIME_DIR, so a test points that at a folder of its own while it runs, and the files
// (and any other test run's locks) stay apart. Nothing happens on Windows, where locks are
// kernel objects.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/test_support.h"

namespace morvane::test {

class PrivateRuntimeDir {
 public:
  PrivateRuntimeDir() {
#ifndef _WIN32
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) {
      saved_ = old;
    }
    setenv("XDG_RUNTIME_DIR", dir_.Path().c_str(), 1);
#endif
  }
  ~PrivateRuntimeDir() {
#ifndef _WIN32
    if (saved_) {
      setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
#endif
  }
  PrivateRuntimeDir(const PrivateRuntimeDir&) = delete;
  PrivateRuntimeDir& operator=(const PrivateRuntimeDir&) = delete;

 private:
  TempDir dir_;
  std::optional<std::string> saved_;
};

}  // namespace morvane::test
