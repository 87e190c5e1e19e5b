#!/usr/bin/env python3
"""Makes the ZIP archives of the release tests in OUTDIR, from writers other
than the launcher: Python's zipfile, Info-ZIP zip, 7-Zip and libarchive's
bsdtar, plus copies of zipfile's archives with chosen bytes changed for the
faults that no writer makes on purpose.

Usage: make_fixtures.py OUTDIR
"""

import io
import os
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib

out = sys.argv[1]
tree = os.path.join(out, "tree")


def path(name):
    return os.path.join(out, name)


# --- The client tree that every writer packs -----------------------------------
def make_tree():
    shutil.rmtree(tree, ignore_errors=True)
    files = {
        "Main.exe": b"MZ" + b"main program " * 8000,
        "Data/a.bin": bytes((i * 7919 + (i >> 8)) & 0xFF for i in range(300_000)),
        "Data/sub/empty.txt": b"",
        "Data/Шрифт.txt": "кириллица\n".encode() * 100,
        "fonts/f.ttf": os.urandom(70_000),
    }
    for name, data in files.items():
        full = os.path.join(tree, name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(tree, "Empty"), exist_ok=True)
    return files


def run(*command, cwd=None):
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def writers(files):
    names = ["Main.exe", "Data", "fonts", "Empty"]
    for name in ["infozip.zip", "infozip-stream.zip", "7z-deflate.zip", "7z-store.zip",
                 "bsdtar.zip", "bsdtar-store.zip"]:
        if os.path.exists(path(name)):
            os.remove(path(name))
    run("zip", "-q", "-r", path("infozip.zip"), *names, cwd=tree)
    # To a pipe: data descriptors. (With -fz as well, Info-ZIP 3.0 writes an end
    # record that points at no directory: not an archive anyone can read.)
    with open(path("infozip-stream.zip"), "wb") as f:
        subprocess.run(["sh", "-c", "zip -q -r - " + " ".join(names) + " | cat"],
                       cwd=tree, check=True, stdout=f)
    run("7z", "a", "-tzip", "-bd", path("7z-deflate.zip"), *names, cwd=tree)
    run("7z", "a", "-tzip", "-bd", "-mm=Copy", path("7z-store.zip"), *names, cwd=tree)
    run("bsdtar", "--format", "zip", "-cf", path("bsdtar.zip"), *names, cwd=tree)
    run("bsdtar", "--format", "zip", "--options", "zip:compression=store", "-cf",
        path("bsdtar-store.zip"), *names, cwd=tree)

    # Python's zipfile with Unix modes, a folder entry and an empty folder entry.
    with zipfile.ZipFile(path("python-unix.zip"), "w") as z:
        add(z, "Data/", b"", mode=0o40755)
        add(z, "Empty/", b"", mode=0o40700)
        for name, data in files.items():
            add(z, name, data, mode=0o100755 if name == "Main.exe" else 0o100644,
                method=zipfile.ZIP_STORED if name.endswith(".bin") else zipfile.ZIP_DEFLATED)
    # ZIP64 local headers on every entry.
    with zipfile.ZipFile(path("python-zip64.zip"), "w") as z:
        for name, data in files.items():
            info = zipfile.ZipInfo(name)
            info.compress_type = zipfile.ZIP_DEFLATED
            with z.open(info, "w", force_zip64=True) as f:
                f.write(data)
    # Written to a stream that cannot seek: data descriptors, 64-bit ones for
    # the entries forced to ZIP64.
    stream = Unseekable()
    with zipfile.ZipFile(stream, "w") as z:
        for i, (name, data) in enumerate(files.items()):
            info = zipfile.ZipInfo(name)
            info.compress_type = zipfile.ZIP_STORED if i % 2 else zipfile.ZIP_DEFLATED
            with z.open(info, "w", force_zip64=i >= 2) as f:
                f.write(data)
    with open(path("python-stream.zip"), "wb") as f:
        f.write(stream.getvalue())
    # MS-DOS attributes: "Data" is a folder by its attribute alone.
    with zipfile.ZipFile(path("python-dos.zip"), "w") as z:
        add(z, "Data", b"", system=0, external=0x10)
        add(z, "Data/a.bin", files["Data/a.bin"], system=0, external=0x20)
        add(z, "Main.exe", files["Main.exe"], system=11, external=0)  # MVS
        add(z, "fonts/f.ttf", files["fonts/f.ttf"], system=14, external=0x01)
    # A comment of the greatest length.
    with zipfile.ZipFile(path("python-comment.zip"), "w") as z:
        z.comment = b"#" * 65535
        add(z, "Main.exe", b"MZ")


