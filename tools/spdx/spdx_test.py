#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of spdx.py on a small tree: where the line goes in each kind of file,
what is left alone, --check before and after --fix, and a second --fix."""
import os
import stat
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "spdx.py")
LINE = "SPDX-License-Identifier: MIT"

# path, content before, content after --fix (None: left alone)
CASES = [
    ("src/a.cpp", "int x;\n", f"// {LINE}\nint x;\n"),
    ("src/b.h", "#pragma once\n", f"// {LINE}\n#pragma once\n"),
    ("src/c.h", f"// {LINE}\n#pragma once\n", None),
    ("src/moved.cpp", f"// Text.\n\n// {LINE}\nint y;\n", f"// {LINE}\n// Text.\n\nint y;\n"),
    ("src/d.h.in", "#define X \"@X@\"\n", f"// {LINE}\n#define X \"@X@\"\n"),
    ("scripts/run", "#!/usr/bin/env bash\necho hi\n", f"#!/usr/bin/env bash\n# {LINE}\necho hi\n"),
    ("scripts/kept", f"#!/bin/sh\n# {LINE}\nexit 0\n", None),
    ("packaging/launcher.in", "#!/bin/sh\nexec x\n", f"#!/bin/sh\n# {LINE}\nexec x\n"),
    ("tests/t/CMakeLists.txt", "add_test()\n", f"# {LINE}\nadd_test()\n"),
    ("CMakeLists.txt", "project(X)\n", f"# {LINE}\nproject(X)\n"),
    ("tools/t.py", "print(1)\n", f"# {LINE}\nprint(1)\n"),
    ("tools/doc.py", f'#!/usr/bin/env python3\n"""The `{LINE}` line."""\n',
     f'#!/usr/bin/env python3\n# {LINE}\n"""The `{LINE}` line."""\n'),
    ("packaging/man/p.1.in", ".TH P 1\n", f'.\\" {LINE}\n.TH P 1\n'),
    ("src/empty.cpp", "", f"// {LINE}\n"),
    # Data: never touched.
    ("fuzz/corpus/json/a.json", "{}\n", None),
    ("fuzz/corpus/cookie/deleted", "#!not a script, a seed\n", None),
    ("src/skin/picture.png", "\x89PNG\n", None),
    ("tests/data/article.txt", "text\n", None),
    ("docs/notes.cpp", "outside the source folders\n", None),
]


def run(*args):
    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True)


class SpdxTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        for path, before, _ in CASES:
            full = os.path.join(self.root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8", newline="") as f:
                f.write(before)
        os.chmod(os.path.join(self.root, "scripts/run"), 0o755)

    def tearDown(self):
        self.dir.cleanup()

    def read(self, path):
        with open(os.path.join(self.root, path), encoding="utf-8", newline="") as f:
            return f.read()

    def test_check_lists_exactly_the_files_without_the_line(self):
        result = run("--check", self.root)
        self.assertEqual(result.returncode, 1)
        listed = sorted(line.split(":")[0] for line in result.stdout.splitlines())
        self.assertEqual(listed, sorted(p for p, before, after in CASES if after is not None))

    def test_fix_puts_the_line_in_place_and_a_second_fix_changes_nothing(self):
        self.assertEqual(run("--fix", self.root).returncode, 0)
        for path, before, after in CASES:
            self.assertEqual(self.read(path), before if after is None else after, path)
        self.assertTrue(os.stat(os.path.join(self.root, "scripts/run")).st_mode & stat.S_IXUSR)
        self.assertEqual(run("--check", self.root).returncode, 0)
        snapshot = {path: self.read(path) for path, _, _ in CASES}
        self.assertIn("0 file(s)", run("--fix", self.root).stdout)
        self.assertEqual({path: self.read(path) for path, _, _ in CASES}, snapshot)


if __name__ == "__main__":
    unittest.main()
