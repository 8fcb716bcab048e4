#!/usr/bin/env python3
"""Prints deb-src entries for the apt sources that serve a binary package.

    scripts/deb_src.py PACKAGE LIST_FILE SOURCES_FILE

Each `deb` entry of this machine's sources (one-line .list files and deb822
.sources files) whose archive serves PACKAGE (as `apt-cache policy` reports)
is repeated as `deb-src`, with its options (Signed-By and the like) kept so
apt sees one consistent source. One-line entries go to LIST_FILE, deb822 ones
to SOURCES_FILE; a file with nothing to hold is removed. Exit status 1 when
no archive serves the package.
"""

import glob
import os
import re
import subprocess
import sys

APT = "/etc/apt"


def serving_uris(package):
    out = subprocess.run(["apt-cache", "policy", package], capture_output=True, text=True).stdout
    return {m.group(1).rstrip("/") for m in re.finditer(r"^\s+-?\d+\s+(\S+://\S+)\s", out, re.M)}


def one_line(paths, uris):
    entries = []
    for path in paths:
        with open(path) as f:
            for line in f:
                words = line.split()
                if not words or words[0] != "deb":
                    continue
                # deb [options] URI suite components...
                rest = words[1:]
                if rest and rest[0].startswith("["):
                    while rest and not rest[0].endswith("]"):
                        rest = rest[1:]
                    rest = rest[1:]
                if rest and rest[0].rstrip("/") in uris:
                    entries.append("deb-src" + line.rstrip("\n")[3:])
    return entries


def deb822(paths, uris):
    stanzas = []
    for path in paths:
        with open(path) as f:
            text = f.read()
        for stanza in re.split(r"\n\s*\n", text):
            lines = [l for l in stanza.splitlines() if l.strip() and not l.startswith("#")]
            fields = {}
            for l in lines:
                if ":" in l and not l[0].isspace():
                    key, value = l.split(":", 1)
                    fields[key.strip().lower()] = value.split()
            if "deb" not in fields.get("types", []):
                continue
            if not {u.rstrip("/") for u in fields.get("uris", [])} & uris:
                continue
            if "no" in [v.lower() for v in fields.get("enabled", [])]:
                continue
            stanzas.append("\n".join("Types: deb-src" if l.lower().startswith("types:") else l for l in lines))
    return stanzas


def write(path, text):
    if text:
        with open(path, "w") as f:
            f.write(text)
    elif os.path.exists(path):
        os.remove(path)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    package, list_file, sources_file = sys.argv[1:]
    uris = serving_uris(package)
    own = {os.path.abspath(list_file), os.path.abspath(sources_file)}
    lists = [p for p in [f"{APT}/sources.list"] + sorted(glob.glob(f"{APT}/sources.list.d/*.list"))
             if os.path.isfile(p) and os.path.abspath(p) not in own]
    sources = [p for p in sorted(glob.glob(f"{APT}/sources.list.d/*.sources")) if os.path.abspath(p) not in own]
    entries = one_line(lists, uris)
    stanzas = deb822(sources, uris)
    if not entries and not stanzas:
        print(f"deb_src: no apt source serves {package}", file=sys.stderr)
        sys.exit(1)
    write(list_file, "".join(e + "\n" for e in entries))
    write(sources_file, "\n\n".join(stanzas) + "\n" if stanzas else "")


if __name__ == "__main__":
    main()