class Unseekable(io.RawIOBase):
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

    def getvalue(self):
        return bytes(self.data)


def add(z, name, data, mode=None, system=3, external=None, method=zipfile.ZIP_DEFLATED):
    info = zipfile.ZipInfo(name)
    info.create_system = system
    info.compress_type = method
    if mode is not None:
        info.external_attr = mode << 16
    if external is not None:
        info.external_attr = external
    z.writestr(info, data)


def single(name, entries):
    """An archive of the (name, data, mode) entries, Main.exe first."""
    with zipfile.ZipFile(path(name), "w") as z:
        for entry_name, data, mode in entries:
            add(z, entry_name, data, mode=mode)


# --- The unpack's cases ----------------------------------------------------------
def unpack_cases():
    regular = 0o100644
    main = ("Main.exe", b"MZ", regular)
    cases = {
        "parent-step": [main, ("../evil", b"x", regular)],
        "inner-parent": [main, ("Data/../../evil", b"x", regular)],
        "drive-letter": [main, ("C:/evil", b"x", regular)],
        "ends-in-dot": [main, ("Data./x", b"x", regular)],
        "ends-in-space": [main, ("Data /x", b"x", regular)],
        "backslash": [main, ("Data\\x", b"x", regular)],
        "empty-name": [main, ("", b"x", regular)],
        "absolute": [main, ("/etc/evil", b"x", regular)],
        "device": [main, ("Data/con", b"x", regular)],
        "symlink": [main, ("link", b"Main.exe", 0o120777)],
        "symlink-folder-name": [main, ("link/", b"", 0o120777)],
        "fifo": [main, ("pipe", b"", 0o010644)],
        "char-device": [main, ("tty", b"", 0o020644)],
        "block-device": [main, ("disk", b"", 0o060644)],
        "socket": [main, ("sock", b"", 0o140644)],
        "special-folder-name": [main, ("pipe/", b"", 0o010644)],
        "duplicate": [main, ("Data/a.txt", b"one", regular), ("Data/a.txt", b"two", regular)],
        "file-then-folder": [main, ("Data", b"file", regular), ("Data/a.txt", b"x", regular)],
        "folder-then-file": [("Data/", b"", 0o40755), ("Data/a.txt", b"x", regular), main,
                             ("Empty/", b"", 0o40755)],
        "case-differs": [("Game/Main.exe", b"MZ", regular)],
        "no-executable": [("Data/a.txt", b"x", regular)],
        "invalid-after-error": [main, ("Data/a.txt", b"one", regular), ("Data/a.txt", b"two", regular),
                                ("../evil", b"x", regular)],
    }
    import warnings
    warnings.simplefilter("ignore")  # zipfile warns of the duplicate name
    for name, entries in cases.items():
        single("case-" + name + ".zip", entries)

    # More entries than allowed, nearly all folders.
    with zipfile.ZipFile(path("case-too-many.zip"), "w") as z:
        add(z, "Main.exe", b"MZ")
        for i in range(100_000):
            add(z, f"d{i}/", b"", mode=0o40755)
    # Exactly as many as allowed.
    with zipfile.ZipFile(path("case-most.zip"), "w") as z:
        add(z, "Main.exe", b"MZ")
        for i in range(99_999):
            add(z, f"d{i}/", b"", mode=0o40755)

    # Many files for the threads: two of them clash by letter case only.
    with zipfile.ZipFile(path("case-many-files.zip"), "w") as z:
        for i in range(400):
            add(z, f"Data/d{i % 7}/f{i}.bin", bytes([i % 251]) * (20_000 + i), mode=regular)
        add(z, "Main.exe", b"MZ")
    with zipfile.ZipFile(path("case-many-duplicate.zip"), "w") as z:
        for i in range(400):
            add(z, f"Data/d{i % 7}/f{i}.bin", bytes([i % 251]) * (20_000 + i), mode=regular)
            if i == 300:
                add(z, "Data/d0/f7.bin", b"again", mode=regular)
        add(z, "Main.exe", b"MZ")
    # The same files with the CRC-32 of one wrong in both headers: a failure of
    # the threads' run, which the unpack does again in order.
    data = bytearray(open(path("case-many-files.zip"), "rb").read())
    with zipfile.ZipFile(path("case-many-files.zip")) as z:
        info = z.getinfo("Data/d6/f300.bin")
        name = info.filename.encode()
        wrong = struct.pack("<I", info.CRC ^ 1)
        data[info.header_offset + 14:info.header_offset + 18] = wrong
        at = data.find(b"PK\x01\x02")
        while bytes(data[at + 46:at + 46 + len(name)]) != name:
            at = data.find(b"PK\x01\x02", at + 4)
        data[at + 16:at + 20] = wrong
    open(path("case-many-bad-crc.zip"), "wb").write(bytes(data))


