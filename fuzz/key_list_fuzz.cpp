// The readers of the signing-key files on arbitrary bytes: the list, the named signatures and
// the chain of root statements. None may crash; a list they accept has a serial, an expiry and
// at least one key, each named by the digest of its own public key, and reads back the same
// once written again; a chain never leads anywhere without signatures.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "integrity/key_list.h"
#include "platform/bytes.h"

namespace {

using morvane::fuzz::Check;
namespace integrity = morvane::integrity;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const morvane::platform::ByteView bytes(data, size);
  if (const auto list = integrity::ParseKeyList(bytes)) {
    Check(list->serial >= 1 && !list->keys.empty());
    for (const integrity::SigningKey& key : list->keys) {
      Check(key.id == integrity::KeyId(key.spki));
    }
    const std::string text = integrity::KeyListText(list->serial, list->expires, list->keys);
    const auto again = integrity::ParseKeyList(morvane::platform::AsBytes(text));
    Check(again && again->serial == list->serial && again->keys.size() == list->keys.size());
  }
  if (const auto signatures = integrity::ParseNamedSignatures(bytes)) {
    for (const integrity::NamedSignature& s : *signatures) {
      Check(s.keyId.size() == 64 && !s.der.empty());
    }
  }
  // Roots of nobody's: whatever the chain says, no statement can be signed by them.
  integrity::RootKeys nobody;
  nobody.threshold = 1;
  Check(integrity::WalkRootChain(nobody, bytes).serial == 0);
  return 0;
}
