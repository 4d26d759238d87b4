#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""One code style for the C and C++ sources: the repository's .clang-format.

  format.py --check [ROOT]   lists the files clang-format would change; status 1 if any
  format.py --fix [ROOT]     formats them in place

ROOT is the project's top folder (default: two folders up from this script). The
files are the C and C++ sources (.c .cc .cpp .h .hpp) under src, tests, bench, fuzz,
demo-server and tools. CLANG_FORMAT names the program (default: clang-format).
"""
import os
import subprocess
import sys

FOLDERS = ("src", "tests", "bench", "fuzz", "demo-server", "tools")
SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
SKIPPED_FOLDERS = ("fuzz/corpus",)


def sources(root):
    for folder in FOLDERS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
            rel = os.path.relpath(dirpath, root)
            dirnames[:] = sorted(d for d in dirnames if os.path.join(rel, d) not in SKIPPED_FOLDERS)
            for name in sorted(filenames):
                if name.endswith(SUFFIXES):
                    yield os.path.join(dirpath, name)


def main(argv):
    if len(argv) < 2 or argv[1] not in ("--check", "--fix"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = os.path.abspath(argv[2] if len(argv) > 2 else os.path.join(os.path.dirname(__file__), "..", ".."))
    if not os.path.isfile(os.path.join(root, ".clang-format")):
        print(f"format.py: {root} has no .clang-format", file=sys.stderr)
        return 2
    program = os.environ.get("CLANG_FORMAT", "clang-format")
    files = list(sources(root))
    changed = []
    # In batches: one clang-format per file would take longer than the formatting.
    for i in range(0, len(files), 50):
        batch = files[i:i + 50]
        if argv[1] == "--fix":
            subprocess.run([program, "-i", "--style=file", *batch], check=True)
            continue
        for path in batch:
            with open(path, "rb") as f:
                before = f.read()
            after = subprocess.run([program, "--style=file", path], check=True, capture_output=True).stdout
            if after != before:
                changed.append(os.path.relpath(path, root))
    if changed:
        print("format.py: not in the repository's style (run tools/format/format.py --fix):")
        for path in changed:
            print("  " + path)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