# --- Faults made by changing bytes of zipfile's archives ------------------------------
def patched(source, target, change):
    data = bytearray(open(path(source), "rb").read())
    change(data)
    open(path(target), "wb").write(bytes(data))


def central(data, index=0):
    """The offset of the index-th central header."""
    at = -1
    for _ in range(index + 1):
        at = data.find(b"PK\x01\x02", at + 1)
    return at


def local(data, index=0):
    at = -1
    for _ in range(index + 1):
        at = data.find(b"PK\x03\x04", at + 1)
    return at


def faults():
    payload = bytes(range(256)) * 64  # 16 KiB
    with zipfile.ZipFile(path("base-stored.zip"), "w") as z:
        add(z, "Main.exe", payload, method=zipfile.ZIP_STORED)
    with zipfile.ZipFile(path("base-deflated.zip"), "w") as z:
        add(z, "Main.exe", payload, method=zipfile.ZIP_DEFLATED)

    def set32(data, at, value):
        struct.pack_into("<I", data, at, value)

    def set16(data, at, value):
        struct.pack_into("<H", data, at, value)

    def flip_data(data):
        start = local(data) + 30 + len("Main.exe")
        data[start + 100] ^= 0x01

    patched("base-stored.zip", "fault-stored-crc.zip", flip_data)
    patched("base-deflated.zip", "fault-deflated-damaged.zip",
            lambda d: d.__setitem__(slice(local(d) + 38, local(d) + 48), b"\xff" * 10))
    # Declared sizes one more or one less than the data, in both headers.
    for name, delta in (("longer", -1), ("shorter", 1)):
        def resize(data, delta=delta):
            for at in (central(data) + 24, local(data) + 22):
                size = struct.unpack_from("<I", data, at)[0]
                set32(data, at, size + delta)
        patched("base-deflated.zip", f"fault-deflated-{name}.zip", resize)
        patched("base-stored.zip", f"fault-stored-{name}.zip", resize)
    # A CRC-32 of 0 recorded without a descriptor over data whose CRC-32 is not 0.
    def zero_crc(data):
        set32(data, central(data) + 16, 0)
        set32(data, local(data) + 14, 0)
    patched("base-stored.zip", "fault-crc-zero.zip", zero_crc)
    # The same with a descriptor: checked.
    stream = Unseekable()
    with zipfile.ZipFile(stream, "w") as z:
        with z.open(zipfile.ZipInfo("Main.exe"), "w") as f:
            f.write(payload)
    open(path("base-stream.zip"), "wb").write(stream.getvalue())
    patched("base-stream.zip", "fault-crc-zero-descriptor.zip",
            lambda d: set32(d, central(d) + 16, 0))
    # A descriptor that disagrees with the central directory.
    def bad_descriptor(data):
        at = data.find(b"PK\x07\x08")
        data[at + 4] ^= 0xFF
    patched("base-stream.zip", "fault-descriptor.zip", bad_descriptor)
    # An unsupported method, in both headers.
    def method(data):
        set16(data, central(data) + 10, 12)
        set16(data, local(data) + 8, 12)
    patched("base-deflated.zip", "fault-method.zip", method)
    # Local header against the central directory.
    patched("base-stored.zip", "fault-local-name.zip", lambda d: d.__setitem__(local(d) + 30, ord("m")))
    patched("base-stored.zip", "fault-local-method.zip", lambda d: set16(d, local(d) + 8, 8))
    patched("base-stored.zip", "fault-local-signature.zip", lambda d: d.__setitem__(local(d) + 3, 0))
    # The directory's own records.
    patched("base-stored.zip", "fault-count.zip", lambda d: (set16(d, len(d) - 12, 2), set16(d, len(d) - 14, 2)))
    patched("base-stored.zip", "fault-offset.zip",
            lambda d: set32(d, len(d) - 6, struct.unpack_from("<I", d, len(d) - 6)[0] + 1))
    patched("base-stored.zip", "fault-local-offset.zip", lambda d: set32(d, central(d) + 42, 0xFFFFFF00))
    patched("base-stored.zip", "fault-truncated.zip", lambda d: d.__delitem__(slice(len(d) - 30, len(d))))
    patched("base-stored.zip", "fault-trailing.zip", lambda d: d.extend(b"\0"))
    patched("base-stored.zip", "fault-multivolume.zip", lambda d: set16(d, len(d) - 18, 1))
    patched("base-stored.zip", "fault-central-signature.zip", lambda d: d.__setitem__(central(d) + 2, 9))
    open(path("fault-empty.zip"), "wb").close()
    # A declared size beyond the budget: 17,179,869,185 in a ZIP64 field.
    with zipfile.ZipFile(path("case-oversize.zip"), "w") as z:
        add(z, "Main.exe", b"MZ", method=zipfile.ZIP_STORED)
        add(z, "huge.bin", b"", method=zipfile.ZIP_STORED)
    def oversize(data):
        c = central(data, 1)
        name_length = struct.unpack_from("<H", data, c + 28)[0]
        extra = struct.pack("<HHQ", 1, 8, 17_179_869_185)
        set32(data, c + 24, 0xFFFFFFFF)
        set16(data, c + 30, len(extra))
        data[c + 46 + name_length:c + 46 + name_length] = extra
        # The end record: the directory grew.
        set32(data, len(data) - 10, struct.unpack_from("<I", data, len(data) - 10)[0] + len(extra))
    patched("case-oversize.zip", "case-oversize.zip", oversize)


