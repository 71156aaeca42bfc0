// Feeds arbitrary bytes to the client manifest parser and checks what every caller relies on:
// no crash, a status that matches the map, only safe non-empty paths, unique paths (ignoring
// case) that lookup finds again, and the plain and detailed forms agreeing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "integrity/manifest.h"
#include "platform/text.h"

namespace {

void Check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvane::updater;
  const morvane::ByteView bytes(data, size);
  const ManifestParseResult r = ParseManifestDetailed(bytes);
  Check((r.status == ManifestStatus::Ok) == !r.manifest.empty());

  std::unordered_set<std::string> folded;
  std::size_t count = 0;
  for (const auto& item : r.manifest) {
    ++count;
    Check(!item.path.empty());
    Check(IsSafeManifestPath(item.path));
    Check(item.path.find('|') == std::string::npos);
    Check(folded.insert(morvane::text::FoldCase(item.path)).second);
    const ManifestEntry* found = r.manifest.Find(item.path);
    Check(found == &item.entry);
    Check(r.manifest.Find(morvane::text::FoldCase(item.path)) == &item.entry);
  }
  Check(count == r.manifest.size());

  const auto plain = ParseManifest(bytes);
  Check(plain.has_value() == (r.status == ManifestStatus::Ok));
  if (plain) {
    Check(plain->size() == r.manifest.size());
  }
  return 0;
}
