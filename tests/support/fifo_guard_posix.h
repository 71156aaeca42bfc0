// For tests that put a named pipe where a file is expected: code that opens it for reading
// would wait for a writer for ever. The guard turns such a hang into a test failure and then
// frees the stuck thread, so that the test program still ends.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <vector>

namespace morvane::test {

inline void MakeFifo(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  if (::mkfifo(path.c_str(), 0600) != 0) {
    throw std::runtime_error("mkfifo failed: " + path.string());
  }
}

// Runs `work` on a thread of its own and returns true when it ended within `patience`. When it
// did not, every pipe in `fifos` is opened for writing and closed again, which wakes a reader
// waiting in open() with an empty pipe, until `work` ends; then false. Errors of `work` are
// rethrown.
inline bool EndsWithoutWaitingOnFifos(const std::function<void()>& work,
                                      const std::vector<std::filesystem::path>& fifos,
                                      std::chrono::seconds patience = std::chrono::seconds(20)) {
  std::future<void> done = std::async(std::launch::async, work);
  bool waited = done.wait_for(patience) != std::future_status::ready;
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    for (const auto& fifo : fifos) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
  done.get();
  return !waited;
}

}  // namespace morvane::test
