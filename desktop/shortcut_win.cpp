// The shell link through the component object system, and the shell's entry point.
#include <windows.h>
// windows.h first: the shell headers rely on its types.
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>

#include "desktop/shortcut.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace morvane::desktop {
namespace {

// Releases a COM interface however the function leaves.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_ != nullptr) {
      p_->Release();
    }
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T* operator->() const { return p_; }
  T* Get() const { return p_; }
  void** Out() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

bool SaveLink(const std::filesystem::path& file, const std::filesystem::path& target,
              const std::filesystem::path& workingDir, std::string_view description,
              const std::filesystem::path& icon, std::int32_t iconIndex) {
  ComPtr<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              link.Out()))) {
    return false;
  }
  if (FAILED(link->SetPath(target.c_str()))) {
    return false;
  }
  if (!workingDir.empty()) {
    link->SetWorkingDirectory(workingDir.c_str());
  }
  if (!description.empty()) {
    link->SetDescription(platform::Utf8ToWide(description).c_str());
  }
  if (!icon.empty()) {
    link->SetIconLocation(icon.c_str(), iconIndex);
  }
  ComPtr<IPersistFile> persist;
  if (FAILED(link->QueryInterface(IID_IPersistFile, persist.Out()))) {
    return false;
  }
  return SUCCEEDED(persist->Save(file.c_str(), TRUE));
}

}  // namespace

bool CreateShortcut(const std::filesystem::path& file, const std::filesystem::path& target,
                    const std::filesystem::path& workingDir, std::string_view description,
                    const std::filesystem::path& icon, std::int32_t iconIndex) noexcept {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // RPC_E_CHANGED_MODE: the thread is in the multi-threaded apartment already, where the link
  // object works too; that initialisation is not ours to undo.
  if (FAILED(init) && init != RPC_E_CHANGED_MODE) {
    return false;
  }
  const bool initialisedHere = SUCCEEDED(init);  // S_OK, or S_FALSE: ours to balance either way
  bool saved = false;
  try {
    saved = SaveLink(file, target, workingDir, description, icon, iconIndex);
  } catch (...) {
    saved = false;
  }
  if (initialisedHere) {
    CoUninitialize();
  }
  return saved;
}

std::filesystem::path UserDesktopDir() {
  PWSTR path = nullptr;
  std::filesystem::path result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &path)) && path != nullptr) {
    result = path;
  }
  CoTaskMemFree(path);
  return result;
}

void EnsureDesktopShortcut(const startup::LauncherSettings& settings,
                           const AssetResolver& resolveAsset) noexcept {
  try {
    ShortcutPlaces places;
    places.dataDir = settings.dataDir;
    places.executable = platform::ExecutablePath();
    places.desktopDir = UserDesktopDir();
    places.resolveAsset = resolveAsset;
    places.createShortcut = [](const ShortcutSpec& s) {
      return CreateShortcut(s.file, s.target, s.workingDir, s.description, s.icon, s.iconIndex);
    };
    EnsureDesktopShortcut(places);
  } catch (...) {
  }
}

}  // namespace morvane::desktop
