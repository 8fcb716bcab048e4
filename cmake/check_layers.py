#!/usr/bin/env python3
"""Fails when a lower layer includes a higher one.

Layers, lowest first: mmio (and the simulated board's core and models, which
implement it on the host), the stand-ins in lib/, core, the hardware layer,
drivers and the FatFs glue, the storage service (the toolbox reads and
writes files through its client API), the toolbox, the other services with
the display-library add-ons (themes and the OS layer serve the GUI service),
updater, and the composition root. Tests, test boards, fuzzers and
host tools may reach up and are not checked.

usage: check_layers.py [ROOT]    (ROOT defaults to the tree this file is in)
"""

import os
import re
import sys

# (folder prefix, rank, layer name); the longest matching prefix wins.
LAYERS = [
    ("mmio/", 0, "mmio"),
    ("sim/core/", 0, "simulated board"),
    ("sim/models/", 0, "simulated board"),
    ("lib/", 1, "stand-ins"),
    # The decoder is built to allocate from the system heap: it sits on core.
    ("lib/heatshrink/", 2, "core"),
    ("core/", 2, "core"),
    ("targets/device/hal/", 3, "hardware layer"),
    ("targets/device/fatfs/", 4, "drivers"),
    ("drivers/", 4, "drivers"),
    ("services/storage/", 5, "storage service"),
    ("toolbox/", 6, "toolbox"),
    ("services/", 7, "services"),
    ("lvgl_addons/", 7, "services"),
    ("updater/", 8, "updater"),
    ("targets/device/src/", 9, "composition root"),
]
SOURCE = re.compile(r"\.(c|cpp|h)$")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include\s*([<"])([^>"]+)[>"]', re.M)
SYSTEM_INCLUDE = "/usr/include"
# Not firmware of the layer they sit in.
EXEMPT = re.compile(r"(_test\.|/testing/|/test/|/fuzz/|/host/|/bench/|_bench\.)")


def layer_of(path):
    best = None
    for prefix, rank, name in LAYERS:
        if path.startswith(prefix) and (best is None or len(prefix) > len(best[0])):
            best = (prefix, rank, name)
    return best


def files(root):
    out = []
    for d, subdirs, names in os.walk(root):
        rel_dir = os.path.relpath(d, root)
        if rel_dir == ".":
            subdirs[:] = [s for s in subdirs if s not in ("build", ".git", "out")]
        for n in names:
            if SOURCE.search(n):
                out.append(os.path.normpath(os.path.join(rel_dir, n)).replace(os.sep, "/"))
    return out


def violations(root):
    all_files = files(root)
    by_suffix = {}
    for f in all_files:
        parts = f.split("/")
        for i in range(len(parts)):
            by_suffix.setdefault("/".join(parts[i:]), []).append(f)
    found = []
    for f in all_files:
        own = layer_of(f)
        if own is None or EXEMPT.search("/" + f):
            continue
        with open(os.path.join(root, f), errors="replace") as src:
            text = src.read()
        for m in INCLUDE.finditer(text):
            if m.group(1) == "<" and os.path.exists(os.path.join(SYSTEM_INCLUDE, m.group(2))):
                continue
            name = os.path.normpath(m.group(2)).replace(os.sep, "/")
            local = os.path.normpath(os.path.join(os.path.dirname(f), name)).replace(os.sep, "/")
            candidates = [local] if local in by_suffix.get(local, []) else by_suffix.get(name, [])
            layers = [layer_of(c) for c in candidates]
            layers = [l for l in layers if l is not None]
            if not layers or len(layers) < len(candidates):
                continue  # system header, or one outside the layers
            target = min(layers, key=lambda l: l[1])
            if target[1] > own[1]:
                line = text.count("\n", 0, m.start()) + 1
                found.append(f"{f}:{line}: {own[2]} includes {m.group(2)} of the {target[2]}")
    return sorted(found)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    found = violations(root)
    for v in found:
        print(v)
    if found:
        print(f"{len(found)} include(s) against the layer order", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
