#!/usr/bin/env python3
"""Checks that every file under src/ and tools/ includes only the layers below it.

Usage: check_layers.py REPO_ROOT

Prints one line per violation and exits 1, or prints a summary and exits 0.
"""

import os
import posixpath
import re
import sys

# Each layer with the layers it may include; its own layer is always allowed.
LAYERS = {
    "base": set(),
    "platform": {"base"},
    "install": {"base", "platform"},
    "status": {"base", "platform"},
    "control": {"base", "platform"},
    "delta": {"base", "platform"},
    "sync": {"base", "platform", "install", "delta"},
    "selfupdate": {"base", "platform", "install", "delta", "sync"},
    "release": {"base", "platform", "install", "delta"},
    "app": {"base", "platform", "install", "status", "control", "delta",
            "sync", "selfupdate", "release"},
}

# The service-side programs share the launcher's layers but not its
# user-facing parts.
TOOLS = "tools"
LAYERS[TOOLS] = set(LAYERS) - {"app", "control"}

# The publisher's verbs, each a folder below tools/publish/: what several share
# is in common/, which includes no verb; main/ dispatches to every verb; a
# verb includes common/ and the few verbs it really reuses, by folder name.
PUBLISH = "tools/publish"
PUBLISH_COMMON = "common"
PUBLISH_MAIN = "main"
VERB_REUSE = {
    "client": {"diff"},      # the dry run shows the manifest's change as diff does
    "check": {"launcher"},   # the feed is judged by the launcher verb's own rules
    "rollback": {"client"},  # the old content goes live as a publish puts a manifest live
}

# The executables' entry points are the only roots that reach into app/.
ENTRY_POINTS = {
    "src/platform/posix/entry.cpp": {"app"},
    "src/platform/windows/entry.cpp": {"app"},
}

# Operating-system headers belong behind platform/; matched in lower case
# because Windows headers are spelled either way.
SYSTEM_HEADERS = {
    "windows.h", "winhttp.h", "bcrypt.h", "shlobj.h", "winsock2.h",
    "ws2tcpip.h", "objbase.h", "shobjidl.h", "knownfolders.h", "shellapi.h",
    "wincrypt.h", "winternl.h", "tlhelp32.h",
    "unistd.h", "fcntl.h", "pthread.h", "dlfcn.h", "signal.h", "spawn.h",
    "poll.h", "netdb.h", "dirent.h", "termios.h", "pwd.h",
}
SYSTEM_HEADER_FOLDERS = ("sys/", "netinet/", "arpa/", "curl/", "linux/")

SOURCE_EXTENSIONS = (".h", ".cpp", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')


def layer_of(path):
    """The layer of a file by its repo-relative path, or None outside a layer."""
    parts = path.split("/")
    if parts[0] == TOOLS:
        return TOOLS
    if len(parts) > 2 and parts[1] in LAYERS and parts[1] != TOOLS:
        return parts[1]
    return None


def included_layer(path, header):
    """The layer a quoted include names, or None for a local header."""
    if ".." in header.split("/"):
        # A relative climb names whatever folder it lands in.
        resolved = posixpath.normpath(posixpath.join(posixpath.dirname(path), header))
        return layer_of(resolved)
    first = header.split("/")[0]
    if "/" in header and first in LAYERS:
        return first
    return None


def publish_folder(path):
    """The verb folder of a file below tools/publish/, or None."""
    parts = path.split("/")
    if "/".join(parts[:2]) == PUBLISH and len(parts) > 3:
        return parts[2]
    return None


def included_publish_folder(root, path, header):
    """The verb folder a quoted include of a publisher file names, or None
    when it names a layer of src/ (release/ is both; the file decides)."""
    own = publish_folder(path)
    if "/" not in header:
        return own if os.path.exists(os.path.join(root, posixpath.dirname(path), header)) else None
    first = header.split("/")[0]
    if os.path.isfile(os.path.join(root, PUBLISH, header)):
        return first
    return None


def publish_problem(root, path, header):
    own = publish_folder(path)
    if own is None:
        return None
    target = included_publish_folder(root, path, header)
    if target is None or target == own:
        return None
    if own == PUBLISH_MAIN or (own != PUBLISH_COMMON and target in {PUBLISH_COMMON} | VERB_REUSE.get(own, set())):
        return None
    return f'{own}/ may not include "{header}"'


def is_system_header(header):
    header = header.strip().lower()
    return header in SYSTEM_HEADERS or header.startswith(SYSTEM_HEADER_FOLDERS)


def may_include_system_headers(path, layer):
    if layer == "platform" or path in ENTRY_POINTS:
        return True
    return layer == TOOLS and posixpath.basename(path).startswith("entry_")


def check_file(root, path):
    layer = layer_of(path)
    if layer is None:
        return [f"{path}: file outside a layer"]
    allowed = LAYERS[layer] | {layer} | ENTRY_POINTS.get(path, set())
    problems = []
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            quoted, angled = match.groups()
            if quoted is not None:
                verb_problem = publish_problem(root, path, quoted)
                if verb_problem:
                    problems.append(f"{path}:{number}: {verb_problem}")
                    continue
                if included_publish_folder(root, path, quoted) is not None:
                    continue
                target = included_layer(path, quoted)
                if target is not None and target not in allowed:
                    problems.append(f'{path}:{number}: {layer} may not include "{quoted}"')
            elif is_system_header(angled) and not may_include_system_headers(path, layer):
                problems.append(f"{path}:{number}: {layer} may not include <{angled}>")
    return problems


def source_files(root):
    for top in ("src", TOOLS):
        for folder, subfolders, files in os.walk(os.path.join(root, top)):
            subfolders.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_EXTENSIONS):
                    full = os.path.join(folder, name)
                    yield os.path.relpath(full, root).replace(os.sep, "/")


def main(argv):
    if len(argv) != 2:
        print("usage: check_layers.py REPO_ROOT", file=sys.stderr)
        return 2
    root = argv[1]
    # A wrong root would otherwise pass with nothing checked.
    if not any(os.path.isdir(os.path.join(root, top)) for top in ("src", TOOLS)):
        print(f"check_layers.py: no src/ or tools/ folder under {root}", file=sys.stderr)
        return 2
    files = list(source_files(root))
    problems = [problem for path in files for problem in check_file(root, path)]
    for problem in problems:
        print(problem)
    if problems:
        print(f"layers: {len(files)} files checked, {len(problems)} violations", file=sys.stderr)
        return 1
    print(f"layers: {len(files)} files checked, no upward include")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
