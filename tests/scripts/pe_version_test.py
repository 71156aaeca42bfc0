#!/usr/bin/env python3
"""The version stamp of the end-to-end walk (scripts/walk/pe_version.py) on a small image with a
version resource: the fixed numbers and both strings move, nothing else does, and what it cannot
stamp safely it refuses."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../scripts/walk"))

import pe_version  # noqa: E402

SIGNATURE = struct.pack("<I", 0xFEEF04BD)


def wide(text):
    return text.encode("utf-16-le") + b"\0\0"


def image(version="2.1.2.0", code_signature=False):
    """Code bytes (with the bare signature in them when asked), then a version resource, then a
    longer text that starts with the version: only whole strings may change."""
    a, b, c, d = (int(x) for x in version.split("."))
    fixed = SIGNATURE + struct.pack("<IIIII", 0x10000, (a << 16) | b, (c << 16) | d,
                                    (a << 16) | b, (c << 16) | d)
    code = b"\x90" * 16 + (SIGNATURE if code_signature else b"") + b"\xcc" * 16
    return (code + wide("VS_VERSION_INFO") + b"\0\0" + fixed + b"\0" * 8 + wide("FileVersion")
            + wide(version) + wide("ProductVersion") + wide(version) + wide("2.1.2.0x"))


class Stamp(unittest.TestCase):
    def test_moves_the_numbers_and_both_strings_only(self):
        for code_signature in (False, True):
            with self.subTest(code_signature=code_signature):
                before = image(code_signature=code_signature)
                after = pe_version.stamp(before, "2.1.3.0")
                self.assertEqual(after, image("2.1.3.0", code_signature)[:-18] + wide("2.1.2.0x"))
                self.assertEqual(len(after), len(before))

    def test_refuses_what_it_cannot_stamp_in_place(self):
        cases = {
            "no resource": (b"\0" * 64 + SIGNATURE + b"\0" * 32, "2.1.3.0"),
            "longer text": (image(), "2.1.13.0"),
            "not four numbers": (image(), "2.1.3"),
        }
        for name, (data, version) in cases.items():
            with self.subTest(name):
                with self.assertRaises(pe_version.StampError):
                    pe_version.stamp(data, version)


if __name__ == "__main__":
    unittest.main()