# --- Shapes the standard allows that other readers take ------------------------------
def zip64_end(data, classic_disks=0, locator_disks=1):
    """The archive with a ZIP64 end record and its locator before its end
    record, whose fields then hold their maximum (the disk numbers
    classic_disks): what Info-ZIP writes to a file, and to a pipe means to (its
    3.0 leaves the ZIP64 records out there, so the end points at nothing)."""
    data = bytearray(data)
    end = data.rfind(b"PK\x05\x06")
    count, size = struct.unpack_from("<HI", data, end + 10)
    offset = end - size  # the directory ends where the end record begins
    zip64 = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 0x031E, 45, 0, 0, count, count, size, offset)
    locator = struct.pack("<IIQI", 0x07064B50, 0, end, locator_disks)
    record = struct.pack("<IHHHHIIH", 0x06054B50, classic_disks, classic_disks, 0xFFFF, 0xFFFF, 0xFFFFFFFF,
                         0xFFFFFFFF, 0)
    return bytes(data[:end]) + zip64 + locator + record


def streamed_zip64(entries, local_extra):
    """Entries as a streaming ZIP64 writer leaves them: flag bit 3, local sizes
    at 0xFFFFFFFF with local_extra(size, compressed) as their ZIP64 field, a
    descriptor with 64-bit sizes after the data, and the sizes in the central
    directory's ZIP64 field."""
    out = bytearray()
    central = bytearray()
    for name, content in entries:
        name = name.encode()
        deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
        data = deflate.compress(content) + deflate.flush()
        crc = zlib.crc32(content)
        offset = len(out)
        extra = local_extra(len(content), len(data))
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 8, 8, 0, 0x21, 0, 0xFFFFFFFF, 0xFFFFFFFF, len(name),
                           len(extra)) + name + extra + data
        out += struct.pack("<IIQQ", 0x08074B50, crc, len(data), len(content))
        central_extra = struct.pack("<HHQQ", 1, 16, len(content), len(data))
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 45, 8, 8, 0, 0x21, crc, 0xFFFFFFFF,
                               0xFFFFFFFF, len(name), len(central_extra), 0, 0, 0, 0o100644 << 16,
                               offset) + name + central_extra
    directory = len(out)
    out += central
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), directory, 0)
    return zip64_end(bytes(out))


