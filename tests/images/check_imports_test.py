"""The import check on small made-up images: both tables are read, and only
KnownDLLs pass."""
import contextlib
import io
import os
import struct
import tempfile
import unittest

import check_imports

IMAGE_BASE = 0x400000  # low enough for the first form's 32-bit addresses
SECTION_RVA = 0x1000
SECTION_FILE = 0x200


def image(imports, delayed=(), delay_attributes=1):
    """A PE32+ image with one section holding the two tables and their names."""
    names, blob = {}, bytearray(0x400)
    at = 0x200
    for name in list(imports) + list(delayed):
        names[name] = SECTION_RVA + at
        blob[at:at + len(name)] = name.encode()
        at += len(name) + 1
    for i, name in enumerate(imports):
        struct.pack_into("<IIIII", blob, 20 * i, 0, 0, 0, names[name], 0)
    for i, name in enumerate(delayed):
        pointer = names[name] if delay_attributes & 1 else IMAGE_BASE + names[name]
        struct.pack_into("<IIIIIIII", blob, 0x100 + 32 * i, delay_attributes, pointer, 0, 0, 0, 0, 0, 0)

    head = bytearray(SECTION_FILE)
    head[:2] = b"MZ"
    struct.pack_into("<I", head, 0x3C, 0x40)
    head[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", head, 0x44, 0x8664, 1, 0, 0, 0, 240, 0x22)
    optional = 0x58
    struct.pack_into("<H", head, optional, 0x20B)
    struct.pack_into("<Q", head, optional + 24, IMAGE_BASE)
    directories = optional + 112
    struct.pack_into("<II", head, directories + 8 * 1, SECTION_RVA, 20 * (len(imports) + 1))
    if delayed:
        struct.pack_into("<II", head, directories + 8 * 13, SECTION_RVA + 0x100, 32 * (len(delayed) + 1))
    section = optional + 240
    head[section:section + 8] = b".idata\0\0"
    struct.pack_into("<IIII", head, section + 8, len(blob), SECTION_RVA, len(blob), SECTION_FILE)
    return bytes(head) + bytes(blob)


class CheckImports(unittest.TestCase):
    def run_check(self, data):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "image.exe")
            with open(path, "wb") as f:
                f.write(data)
            errors = io.StringIO()
            with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(errors):
                code = check_imports.main(["check_imports.py", path])
            return code, errors.getvalue()

    def test_cases(self):
        known = ["KERNEL32.dll", "USER32.dll", "ADVAPI32.dll", "msvcrt.dll", "WS2_32.dll"]
        cases = [
            ("known DLLs only", image(known), 0, []),
            ("case does not matter", image(["kernel32.DLL", "Ws2_32.Dll"]), 0, []),
            ("a load-time import", image(known + ["WINHTTP.dll"]), 1, ["WINHTTP.dll"]),
            ("a delayed import", image(known, ["bcrypt.dll"]), 1, ["bcrypt.dll"]),
            ("a delayed import of the first form", image(known, ["ole32.dll"], delay_attributes=0), 1, ["ole32.dll"]),
            ("tables that name no KERNEL32", image(["USER32.dll"]), 1, []),
        ]
        for what, data, expected, offending in cases:
            with self.subTest(what):
                code, errors = self.run_check(data)
                self.assertEqual(code, expected, errors)
                for name in offending:
                    self.assertIn(f"loads {name} at start", errors)

    def test_not_an_image(self):
        with self.assertRaises(ValueError):
            check_imports.Image(b"not a PE image at all, just text" * 4)


if __name__ == "__main__":
    unittest.main()
