#include "updater/av_block.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <system_error>

#include "platform/file.h"
#include "platform/text.h"
#include "startup/update_log.h"
#include "updater/updater_texts.h"

namespace morvane::updater {
namespace {

constexpr std::uint32_t kErrorVirusInfected = 225;
constexpr std::uint32_t kErrorVirusDeleted = 226;
constexpr std::uint32_t kFacilityWin32 = 7;

// A chain deeper than this is not a real error report; stop rather than exhaust the stack.
constexpr int kMaxChainDepth = 64;

bool CarriesAvCode(const std::exception& error) noexcept {
  if (const auto* own = dynamic_cast<const platform::Error*>(&error)) {
    if (IsAvResultCode(own->OsCode())) {
      return true;
    }
  }
  if (const auto* sys = dynamic_cast<const std::system_error*>(&error)) {
    if (sys->code().category() == std::system_category() && IsAvResultCode(sys->code().value())) {
      return true;
    }
  }
  return false;
}

bool IsAvBlockAt(const std::exception& error, int depth) noexcept {
  if (dynamic_cast<const AvBlockedException*>(&error) != nullptr || CarriesAvCode(error)) {
    return true;
  }
  if (depth >= kMaxChainDepth) {
    return false;
  }
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    return IsAvBlockAt(inner, depth + 1);
  } catch (...) {
    // An inner error that is not a std::exception carries nothing we can read.
  }
  return false;
}

// The slot of the first blocked file. A mutex gives the compare-and-set its atomicity and lets
// readers copy the text safely while another thread notes a block.
struct BlockedSlot {
  std::mutex lock;
  std::string name;
};

BlockedSlot& Slot() {
  static BlockedSlot slot;
  return slot;
}

}  // namespace

AvBlockedException::AvBlockedException(const std::filesystem::path& path)
    : platform::IoError(platform::FillHoles(texts::kAvBlockedError, {platform::PathToUtf8(path)})),
      path_(std::make_shared<const std::filesystem::path>(path)) {}

bool IsAvResultCode(std::int64_t code) noexcept {
  // Result codes are 32 bits wide; HRESULTs arrive sign-extended or as unsigned values.
  if (code < INT32_MIN || code > static_cast<std::int64_t>(UINT32_MAX)) {
    return false;
  }
  const auto h = static_cast<std::uint32_t>(code);
  const std::uint32_t low = h & 0xFFFFu;
  if (low != kErrorVirusInfected && low != kErrorVirusDeleted) {
    return false;
  }
  const std::uint32_t facility = (h >> 16) & 0x1FFFu;
  const bool bare = code >= 0 && code <= 0xFFFF;
  return facility == kFacilityWin32 || bare;
}

bool IsAvBlock(const std::exception& error) noexcept { return IsAvBlockAt(error, 0); }

bool IsBlockedNow(const std::filesystem::path& path) noexcept {
  try {
    platform::File file = platform::File::OpenRead(path, platform::FileShare::Read);
    std::array<std::uint8_t, 1> one{};
    file.Read(one);
    return false;
  } catch (const std::exception& e) {
    return IsAvBlock(e);
  } catch (...) {
    return false;
  }
}

std::string LastBlockedFile() {
  BlockedSlot& slot = Slot();
  std::lock_guard<std::mutex> guard(slot.lock);
  return slot.name;
}

void ClearLastBlockedFile() {
  BlockedSlot& slot = Slot();
  std::lock_guard<std::mutex> guard(slot.lock);
  slot.name.clear();
}

void NoteAvBlock(std::string_view fileName, std::string_view detail) noexcept {
  try {
    BlockedSlot& slot = Slot();
    std::lock_guard<std::mutex> guard(slot.lock);
    if (slot.name.empty()) {
      slot.name.assign(fileName);
    }
  } catch (...) {
    // Out of memory while copying a file name: the slot stays as it was.
  }
  try {
    startup::WriteLog(platform::FillHoles(texts::kLogAvBlock, {fileName, detail}));
  } catch (...) {
    // The log is best effort.
  }
}

std::string AvBlockedMessage(std::string_view name) {
  return platform::FillHoles(texts::kAvBlocked, {name.empty() ? texts::kAvBlockedNoName : name});
}

}  // namespace morvane::updater
