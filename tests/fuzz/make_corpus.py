#!/usr/bin/env python3
"""Writes the ZIP seeds of the zip_reader and unpack fuzz targets into
corpus/zip_reader and corpus/unpack: small archives of the shapes the release
tests use (stored, deflated, folders, ZIP64 in the local headers and in the
central directory with its end record and locator, a link, unsafe names,
data descriptors of a streaming writer, deflated and stored, ZIP64 among them,
and a classic end record with 0xFFFF disk numbers beside a ZIP64 one), one
large enough for the unpack's threaded extraction, whole and damaged, and copies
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


def full_zip64(entries):
    """Stored entries with every size and offset in ZIP64 extras, local and
    central, and the ZIP64 end record and its locator before the end record:
    what a writer makes for archives past 4 GiB, at a fuzzer's size."""
    out = bytearray()
    central = bytearray()
    for name, data in entries:
        name = name.encode()
        crc = zlib.crc32(data)
        offset = len(out)
        local_extra = struct.pack("<HHQQ", 1, 16, len(data), len(data))
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0, 0x21, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                           len(name), len(local_extra)) + name + local_extra + data
        central_extra = struct.pack("<HHQQQ", 1, 24, len(data), len(data), offset)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 45, 0, 0, 0, 0x21, crc, 0xFFFFFFFF,
                               0xFFFFFFFF, len(name), len(central_extra), 0, 0, 0, (stat.S_IFREG | 0o644) << 16,
                               0xFFFFFFFF) + name + central_extra
    central_offset = len(out)
    out += central
    end64_offset = len(out)
    out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 0x031E, 45, 0, 0, len(entries), len(entries), len(central),
                       central_offset)
    out += struct.pack("<IIQI", 0x07064B50, 0, end64_offset, 1)
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return bytes(out)


class Unseekable(io.RawIOBase):
    """A stream that cannot seek: zipfile writes data descriptors to it."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def seekable(self):
        return False

    def write(self, b):
        self.data += b
        return len(b)

    def tell(self):
        raise OSError("unseekable")


def streamed(entries, zip64=False):
    """As archive(), written to a pipe: flag bit 3 in both headers, a signed
    descriptor after each entry's data (with 64-bit sizes for ZIP64)."""
    stream = Unseekable()
    with zipfile.ZipFile(stream, "w") as z:
        for name, data, method, mode in entries:
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.compress_type = method
            info.create_system = 3
            info.external_attr = mode << 16
            with z.open(info, "w", force_zip64=zip64) as f:
                f.write(data)
    return bytes(stream.data)


def zip64_end(data, classic_disks=0):
    """The end record behind a ZIP64 end record and its locator, its fields at
    their maximum (the disk numbers classic_disks)."""
    end = data.rfind(b"PK\x05\x06")
    count, size = struct.unpack_from("<HI", data, end + 10)
    zip64 = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 0x031E, 45, 0, 0, count, count, size, end - size)
    locator = struct.pack("<IIQI", 0x07064B50, 0, end, 1)
    record = struct.pack("<IHHHHIIH", 0x06054B50, classic_disks, classic_disks, 0xFFFF, 0xFFFF, 0xFFFFFFFF,
                         0xFFFFFFFF, 0)
    return data[:end] + zip64 + locator + record


def damaged_crc(archive_bytes, name):
    """The archive with the CRC-32 of one entry wrong in both of its headers."""
    data = bytearray(archive_bytes)
    with zipfile.ZipFile(io.BytesIO(archive_bytes)) as z:
        info = z.getinfo(name)
    wrong = struct.pack("<I", info.CRC ^ 1)
    data[info.header_offset + 14:info.header_offset + 18] = wrong
    central = data.find(b"PK\x01\x02")
    while central >= 0:
        length = struct.unpack_from("<H", data, central + 28)[0]
        if bytes(data[central + 46:central + 46 + length]) == name.encode():
            data[central + 16:central + 20] = wrong
            break
        central = data.find(b"PK\x01\x02", central + 4)
    return bytes(data)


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
    "zip64-central.zip": full_zip64([("Main.exe", b"MZ full zip64"), ("Data/b.txt", b"b")]),
}
client = [("Main.exe", b"MZ main " * 8, D, F), ("Data/a.bin", bytes(range(64)), S, F),
          ("Data/sub/empty.txt", b"", S, F), ("fonts/f.ttf", b"font " * 40, D, F)]
seeds.update({
    "stream-deflated.zip": streamed([(n, d, D, m) for n, d, _, m in client]),
    "stream-stored.zip": streamed([(n, d, S, m) for n, d, _, m in client]),
    "stream-mixed-zip64.zip": streamed(client, zip64=True),
    "stream-zip64-disks-ffff.zip": zip64_end(streamed(client, zip64=True), classic_disks=0xFFFF),
})
# 17 files of 256 KiB: past the size and the count from which the unpack extracts on several threads.
threaded = archive([("Main.exe", b"MZ", S, F)] + [(f"Data/{i:02}.bin", bytes([i]) * 262144, D, F) for i in range(17)])
seeds["threaded.zip"] = threaded
seeds["threaded-bad-crc.zip"] = damaged_crc(threaded, "Data/09.bin")
seeds["threaded-stream.zip"] = streamed([("Main.exe", b"MZ", S, F)] + [(f"Data/{i:02}.bin", bytes([i]) * 4096, D, F)
                                                                     for i in range(17)])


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


def wrong_descriptor(data):
    at = data.find(b"PK\x07\x08")
    data[at + 4] ^= 0xFF


def unsigned_descriptor(data):
    """The first descriptor without its signature, the directory moved up."""
    at = data.find(b"PK\x07\x08")
    del data[at:at + 4]
    for offset in range(len(data) - 4):
        if data[offset:offset + 4] == b"PK\x01\x02":
            local = struct.unpack_from("<I", data, offset + 42)[0]
            if local > at:
                struct.pack_into("<I", data, offset + 42, local - 4)
    end = data.rfind(b"PK\x05\x06")
    struct.pack_into("<I", data, end + 16, struct.unpack_from("<I", data, end + 16)[0] - 4)


stream = seeds["stream-deflated.zip"]
seeds.update({
    "stream-wrong-descriptor.zip": changed(stream, wrong_descriptor),
    "stream-unsigned-descriptor.zip": changed(stream, unsigned_descriptor),
    "stream-local-crc.zip": changed(stream, lambda d: struct.pack_into("<I", d, local(d) + 14, 1)),
})

for target in ("zip_reader", "unpack"):
    folder = os.path.join(here, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
