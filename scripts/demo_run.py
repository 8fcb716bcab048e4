#!/usr/bin/env python3
"""The demo: a sample update package applied on the simulated device, checked.

Makes a 1 MiB firmware, two co-processor images and a resource tree of a few
hundred files, a card that already holds older resources and their manifest,
runs updater-sim on it, and checks what the device left behind: the firmware
in flash at its address and nothing else written, the co-processor images
received byte for byte, the new resources on the card, the old ones gone, and
both volumes clean for fsck.exfat.
"""

import filecmp
import json
import os
import random
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("KELO_BUILD", os.path.join(ROOT, "build", "host"))
SIM = os.path.join(BUILD, "sim", "front", "updater-sim")
CARDTOOL = os.path.join(BUILD, "tools", "card", "cardtool")
VPKG = os.path.join(ROOT, "tools", "package", "vpkg")
FLASH_BASE = 0x08000000
FLASH_SIZE = 4 << 20
HW_TARGET = 7


def run(*cmd, **kw):
    return subprocess.run([str(c) for c in cmd], check=True, **kw)


def random_bytes(rng, n):
    return rng.randbytes(n)


def make_inputs(work):
    rng = random.Random(20261215)
    inputs = os.path.join(work, "input")
    os.makedirs(inputs)
    files = {
        "firmware.bin": random_bytes(rng, 1 << 20),
        "updater_stage.bin": random_bytes(rng, 96 << 10),
        "radio.rps": random_bytes(rng, 300 << 10),
        "app.rps": random_bytes(rng, 200 << 10),
    }
    for name, data in files.items():
        with open(os.path.join(inputs, name), "wb") as f:
            f.write(data)
    for tree, count, prefix in (("resources", 300, "res"), ("old_resources", 40, "old")):
        for i in range(count):
            directory = os.path.join(inputs, tree, f"{prefix}_dir{i % 12}", f"sub{i % 3}")
            os.makedirs(directory, exist_ok=True)
            with open(os.path.join(directory, f"{prefix}_file_{i:03d}.bin"), "wb") as f:
                f.write(random_bytes(rng, rng.randrange(1, 12000)))
    return inputs, files


def partitions(image):
    table = json.loads(subprocess.run(["sfdisk", "-J", image], check=True, capture_output=True).stdout)
    return [(p["start"] * 512, p["size"] * 512) for p in table["partitiontable"]["partitions"]]


def fsck_volumes(image, work):
    problems = []
    for n, (offset, size) in enumerate(partitions(image), start=1):
        part = os.path.join(work, f"part{n}.img")
        with open(image, "rb") as src, open(part, "wb") as dst:
            src.seek(offset)
            remaining = size
            while remaining:
                chunk = src.read(min(remaining, 1 << 20))
                dst.write(chunk)
                remaining -= len(chunk)
        check = subprocess.run(["fsck.exfat", "-n", part], capture_output=True, text=True)
        os.remove(part)
        if check.returncode != 0:
            problems.append(f"fsck.exfat found faults on partition {n}: {check.stdout.strip()}")
    return problems


def tree_files(root):
    result = set()
    for base, _, names in os.walk(root):
        for name in names:
            result.add(os.path.relpath(os.path.join(base, name), root))
    return result


def main():
    work = os.path.join(ROOT, "out", "demo")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    inputs, files = make_inputs(work)
    pkg = os.path.join(work, "package")
    run(VPKG, "package", pkg, "--stage", os.path.join(inputs, "updater_stage.bin"), "--target", HW_TARGET,
        "--name", "demo", "--firmware", os.path.join(inputs, "firmware.bin"), "--address", hex(FLASH_BASE),
        "--radio", os.path.join(inputs, "radio.rps"), "--app", os.path.join(inputs, "app.rps"),
        "--resources", os.path.join(inputs, "resources"))
    old_manifest = os.path.join(work, "Manifest.old")
    run(VPKG, "resource-manifest", os.path.join(inputs, "old_resources"), old_manifest)
    pointer = os.path.join(work, "pointer.txt")
    run(VPKG, "pointer", "/ext/update/demo/update.json", pointer)

    card = os.path.join(work, "card.img")
    run(CARDTOOL, "create", card, "512M")
    run(CARDTOOL, "put", card, os.path.join(inputs, "old_resources"), "/ext")
    run(CARDTOOL, "put", card, old_manifest, "/ext/Manifest")
    run(CARDTOOL, "put", card, pkg, "/ext/update/demo")
    run(CARDTOOL, "put", card, pointer, "/ext/.sys_update.txt")
    print(f"demo: card {card} holds the package, the pointer file and {len(tree_files(os.path.join(inputs, 'old_resources')))} old resource files")

    out = os.path.join(work, "result")
    sim = subprocess.run([SIM, "run", "--card", card, "--out", out, "--hw-target", str(HW_TARGET), "--quiet",
                          "--max-time", "600"])
    if sim.returncode != 0:
        print(f"demo: FAILED: updater-sim exited with {sim.returncode}; see {out}/report.html and {out}/log.txt",
              file=sys.stderr)
        return 1

    problems = []
    with open(os.path.join(out, "flash.bin"), "rb") as f:
        flash = f.read()
    firmware = files["firmware.bin"]
    if flash[:len(firmware)] != firmware:
        problems.append("flash does not hold the firmware at 0x08000000")
    if flash[len(firmware):] != b"\xff" * (FLASH_SIZE - len(firmware)):
        problems.append("flash changed outside the firmware")
    for name, source in (("nwp_slot0.rps", "radio.rps"), ("m4_slot1.rps", "app.rps")):
        path = os.path.join(out, "coproc", name)
        if not os.path.exists(path) or open(path, "rb").read() != files[source]:
            problems.append(f"co-processor image {name} differs from {source}")
    after = os.path.join(work, "card_ext")
    run(CARDTOOL, "get", os.path.join(out, "card.img"), "/ext", after)
    new = tree_files(os.path.join(inputs, "resources"))
    old = tree_files(os.path.join(inputs, "old_resources"))
    for rel in sorted(new):
        if not filecmp.cmp(os.path.join(inputs, "resources", rel), os.path.join(after, rel), shallow=False):
            problems.append(f"resource {rel} differs")
    left = sorted(rel for rel in old if os.path.exists(os.path.join(after, rel)))
    if left:
        problems.append(f"{len(left)} old resources are still there, e.g. {left[0]}")
    problems += fsck_volumes(os.path.join(out, "card.img"), work)

    if problems:
        for p in problems:
            print(f"demo: FAILED: {p}", file=sys.stderr)
        return 1
    print(f"demo: OK: firmware in flash, both co-processor images received, {len(new)} resources unpacked, "
          f"{len(old)} old ones removed, both volumes clean; results in {out}")
    print(f"demo: the run's report: {os.path.join(out, 'report.html')} (open it in a browser)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
