#!/usr/bin/env python3
"""Fails when a Windows image loads any DLL at start that is not a KnownDLL.

Usage: check_imports.py IMAGE...

Reads each PE image's import and delay-import tables. A DLL named there and
not a KnownDLL is looked for first in the folder of the program, where a
download may have left one of the same name; every other DLL must be bound at
run time from System32.
"""
import struct
import sys

ALLOWED = {"kernel32.dll", "user32.dll", "advapi32.dll", "msvcrt.dll", "ws2_32.dll"}

IMPORT_DIRECTORY = 1
DELAY_IMPORT_DIRECTORY = 13


class Image:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not a PE image (no MZ)")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE image (no PE signature)")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        if magic == 0x20B:  # PE32+
            self.image_base = struct.unpack_from("<Q", data, optional + 24)[0]
            directories = optional + 112
        elif magic == 0x10B:  # PE32
            self.image_base = struct.unpack_from("<I", data, optional + 28)[0]
            directories = optional + 96
        else:
            raise ValueError(f"unknown optional header magic {magic:#x}")
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(16)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            virtual_size, address, raw_size, raw_offset = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.sections.append((address, max(virtual_size, raw_size), raw_offset))

    def offset(self, rva):
        for address, size, raw in self.sections:
            if address <= rva < address + size:
                return rva - address + raw
        raise ValueError(f"address {rva:#x} is in no section")

    def name_at(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii", "replace")

    def descriptors(self, directory, size, name_field):
        rva, _ = self.directories[directory]
        if rva == 0:
            return
        at = self.offset(rva)
        while True:
            entry = self.data[at:at + size]
            if len(entry) < size or entry == bytes(size):
                return
            yield entry, struct.unpack_from("<I", entry, name_field)[0]
            at += size

    def imports(self):
        names = [self.name_at(name) for _, name in self.descriptors(IMPORT_DIRECTORY, 20, 12)]
        for entry, name in self.descriptors(DELAY_IMPORT_DIRECTORY, 32, 4):
            attributes = struct.unpack_from("<I", entry, 0)[0]
            # Descriptors of the first form (attributes 0) hold addresses, not RVAs.
            names.append(self.name_at(name if attributes & 1 else name - self.image_base))
        return names


def check(path):
    with open(path, "rb") as f:
        names = Image(f.read()).imports()
    print(f"{path}: {', '.join(names)}")
    if not any(n.lower() == "kernel32.dll" for n in names):
        print(f"{path}: no KERNEL32.dll among the imports: the tables were not read", file=sys.stderr)
        return False
    offending = [n for n in names if n.lower() not in ALLOWED]
    for name in offending:
        print(f"{path}: loads {name} at start; bind it at run time from System32", file=sys.stderr)
    return not offending


def main(argv):
    if len(argv) < 2:
        print("usage: check_imports.py IMAGE...", file=sys.stderr)
        return 2
    results = [check(path) for path in argv[1:]]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
