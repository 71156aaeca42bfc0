#!/usr/bin/env python3
"""Exit 0 when argv[1] is the Base64 SubjectPublicKeyInfo of a point on the curve P-256.

A key of the right length can still be nothing a signature verifies under (a typo, a key of
another curve, a truncated paste): a release built with it refuses every update it is sent.
"""
import base64
import binascii
import sys

P = 2**256 - 2**224 + 2**192 + 2**96 - 1
B = 0x5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B
PREFIX = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d030107034200")


def problem(text):
    try:
        der = base64.b64decode(text.strip(), validate=True)
    except (binascii.Error, ValueError):
        return "it is not Base64"
    if len(der) != 91 or not der.startswith(PREFIX):
        return "it is not a P-256 SubjectPublicKeyInfo with an uncompressed point"
    if der[26] != 4:
        return "its point is not uncompressed"
    x = int.from_bytes(der[27:59], "big")
    y = int.from_bytes(der[59:91], "big")
    if x >= P or y >= P or (y * y - (x * x * x - 3 * x + B)) % P != 0:
        return "its point does not lie on the curve P-256"
    return None


if __name__ == "__main__":
    why = problem(sys.argv[1])
    if why:
        print(why)
        sys.exit(1)
