// Helpers for the test programs of every folder: temporary folders, file contents, and the
// locations of the source tree and of shared test data (reachable from Wine through drive Z:).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace morvane::test {

// A fresh, empty folder that is removed (best effort) when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// A path of the Linux file system as this program sees it ("Z:/..." under Wine).
std::filesystem::path HostPath(std::string_view linuxPath);
// A file or folder of the source tree, given relative to its root.
std::filesystem::path SourcePath(std::string_view relative);
// The folder of public test vectors beside the project, or an empty path when it is absent.
std::filesystem::path SharedVectorsDir();

// A link at `link` to the folder `target`: a symbolic link on Linux, a junction on Windows (which
// needs no extra rights there). Wine makes no junctions; there the link is a symbolic link of
// the Linux side, which Wine shows as a folder reparse point, as a junction looks. False when
// none could be made.
bool MakeFolderLink(const std::filesystem::path& link, const std::filesystem::path& target);
// A symbolic link at `link` to the file `target`. Windows allows it without extra rights only
// in developer mode, and Wine shows no file links at all; false when none could be made.
bool MakeFileLink(const std::filesystem::path& link, const std::filesystem::path& target);
// True when this Windows program runs under Wine.
bool RunningUnderWine();
// Under Wine, removes a link that MakeFolderLink made (Wine itself can only remove what a
// folder link leads to); false elsewhere.
bool RemoveLinkUnderWine(const std::filesystem::path& link);

std::string ReadFileText(const std::filesystem::path& path);
void WriteFileText(const std::filesystem::path& path, std::string_view bytes);

// True when the test program runs on Windows (natively or under Wine).
constexpr bool kWindows =
#ifdef _WIN32
    true;
#else
    false;
#endif

}  // namespace morvane::test
