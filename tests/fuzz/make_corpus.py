#!/usr/bin/env python3
"""Writes the ZIP seeds of the zip_reader and unpack fuzz targets into
corpus/zip_reader and corpus/unpack: small archives of the shapes the release
tests use (stored, deflated, folders, ZIP64, a link, unsafe names), and copies
with chosen bytes changed that lie about themselves (a CRC-32 of 0, a local
header that disagrees, entries that share bytes, a second end record).
The other seeds are hand-made files checked in as they are.

Usage: make_corpus.py  (from any folder)
"""

import io
import os
import stat
import struct
import zipfile
import zlib

here = os.path.dirname(os.path.abspath(__file__))


def archive(entries, zip64=False):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for name, data, method, mode in entries:
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.compress_type = method
            info.create_system = 3
            info.external_attr = mode << 16
            if name.endswith("/"):
                info.external_attr |= 0x10
            with z.open(info, "w", force_zip64=zip64) as f:
                f.write(data)
    return buffer.getvalue()


S, D = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
F = stat.S_IFREG | 0o644
seeds = {
    "client.zip": archive([("Main.exe", b"MZ main " * 8, D, F), ("Data/", b"", S, stat.S_IFDIR | 0o755),
                           ("Data/a.bin", bytes(range(64)), S, F), ("Data/sub/empty.txt", b"", S, F)]),
    "zip64.zip": archive([("Main.exe", b"MZ" * 20, D, F), ("b.txt", b"b", S, F)], zip64=True),
    "link.zip": archive([("Main.exe", b"MZ", S, F), ("link", b"Main.exe", S, stat.S_IFLNK | 0o777)]),
    "escape.zip": archive([("Main.exe", b"MZ", S, F), ("../outside.txt", b"x", S, F)]),
    "case-twins.zip": archive([("Main.exe", b"MZ", S, F), ("Data/x", b"1", S, F), ("DATA/X", b"2", S, F)]),
    "no-entry.zip": archive([("Other.exe", b"MZ", D, F)]),
}


def local(data, index=0):
    at = -1
    for _ in range(index + 1):
        at = data.find(b"PK\x03\x04", at + 1)
    return at


def central(data, index=0):
    at = -1
    for _ in range(index + 1):
        at = data.find(b"PK\x01\x02", at + 1)
    return at


def changed(data, change):
    data = bytearray(data)
    change(data)
    return bytes(data)


def zero_crc(data):
    struct.pack_into("<I", data, local(data) + 14, 0)
    struct.pack_into("<I", data, central(data) + 16, 0)


def first_holds_second(data):
    """The first entry's sizes and CRC-32 reach to the directory, over the second entry."""
    start = local(data) + 30 + struct.unpack_from("<H", data, local(data) + 26)[0]
    length = central(data) - start
    crc = zlib.crc32(bytes(data[start:start + length]))
    for at in (local(data) + 14, central(data) + 16):
        struct.pack_into("<III", data, at, crc, length, length)


def shared_record(data):
    struct.pack_into("<I", data, central(data, 1) + 42, local(data))


def end_in_comment(data):
    end = data.rfind(b"PK\x05\x06")
    record = bytearray(data[end:end + 22])
    struct.pack_into("<H", data, end + 20, 22)
    data.extend(record)


two = archive([("Main.exe", b"MZ main " * 8, S, F), ("b.txt", b"second", S, F)])
seeds.update({
    "crc-zero-stored.zip": changed(archive([("Main.exe", b"MZ main " * 8, S, F)]), zero_crc),
    "crc-zero-deflated.zip": changed(archive([("Main.exe", b"MZ main " * 8, D, F)]), zero_crc),
    "local-crc.zip": changed(seeds["client.zip"], lambda d: d.__setitem__(local(d) + 14, d[local(d) + 14] ^ 1)),
    "local-size.zip": changed(seeds["client.zip"], lambda d: d.__setitem__(local(d) + 22, d[local(d) + 22] ^ 1)),
    "local-flags.zip": changed(seeds["client.zip"], lambda d: struct.pack_into("<H", d, local(d) + 6, 8)),
    "overlap.zip": changed(two, first_holds_second),
    "shared-record.zip": changed(two, shared_record),
    "end-in-comment.zip": changed(two, end_in_comment),
})

for target in ("zip_reader", "unpack"):
    folder = os.path.join(here, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
