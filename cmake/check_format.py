#!/usr/bin/env python3
"""Fails when a C or C++ file of the tree differs from the tree's .clang-format,
or when a source file has a suffix other than the tree's own (.c for C, .cpp
and .h for C++).

usage: check_format.py [--clang-format PROGRAM] [ROOT]    (ROOT defaults to the tree this file is in)
"""

import argparse
import os
import subprocess
import sys

OWN = (".c", ".cpp", ".h")
FOREIGN = (".cc", ".cxx", ".c++", ".hpp", ".hh", ".hxx")
SKIP = ("build", "out", ".git")
BATCH = 64


def sources(root):
    own, foreign = [], []
    for d, subdirs, names in os.walk(root):
        if os.path.samefile(d, root):
            subdirs[:] = [s for s in subdirs if s not in SKIP]
        for n in sorted(names):
            path = os.path.relpath(os.path.join(d, n), root)
            if n.endswith(OWN):
                own.append(path)
            elif n.endswith(FOREIGN):
                foreign.append(path)
    return sorted(own), sorted(foreign)


def unformatted(root, files, program):
    """The files clang-format would change, read from its dry run's warnings."""
    found = set()
    for i in range(0, len(files), BATCH):
        run = subprocess.run([program, "--dry-run", "--style=file", *files[i:i + BATCH]], cwd=root,
                             capture_output=True, text=True)
        if run.returncode != 0 and "warning:" not in run.stderr:
            raise RuntimeError(f"{program} failed: {run.stderr.strip()}")
        for line in run.stderr.splitlines():
            if ": warning: code should be clang-formatted" in line:
                found.add(os.path.normpath(line.split(":", 1)[0]))
    return sorted(found)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--clang-format", default="clang-format")
    parser.add_argument("root", nargs="?", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args = parser.parse_args()
    own, foreign = sources(args.root)
    bad = unformatted(args.root, own, args.clang_format)
    for f in foreign:
        print(f"{f}: not one of the tree's source suffixes ({', '.join(OWN)})")
    for f in bad:
        print(f"{f}: differs from .clang-format (clang-format -i {f})")
    if bad or foreign:
        print(f"{len(bad)} file(s) to format, {len(foreign)} to rename", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
