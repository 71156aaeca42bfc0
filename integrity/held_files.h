// Listed client files held open against writes since they were hashed, each with the digest
// taken then. The update run hands the files it found current to the check-and-update flow,
// which holds them while the game runs and until the next update run; the local integrity
// check takes their digests instead of reading them a second time.
//
// On Windows each handle is opened with read sharing only, so nobody can write, rename or
// delete the file while it is held, and the digest stays the file's digest. Linux has no
// mandatory locks: the same handles are held there, but they keep nobody out. The reuse then
// rests on the file's stamp (length, write and change times), which is compared before a
// digest is taken again: a write that the file system records is caught and the file hashed
// anew.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "integrity/manifest.h"
#include "platform/file.h"
#include "platform/sha256.h"

namespace morvane::integrity {

struct HeldFile {
  platform::File file;  // opened with FileShare::Read before it was read
  platform::Sha256Digest digest{};
  platform::FileStamp stamp;  // taken when it was opened
  bool hashed = false;        // false: only held, its digest is not known
};

// The held files, and the proven manifest that the update run judged them against and stored
// as the local copy. The copy is still read and verified by whoever uses it; the parsed map is
// only taken instead of parsing the copy again when the copy holds exactly its bytes.
struct HeldFiles : std::vector<HeldFile> {
  std::shared_ptr<const Manifest> proven;
};

// The proven manifest of `held` when the file at `manifestPath` holds exactly its bytes, read
// through a small buffer; nothing when it differs, when there is none, or when the file cannot
// be read (whoever reads it next meets the error itself).
std::shared_ptr<const Manifest> ProvenCopy(const HeldFiles& held,
                                           const std::filesystem::path& manifestPath);

// Finds the held file of a path, as the paths are built from the client folder and a manifest
// path (ClientFilePath), without copying them.
class HeldDigests {
 public:
  explicit HeldDigests(const HeldFiles* held);
  // The digest of the file at `path` when it has been held since it was hashed and its stamp
  // is unchanged; nothing otherwise (the caller hashes the file).
  const platform::Sha256Digest* Find(const std::filesystem::path& path) const;
  bool empty() const { return byPath_.empty(); }

 private:
  std::vector<const HeldFile*> byPath_;  // sorted by path
};

}  // namespace morvane::integrity
