#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The license line of every source file: `SPDX-License-Identifier: MIT` as its
first line (after the `#!` line of a script), in the file's comment form.

  spdx.py --check [ROOT]   lists the source files without the line; status 1 if any
  spdx.py --fix [ROOT]     puts the line in place where it is missing or misplaced;
                           running it again changes nothing

ROOT is the project's top folder (default: two folders up from this script).

Source files are those under src, tests, bench, fuzz, demo-server, tools, scripts
and packaging, and the top CMakeLists.txt:
  //   C and C++ (.c .cc .cpp .h .hpp, and .h.in templates)
  #    CMake (CMakeLists.txt, .cmake), shell (.sh), Python (.py), and every file
       that starts with #! (the scripts without a suffix, the demo launcher's .in)
  .\\"  manual pages (.1, .1.in)
Everything else there is data and left alone: pictures (.png .bmp .svg), the fuzz
targets' seed corpora (fuzz/corpus: the fuzzers' inputs, which must stay as they
are), JSON and text fixtures, resource lists (.qrc), the sanitizers' suppression
lists, the package list, the menu and software-centre entries (the latter's own
license is CC0-1.0, named in it), the copyright file and documents (.md).
No file in these folders is generated or taken from elsewhere.
"""
import os
import re
import sys

IDENTIFIER = "SPDX-License-Identifier: MIT"
FOLDERS = ("src", "tests", "bench", "fuzz", "demo-server", "tools", "scripts", "packaging")
TOP_FILES = ("CMakeLists.txt",)
SKIPPED_FOLDERS = ("fuzz/corpus",)

C_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".h.in")
HASH_SUFFIXES = (".cmake", ".sh", ".py")
MAN_SUFFIXES = (".1", ".1.in")
# A license line of any comment form (only such a line is moved: the identifier
# quoted in a comment or a text is left alone).
STRAY_LINE = re.compile(rb'^\s*(//|#|\.\\")\s*SPDX-License-Identifier:')


def comment_prefix(path, first_line):
    """The comment form of the file's license line, or None for a data file."""
    name = os.path.basename(path)
    if name.endswith(C_SUFFIXES):
        return "//"
    if name.endswith(MAN_SUFFIXES):
        return '.\\"'
    if name == "CMakeLists.txt" or name.endswith(HASH_SUFFIXES) or first_line.startswith(b"#!"):
        return "#"
    return None


def source_files(root):
    for name in TOP_FILES:
        if os.path.isfile(os.path.join(root, name)):
            yield name
    for folder in FOLDERS:
        for directory, subdirs, files in os.walk(os.path.join(root, folder)):
            relative_dir = os.path.relpath(directory, root)
            subdirs[:] = sorted(
                d for d in subdirs
                if not d.startswith(".") and d != "__pycache__"
                and os.path.join(relative_dir, d) not in SKIPPED_FOLDERS)
            for name in sorted(files):
                yield os.path.join(relative_dir, name)


def expected_lines(lines, prefix):
    """The file's lines with the license line in its place: first, or second after
    a #! line; a license line elsewhere among the first lines is moved, not doubled."""
    wanted = f"{prefix} {IDENTIFIER}\n".encode()
    keep_first = 1 if lines and lines[0].startswith(b"#!") else 0
    head = lines[:keep_first]
    rest = lines[keep_first:]
    rest = [line for i, line in enumerate(rest) if not (i < 5 and STRAY_LINE.match(line))]
    if head and not head[0].endswith(b"\n"):
        head = [head[0] + b"\n"]
    return head + [wanted] + rest


def examine(root, fix):
    """Paths (relative to root) whose license line is missing or misplaced; with fix,
    those files are rewritten."""
    wrong = []
    for relative in source_files(root):
        path = os.path.join(root, relative)
        with open(path, "rb") as f:
            data = f.read()
        lines = data.splitlines(keepends=True)
        prefix = comment_prefix(path, lines[0] if lines else b"")
        if prefix is None:
            continue
        wanted = expected_lines(lines, prefix)
        if wanted == lines:
            continue
        wrong.append(relative)
        if fix:
            mode = os.stat(path).st_mode
            with open(path, "wb") as f:
                f.write(b"".join(wanted))
            os.chmod(path, mode)
    return wrong


def main(argv):
    if len(argv) < 2 or argv[1] not in ("--check", "--fix") or len(argv) > 3:
        sys.stderr.write(__doc__)
        return 2
    root = argv[2] if len(argv) == 3 else os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    fix = argv[1] == "--fix"
    wrong = examine(root, fix)
    if fix:
        print(f"spdx: {len(wrong)} file(s) given their license line")
        return 0
    for relative in wrong:
        print(f"{relative}: no '{IDENTIFIER}' line first (run tools/spdx/spdx.py --fix)")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
