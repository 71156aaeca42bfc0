#!/usr/bin/env python3
"""Stamps another version into a copy of a Windows executable's version resource: the fixed
numbers (file and product version) and the "FileVersion"/"ProductVersion" strings, so that a
self-update can move to a newer launcher without a second build.

    pe_version.py IN OUT A.B.C.D

The new version text must have the length of the old one (2.1.2.0 -> 2.1.3.0): the strings
are replaced in place. Exit 0 when OUT was written, 1 when IN has no version resource or the
length differs."""
import struct
import sys

FIXED_SIGNATURE = struct.pack("<I", 0xFEEF04BD)


class StampError(Exception):
    pass


def stamp(data, version):
    """The bytes of `data` with its version resource naming `version` ("A.B.C.D")."""
    new = [int(x) for x in version.split(".")]
    if len(new) != 4 or any(not 0 <= n <= 0xFFFF for n in new):
        raise StampError("not a version of four numbers: %s" % version)
    data = bytearray(data)
    # The fixed part follows the resource's "VS_VERSION_INFO" key; the bare signature may also
    # stand in the code that reads version resources, so it is looked for after the key only.
    key = data.find("VS_VERSION_INFO".encode("utf-16-le"))
    at = data.find(FIXED_SIGNATURE, key) if key >= 0 else -1
    if at < 0 or at - key > 64:
        raise StampError("no version resource")
    old = struct.unpack_from("<IIII", data, at + 8)
    old_text = "%d.%d.%d.%d" % (old[0] >> 16, old[0] & 0xFFFF, old[1] >> 16, old[1] & 0xFFFF)
    ms, ls = (new[0] << 16) | new[1], (new[2] << 16) | new[3]
    struct.pack_into("<IIII", data, at + 8, ms, ls, ms, ls)
    old_w, new_w = old_text.encode("utf-16-le"), version.encode("utf-16-le")
    if len(old_w) != len(new_w):
        raise StampError("the version text must keep its length (%s -> %s)" % (old_text, version))
    terminated = old_w + b"\0\0"
    if terminated not in data:
        raise StampError("no version string %s in the resource" % old_text)
    return bytes(data.replace(terminated, new_w + b"\0\0"))


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "rb") as f:
        data = f.read()
    try:
        stamped = stamp(data, argv[3])
    except StampError as e:
        sys.stderr.write("%s: %s\n" % (argv[1], e))
        return 1
    with open(argv[2], "wb") as f:
        f.write(stamped)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
