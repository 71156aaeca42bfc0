#include "startup/relocate.h"

#include <system_error>

#include "platform/file.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/version_info.h"
#include "startup/program.h"
#include "startup/settings.h"

namespace morvane::startup {
namespace {

// Whether the file at `target` should be replaced by the running copy: yes unless it names a
// version strictly newer than ours. A missing or unparsable version string means the file is
// not a launcher we know, so it is replaced. Throws when the version cannot be read at all.
bool ShouldCopy(const std::filesystem::path& target, const RelocationContext& context) {
  std::error_code ec;
  const bool exists = std::filesystem::exists(target, ec);
  if (ec) {
    throw std::filesystem::filesystem_error("cannot inspect the installed launcher", target, ec);
  }
  if (!exists) {
    return true;
  }
  const auto versionText = context.readFileVersion(target);
  if (!versionText) {
    return true;
  }
  const auto installed = Version::Parse(*versionText);
  return !installed || context.currentVersion >= *installed;
}

// Replaces the target as one rename, so a copy that breaks off halfway (a full disk, a
// scanner holding the file) leaves the previous installed copy whole instead of a truncated
// executable that would then be started.
bool TryCopy(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
  try {
    const platform::Bytes bytes = platform::ReadAllBytes(from);
    platform::WriteAllBytesReplace(to, bytes);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::filesystem::path InstallFolder(const std::filesystem::path& localAppDataDir) {
  return localAppDataDir / platform::PathFromUtf8(kDataFolderName) /
         platform::PathFromUtf8(kInstallFolderName);
}

bool RelocateIfNeeded(const std::vector<std::string>& args, const RelocationContext& context) {
  try {
    const auto& exe = context.executablePath;
    if (exe.empty()) {
      return false;
    }
    if (platform::EqualsIgnoreCase(platform::PathToUtf8(exe.filename()),
                                   startup::kLauncherExeName)) {
      return false;
    }
    // Without the system's folder the install folder would land below the working folder.
    if (context.localAppDataDir.empty()) {
      return false;
    }
    const auto folder = InstallFolder(context.localAppDataDir);
    std::filesystem::create_directories(folder);
    const auto target = folder / platform::PathFromUtf8(startup::kLauncherExeName);

    if (ShouldCopy(target, context) && !TryCopy(exe, target)) {
      std::error_code ec;
      if (!std::filesystem::exists(target, ec)) {
        return false;
      }
      // An installed copy is there (perhaps running and so locked): hand over to it anyway.
    }

    std::vector<std::string> forwarded;
    if (startup::HasArgument(args, startup::kSelfUpdatedArgument)) {
      forwarded.emplace_back(startup::kSelfUpdatedArgument);
    }
    context.startProcess(target, forwarded, folder);
    return true;
  } catch (...) {
    return false;
  }
}

bool RelocateIfNeeded(const std::vector<std::string>& args) {
  try {
    RelocationContext context;
    context.executablePath = platform::ExecutablePath();
    if (context.executablePath.empty()) {
      return false;
    }
    context.localAppDataDir = platform::LocalAppDataDir();
    context.currentVersion = CurrentVersion();
    context.readFileVersion = [](const std::filesystem::path& file) {
      return platform::ReadFileVersionString(file);
    };
    context.startProcess = [](const std::filesystem::path& program,
                              const std::vector<std::string>& arguments,
                              const std::filesystem::path& workingDir) {
      // Not waited for: the handle is let go at once and the new process runs on its own.
      platform::StartProcess(program, arguments, workingDir);
    };
    return RelocateIfNeeded(args, context);
  } catch (...) {
    return false;
  }
}

}  // namespace morvane::startup
