// The self-contained P-256 verifier that signature verification falls back to when the
// platform's ECDSA provider fails, and the lenient DER reader it uses.
#pragma once

#include "platform/bytes.h"

namespace morvane::integrity {

// True when `signature` (DER, read leniently) is a valid ECDSA signature over SHA-256(data)
// for the public point in the last 65 bytes of `key`. Any error inside gives false; it never
// throws.
bool P256Verifier(platform::ByteView key, platform::ByteView data,
                  platform::ByteView signature) noexcept;

// The big-endian magnitude bytes of r and s as they stand in the signature (views into it).
struct LenientDerSignature {
  platform::ByteView r;
  platform::ByteView s;
};

// Reads a SEQUENCE of two INTEGERs and tolerates what DER forbids: the SEQUENCE length's bytes
// are read and its value ignored (it may be larger than the input, or indefinite), lengths may
// be non-minimal, INTEGERs may carry leading zero bytes, and bytes after s are ignored. Throws
// FormatError (Spanish text, internal only) when a tag is missing, the input ends early, or an
// INTEGER length has more length bytes than a size_t holds or reaches past the end of the
// input: such a length is refused, never wrapped.
LenientDerSignature ReadLenientDerSignature(platform::ByteView signature);

}  // namespace morvane::integrity
