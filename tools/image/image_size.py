#!/usr/bin/env python3
"""Size report of the linked device image; fails when it does not fit.

    image_size.py [--nm NM] [--readelf READELF] [--top N] IMAGE.elf

The image runs from SRAM: code, data and zero-initialised data from
`_sram_start`, then the heap from `_ebss` to `_heap_end`, then the main stack
(reset and interrupts) up to `_estack`, the top of SRAM. The linker script
gives these symbols and `_heap_min_size`, the heap the runtime needs. Exit
status 1 when a loaded section lies outside SRAM, overlaps the heap or the
heap is below its minimum; 2 when the tools fail or a symbol is missing.
"""

import argparse
import subprocess
import sys

SYMBOLS = ("_sram_start", "_ebss", "_heap_end", "_estack", "_heap_min_size")


def run(*cmd):
    result = subprocess.run(cmd, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"image_size: {' '.join(cmd)} failed: {result.stderr.strip()}")
    return result.stdout


def sections(readelf, image):
    """Allocated sections: (name, address, size, kind) with kind code, data or bss."""
    found = []
    for line in run(readelf, "-S", "-W", image).splitlines():
        if "]" not in line:
            continue
        fields = line.split("]", 1)[1].split()
        if len(fields) < 7 or fields[0] in ("Name", "NULL"):
            continue
        name, kind, address, size, flags = fields[0], fields[1], int(fields[2], 16), int(fields[4], 16), fields[6]
        if "A" not in flags or size == 0:
            continue
        if kind == "NOBITS":
            found.append((name, address, size, "bss"))
        elif "W" in flags:
            found.append((name, address, size, "data"))
        else:
            found.append((name, address, size, "code"))
    return found


def symbols(nm, image):
    values = {}
    for line in run(nm, image).splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[2] in SYMBOLS:
            values[fields[2]] = int(fields[0], 16)
    missing = [s for s in SYMBOLS if s not in values]
    if missing:
        sys.exit(f"image_size: {image} lacks {', '.join(missing)} (linker script)")
    return values


def largest(nm, image, count):
    rows = []
    for line in run(nm, "-S", "-C", "--size-sort", "-r", image).splitlines():
        fields = line.split(maxsplit=3)
        if len(fields) == 4:
            rows.append((int(fields[1], 16), fields[2], fields[3]))
    return rows[:count]


def report(secs, sym, top):
    """Returns (lines, problems)."""
    start, end = sym["_sram_start"], sym["_estack"]
    heap = sym["_heap_end"] - sym["_ebss"]
    stack = end - sym["_heap_end"]
    totals = {"code": 0, "data": 0, "bss": 0}
    problems = []
    for name, address, size, kind in secs:
        totals[kind] += size
        if address < start or address + size > end:
            problems.append(f"section {name} at {address:#x} ({size} bytes) lies outside SRAM")
        elif address + size > sym["_ebss"]:
            problems.append(f"section {name} at {address:#x} ({size} bytes) reaches into the heap")
    if heap < sym["_heap_min_size"]:
        problems.append(f"heap of {heap} bytes is below the runtime's {sym['_heap_min_size']}")
    static = totals["code"] + totals["data"] + totals["bss"]
    left = (end - start) - static - sym["_heap_min_size"] - stack
    lines = [
        f"Image in SRAM {start:#010x}-{end:#010x} ({end - start:,} bytes)",
        f"  code        {totals['code']:>11,}",
        f"  data        {totals['data']:>11,}",
        f"  bss         {totals['bss']:>11,}",
        f"  heap        {heap:>11,}  _ebss to _heap_end; the runtime needs {sym['_heap_min_size']:,}"
        + ("" if heap == sym["_heap_min_size"] else f" ({heap - sym['_heap_min_size']:+,})"),
        f"  main stack  {stack:>11,}  reset and interrupts; thread stacks come from the heap",
        f"  SRAM left   {left:>11,}  beyond code, data, bss, the heap the runtime needs and the main stack",
        f"Largest symbols:",
    ]
    lines += [f"  {size:>9,}  {kind}  {name}" for size, kind, name in top]
    return lines, problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nm", default="arm-none-eabi-nm")
    parser.add_argument("--readelf", default="arm-none-eabi-readelf")
    parser.add_argument("--top", type=int, default=12)
    parser.add_argument("image")
    args = parser.parse_args()
    lines, problems = report(
        sections(args.readelf, args.image), symbols(args.nm, args.image), largest(args.nm, args.image, args.top)
    )
    print("\n".join(lines))
    for problem in problems:
        print(f"image_size: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
