// What the updater knows about antivirus products that cut, quarantine or lock client files:
// the error that names a blocked file, the recogniser for antivirus result codes anywhere in
// an error chain, a probe of one file, and the process-wide record of the first blocked file.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace morvane::updater {

// An antivirus blocked or removed the file at FilePath(). It is an IoError, so handlers of
// input/output failures catch it too.
class AvBlockedException : public platform::IoError {
 public:
  explicit AvBlockedException(const std::filesystem::path& path);
  const char* TypeName() const noexcept override { return "AvBlockedException"; }
  const std::filesystem::path& FilePath() const noexcept { return *path_; }

 private:
  // Shared so that copying the exception (which the runtime may do while throwing) cannot
  // throw.
  std::shared_ptr<const std::filesystem::path> path_;
};

// True when `error`, or any error nested inside it (std::throw_with_nested chains), is an
// AvBlockedException or carries a Windows result code of "virus found" (225) or "virus
// found and removed" (226), either bare or as a facility-7 HRESULT (0x800700E1, 0x800700E2).
// Codes are read from OsCode() of the project's errors and from std::system_error values of
// the system category. Never throws.
bool IsAvBlock(const std::exception& error) noexcept;

// The code test of IsAvBlock for one result code.
bool IsAvResultCode(std::int64_t code) noexcept;

// Opens `path` for reading (other readers allowed) and reads one byte. False when that works,
// an empty file included; otherwise whether the failure is an antivirus block. A missing file
// gives false: callers test existence themselves. Never throws.
bool IsBlockedNow(const std::filesystem::path& path) noexcept;

// The first file name noted since the slot was last emptied; empty when none.
std::string LastBlockedFile();
// Empties the slot. The window flow does this at the start of every check pass.
void ClearLastBlockedFile();

// Records `fileName` as the blocked file unless a name is recorded already (the first writer
// wins, also across threads), and in every case writes "ANTIVIRUS bloqueo <fileName>:
// <detail>" to the update log. Never throws.
void NoteAvBlock(std::string_view fileName, std::string_view detail) noexcept;

// "Windows Defender (or your antivirus) blocked <name>.", with "a game file" for an empty name.
std::string AvBlockedMessage(std::string_view name);

}  // namespace morvane::updater
