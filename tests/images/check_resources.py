#!/usr/bin/env python3
"""Reads back the resources a launcher image shows Windows and its users.

Usage: check_resources.py IMAGE VERSION

Fails unless IMAGE carries: VERSIONINFO whose texts and numbers are VERSION
(the build setting) and whose product name is "HALVEK"; the application
manifest, well-formed, with asInvoker, per-monitor DPI awareness, long paths
and the Windows 10/11 entry; the icon in every size from 16 to 256 px. Also
fails on a link time stamp, in the headers or the resource tree: the build
is reproducible.
"""
import struct
import sys
import xml.etree.ElementTree as ElementTree

from check_imports import Image

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
RESOURCE_DIRECTORY = 2
ICON_SIZES = {16, 20, 24, 32, 40, 48, 64, 96, 128, 256}
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"


class Fault(Exception):
    pass


def link_time(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<I", data, pe + 8)[0]


def resources(image):
    """{(type, name, language): bytes} from the resource tree."""
    rva, size = image.directories[RESOURCE_DIRECTORY]
    if not size:
        raise Fault("no resources at all")
    data = image.data
    base = image.offset(rva)
    found = {}

    def walk(at, path):
        if len(path) > 2:
            raise Fault("resource tree deeper than type, name, language")
        characteristics, stamp, _, _, named, ids = struct.unpack_from("<IIHHHH", data, at)
        if stamp:
            raise Fault(f"resource directory with time stamp {stamp}")
        for i in range(named + ids):
            entry, target = struct.unpack_from("<II", data, at + 16 + 8 * i)
            if entry & 0x80000000:
                name_at = base + (entry & 0x7FFFFFFF)
                length = struct.unpack_from("<H", data, name_at)[0]
                entry = data[name_at + 2:name_at + 2 + 2 * length].decode("utf-16-le")
            key = path + (entry,)
            if target & 0x80000000:
                walk(base + (target & 0x7FFFFFFF), key)
            else:
                data_rva, data_size = struct.unpack_from("<II", data, base + target)
                start = image.offset(data_rva)
                if start + data_size > len(data):
                    raise Fault(f"resource {key} runs past the end of the file")
                found[key] = data[start:start + data_size]

    walk(base, ())
    return found


def one(found, kind, name, what):
    matches = [value for (t, n, _), value in found.items() if t == kind and n == name]
    if len(matches) != 1:
        raise Fault(f"{len(matches)} {what} resources, expected one")
    return matches[0]


def version_block(block):
    """VS_VERSIONINFO: (file version words, product version words, {name: text})."""

    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", block, at)
        if length < 6 or at + length > len(block):
            raise Fault("malformed version block")
        key_end = at + 6
        while block[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = block[at + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        value = block[value_at:value_at + (2 * value_length if kind == 1 else value_length)]
        children, child = [], (value_at + len(value) + 3) & ~3
        while child < at + length:
            children.append(node(child))
            child = (child + children[-1][3] + 3) & ~3
        return key, value, children, length

    key, fixed, children, _ = node(0)
    if key != "VS_VERSION_INFO" or len(fixed) != 52:
        raise Fault(f"version block {key!r} without its fixed part")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    if signature != 0xFEEF04BD:
        raise Fault("version block's fixed part has no signature")

    def words(ms, ls):
        return ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF

    texts = {}
    for name, _, tables, _ in children:
        if name == "StringFileInfo":
            for _, _, entries, _ in tables:
                texts.update((entry, value.decode("utf-16-le").rstrip("\0")) for entry, value, _, _ in entries)
    return words(file_ms, file_ls), words(product_ms, product_ls), texts


def expected_words(version):
    # The build's mapping: year, month and day of a date-like version.
    if version < 655360000:
        return version // 10000, version // 100 % 100, version % 100, 0
    return tuple((version >> shift) & 0xFFFF for shift in (48, 32, 16, 0))


def check_version(found, version):
    file_words, product_words, texts = version_block(one(found, RT_VERSION, 1, "version"))
    if file_words != expected_words(int(version)) or product_words != file_words:
        raise Fault(f"version numbers {file_words} / {product_words} for version {version}")
    for name, want in (("FileVersion", version), ("ProductVersion", version), ("ProductName", "HALVEK"),
                       ("OriginalFilename", "Halvek.exe")):
        if texts.get(name) != want:
            raise Fault(f"version text {name} is {texts.get(name)!r}, expected {want!r}")
    return texts


def check_manifest(found):
    text = one(found, RT_MANIFEST, 1, "manifest")
    try:
        root = ElementTree.fromstring(text)
    except ElementTree.ParseError as error:
        raise Fault(f"the manifest does not parse: {error}")
    if root.tag != f"{{{ASM_V1}}}assembly":
        raise Fault(f"the manifest's root is {root.tag}")

    def only(path, namespaces):
        nodes = root.findall(path, namespaces)
        if len(nodes) != 1:
            raise Fault(f"the manifest has {len(nodes)} of {path}")
        return nodes[0]

    level = only("v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel", {"v3": ASM_V3})
    if level.get("level") != "asInvoker" or level.get("uiAccess") != "false":
        raise Fault(f"execution level {level.attrib}")
    systems = {e.get("Id") for e in root.findall("c:compatibility/c:application/c:supportedOS", {"c": COMPATIBILITY})}
    if WINDOWS_10 not in systems:
        raise Fault(f"supported systems {systems} without Windows 10/11")
    settings = {"v3": ASM_V3, "s5": SETTINGS_2005, "s16": SETTINGS_2016}
    base = "v3:application/v3:windowsSettings/"
    if only(base + "s16:longPathAware", settings).text.strip() != "true":
        raise Fault("long paths not enabled")
    awareness = [v.strip() for v in only(base + "s16:dpiAwareness", settings).text.split(",")]
    if awareness[0] != "PerMonitorV2":
        raise Fault(f"DPI awareness {awareness}")
    if only(base + "s5:dpiAware", settings).text.strip() != "true/pm":
        raise Fault("no per-monitor dpiAware for older Windows 10")


def check_icon(found):
    # The group with the lowest id is the one Explorer shows for the program.
    groups = sorted((n, v) for (t, n, _), v in found.items() if t == RT_GROUP_ICON and isinstance(n, int))
    if not groups:
        raise Fault("no icon")
    group = groups[0][1]
    reserved, kind, count = struct.unpack_from("<HHH", group)
    if (reserved, kind) != (0, 1) or len(group) != 6 + 14 * count:
        raise Fault("malformed icon group")
    sizes = set()
    for i in range(count):
        width, height, _, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        width, height = width or 256, height or 256
        picture = one(found, RT_ICON, icon_id, f"icon {icon_id}")
        if len(picture) != size or planes != 1 or bits != 32:
            raise Fault(f"icon {icon_id}: {len(picture)} bytes, {planes} planes, {bits} bits; the group says {size}")
        if picture[:8] != b"\x89PNG\r\n\x1a\n" or struct.unpack_from(">II", picture, 16) != (width, height):
            raise Fault(f"icon {icon_id} is no {width} x {height} PNG")
        sizes.add(width)
    if sizes != ICON_SIZES:
        raise Fault(f"icon sizes {sorted(sizes)}, expected {sorted(ICON_SIZES)}")
    return sorted(sizes)


def main(argv):
    if len(argv) != 3:
        print("usage: check_resources.py IMAGE VERSION", file=sys.stderr)
        return 2
    path, version = argv[1], argv[2]
    try:
        with open(path, "rb") as f:
            data = f.read()
        if link_time(data):
            raise Fault(f"link time stamp {link_time(data)} in the headers")
        found = resources(Image(data))
        texts = check_version(found, version)
        check_manifest(found)
        sizes = check_icon(found)
    except (Fault, ValueError, struct.error) as fault:
        print(f"{path}: {fault}", file=sys.stderr)
        return 1
    print(f"{path}: {texts['ProductName']} {texts['FileVersion']}, manifest, icon {sizes}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
