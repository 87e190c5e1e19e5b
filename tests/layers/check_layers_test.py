"""The layer include check, run on small trees written for each case."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")

# Two lines ahead of every case's include, so a reported line number is the
# include's own and not the first line of the file.
PREAMBLE = "// prelude\n#pragma once\n"

# (name, files: path -> lines after the preamble, violations reported;
#  an empty list means the tree passes).
CASES = [
    ("upward include names file and line",
     {"src/sync/engine.cpp": ['#include "app/settings.h"']},
     ['src/sync/engine.cpp:3: sync may not include "app/settings.h"']),
    ("upward include from a C file with spaced directive",
     {"src/install/pe.c": ['  #  include "selfupdate/feed.h"']},
     ['src/install/pe.c:3: install may not include "selfupdate/feed.h"']),
    ("base includes nothing else",
     {"src/base/result.h": ['#include "base/text.h"', '#include "platform/files.h"']},
     ['src/base/result.h:4: base may not include "platform/files.h"']),
    ("sideways include between siblings",
     {"src/control/progress.cpp": ['#include "install/paths.h"'],
      "src/release/notes.cpp": ['#include "sync/digest.h"']},
     ['src/control/progress.cpp:3: control may not include "install/paths.h"',
      'src/release/notes.cpp:3: release may not include "sync/digest.h"']),
    ("downward and own-layer includes pass",
     {"src/selfupdate/update.cpp": ['#include "selfupdate/feed.h"', '#include "sync/engine.h"',
                                    '#include "install/paths.h"', '#include "platform/windows/wide.h"',
                                    '#include "base/result.h"'],
      "src/app/launcher.cpp": ['#include "%s/x.h"' % layer for layer in
                               ("base", "platform", "install", "status", "control", "delta", "sync",
                                "selfupdate", "release", "app")],
      "tools/publish/publish.cpp": ['#include "sync/manifest.h"', '#include "release/notes.h"',
                                    '#include "status/server_status.h"']},
     []),
    ("the delta core looks only down, and the sync and the release install use it",
     {"src/delta/plan.cpp": ['#include "platform/files.h"', '#include "sync/mirror_client.h"',
                             '#include "install/paths.h"'],
      "src/sync/object.cpp": ['#include "delta/plan.h"'],
      "src/release/install.cpp": ['#include "delta/plan.h"'],
      "src/install/relocation.cpp": ['#include "delta/plan.h"']},
     ['src/delta/plan.cpp:4: delta may not include "sync/mirror_client.h"',
      'src/delta/plan.cpp:5: delta may not include "install/paths.h"',
      'src/install/relocation.cpp:3: install may not include "delta/plan.h"']),
    ("local includes pass",
     {"src/sync/engine.cpp": ['#include "manifest.h"', '#include "detail/queue.h"'],
      "tools/publish/publish.cpp": ['#include "publish.h"', '#include "glob.h"']},
     []),
    ("publisher verbs include common/ and the verbs they reuse; common/ includes no verb",
     {"tools/publish/common/cli.h": [],
      "tools/publish/common/glob.cpp": ['#include "glob.h"', '#include "diff/report.h"'],
      "tools/publish/common/glob.h": [],
      "tools/publish/diff/report.h": ['#include "common/cli.h"'],
      "tools/publish/client/publish.h": [],
      "tools/publish/client/main.cpp": ['#include "publish.h"', '#include "diff/report.h"',
                                        '#include "release/channel.h"'],
      "tools/publish/release/sign.h": [],
      "tools/publish/prune/prune.cpp": ['#include "common/cli.h"', '#include "client/publish.h"',
                                        '#include "release/sign.h"'],
      "tools/publish/main/main.cpp": ['#include "prune/prune.h"', '#include "client/publish.h"']},
     ['tools/publish/common/glob.cpp:4: common/ may not include "diff/report.h"',
      'tools/publish/prune/prune.cpp:4: prune/ may not include "client/publish.h"',
      'tools/publish/prune/prune.cpp:5: prune/ may not include "release/sign.h"']),
    ("a relative climb counts as the layer it reaches",
     {"src/sync/engine.cpp": ['#include "../app/launcher.h"', '#include "../sync/manifest.h"']},
     ['src/sync/engine.cpp:3: sync may not include "../app/launcher.h"']),
    ("entry points alone reach into app",
     {"src/platform/posix/entry.cpp": ['#include "app/launcher.h"', '#include <unistd.h>'],
      "src/platform/windows/entry.cpp": ['#include "app/launcher.h"', '#include <windows.h>'],
      "src/platform/posix/process.cpp": ['#include "app/launcher.h"']},
     ['src/platform/posix/process.cpp:3: platform may not include "app/launcher.h"']),
    ("system headers outside platform",
     {"src/install/shortcut.cpp": ['#include <string>', '#include <windows.h>',
                                   '#include <Shlobj.h>'],
      "src/sync/files.cpp": ['# include <sys/stat.h>', '#include <curl/curl.h>'],
      "src/platform/windows/https.cpp": ['#include <winhttp.h>', '#include <windows.h>'],
      "src/platform/posix/files.cpp": ['#include <sys/stat.h>', '#include <fcntl.h>']},
     ['src/install/shortcut.cpp:4: install may not include <windows.h>',
      'src/install/shortcut.cpp:5: install may not include <Shlobj.h>',
      'src/sync/files.cpp:3: sync may not include <sys/stat.h>',
      'src/sync/files.cpp:4: sync may not include <curl/curl.h>']),
    ("tools: no app or control, system headers in entry points only",
     {"tools/publish/publish.cpp": ['#include "app/settings.h"', '#include "control/progress.h"',
                                    '#include <unistd.h>'],
      "tools/publish/entry_posix.cpp": ['#include <unistd.h>', '#include "publish_main.h"'],
      "tools/publish/entry_windows.cpp": ['#include <windows.h>']},
     ['tools/publish/publish.cpp:3: tools may not include "app/settings.h"',
      'tools/publish/publish.cpp:4: tools may not include "control/progress.h"',
      'tools/publish/publish.cpp:5: tools may not include <unistd.h>']),
    ("the launcher may not include the service-side programs",
     {"src/app/launcher.cpp": ['#include "tools/publish/publish.h"']},
     ['src/app/launcher.cpp:3: app may not include "tools/publish/publish.h"']),
    ("files outside a layer",
     {"src/result.h": ['#include <string>'],
      "src/json/parse.cpp": ['#include "json/parse.h"'],
      "src/sync/engine.cpp": ['#include "result.h"']},
     ["src/json/parse.cpp: file outside a layer",
      "src/result.h: file outside a layer"]),
]


def run_checker(root):
    return subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)


def write_tree(root, files):
    for path, lines in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write(PREAMBLE + "".join(line + "\n" for line in lines))


class LayerCheckTest(unittest.TestCase):
    def test_cases(self):
        for name, files, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                write_tree(root, files)
                result = run_checker(root)
                if expected:
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertEqual(sorted(result.stdout.splitlines()), sorted(expected))
                else:
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    self.assertEqual(result.stdout.strip(),
                                     f"layers: {len(files)} files checked, no upward include")

    def test_only_sources_are_read(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {"src/sync/engine.h": ['#include "sync/manifest.h"'],
                              "src/control/assets/page.html": ['#include "app/settings.h"'],
                              "tools/CMakeLists.txt": ['#include "app/settings.h"']})
            result = run_checker(root)
            self.assertEqual(result.returncode, 0, result.stdout)
            self.assertEqual(result.stdout.strip(), "layers: 1 files checked, no upward include")

    def test_a_root_without_sources_fails(self):
        with tempfile.TemporaryDirectory() as root:
            self.assertEqual(run_checker(root).returncode, 2)


if __name__ == "__main__":
    unittest.main()