def shapes(files):
    names = ["Main.exe", "Data", "fonts", "Empty"]
    # Info-ZIP's own streamed ZIP64 (zip -fz to a pipe), its end records completed.
    piped = subprocess.run(["sh", "-c", "zip -q -r -fz - " + " ".join(names) + " | cat"], cwd=tree, check=True,
                           stdout=subprocess.PIPE).stdout
    open(path("infozip-zip64-stream.zip"), "wb").write(zip64_end(piped))
    entries = list(files.items())
    variants = {
        "zeros": lambda size, compressed: struct.pack("<HHQQ", 1, 16, 0, 0),
        "values": lambda size, compressed: struct.pack("<HHQQ", 1, 16, size, compressed),
        "size-only": lambda size, compressed: struct.pack("<HHQ", 1, 8, size),
        "no-extra": lambda size, compressed: b"",
    }
    for variant, extra in variants.items():
        open(path(f"zip64-stream-{variant}.zip"), "wb").write(streamed_zip64(entries, extra))
    # Still refused: a local ZIP64 field whose values disagree with the directory.
    open(path("fault-zip64-stream-local.zip"), "wb").write(
        streamed_zip64(entries, lambda size, compressed: struct.pack("<HHQQ", 1, 16, size + 1, compressed)))
    # The classic end record's disk numbers at 0xFFFF beside a ZIP64 end record of one disk.
    base = open(path("python-unix.zip"), "rb").read()
    open(path("eocd-disks-ffff.zip"), "wb").write(zip64_end(base, classic_disks=0xFFFF))
    # Still refused: the same numbers without a ZIP64 record, and with one of two disks.
    def classic_ffff(data):
        struct.pack_into("<HH", data, len(data) - 18, 0xFFFF, 0xFFFF)
    patched("python-unix.zip", "fault-disks-ffff-classic.zip", classic_ffff)
    open(path("fault-disks-ffff-two.zip"), "wb").write(zip64_end(base, classic_disks=0xFFFF, locator_disks=2))


# --- One ZIP64 archive beyond 4 GiB, its zeros left as a hole ------------------------
BIG = (4 << 30) + 4096


class Sparse(io.RawIOBase):
    """A file that skips over blocks of zeros instead of writing them."""

    def __init__(self, name):
        self.f = open(name, "wb")
        self.chunk = bytes(1 << 24)

    def writable(self):
        return True

    def seekable(self):
        return True

    def write(self, b):
        if len(b) == len(self.chunk) and b == self.chunk:
            self.f.seek(len(b), io.SEEK_CUR)
        else:
            self.f.write(b)
        return len(b)

    def seek(self, offset, whence=io.SEEK_SET):
        return self.f.seek(offset, whence)

    def tell(self):
        return self.f.tell()

    def flush(self):
        if not self.f.closed:
            self.f.flush()

    def close(self):
        if not self.f.closed:
            self.f.truncate()  # a hole at the very end still counts
            self.f.close()
        super().close()


def big():
    name = path("zip64-big.zip")
    if os.path.exists(name) and os.path.getsize(name) > BIG:
        return
    sparse = Sparse(name + ".part")
    with zipfile.ZipFile(sparse, "w", allowZip64=True) as z:
        add(z, "first.txt", b"before the big one\n")
        info = zipfile.ZipInfo("big.bin")
        info.compress_type = zipfile.ZIP_STORED
        info.create_system = 3
        info.external_attr = 0o100644 << 16
        with z.open(info, "w", force_zip64=True) as f:
            chunk = sparse.chunk
            for _ in range(BIG // len(chunk)):
                f.write(chunk)
            f.write(bytes(BIG % len(chunk)))
        add(z, "after.txt", b"after the big one\n")
    sparse.close()
    os.replace(name + ".part", name)


os.makedirs(out, exist_ok=True)
files = make_tree()
writers(files)
unpack_cases()
faults()
shapes(files)
big()
open(path("stamp"), "w").write("made\n")
