#!/usr/bin/env python3
"""Writes the ZIP seeds of the zip_reader and unpack fuzz targets into
corpus/zip_reader and corpus/unpack: small archives of the shapes the release
tests use (stored, deflated, folders, ZIP64, a link, unsafe names).
The other seeds are hand-made files checked in as they are.

Usage: make_corpus.py  (from any folder)
"""

import io
import os
import stat
import zipfile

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

for target in ("zip_reader", "unpack"):
    folder = os.path.join(here, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
