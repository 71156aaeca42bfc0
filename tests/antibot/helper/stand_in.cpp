// A harmless stand-in for a program on the anti-bot list: the tests copy it under a listed name,
// start it, scan, and then end it by creating the file named by its only argument. It also ends
// by itself after a minute, so a failed test cannot leave it running for long.
#include <chrono>
#include <filesystem>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 2) {
    return 2;
  }
  const std::filesystem::path stopFile = argv[1];
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < giveUp) {
    std::error_code ec;
    if (std::filesystem::exists(stopFile, ec)) {
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 1;
}
