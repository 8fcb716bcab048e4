#!/usr/bin/env python3
"""Update benchmark: the demo-sized package applied on the simulated device.

Prints, for each stage group, the device time next to its physical minimum
computed from the models' own figures, measured in the same run:
  - card reads and writes: bytes over the card bus rate (the SDMMC model's
    160 MHz kernel clock, the divider and bus width the driver programmed);
  - flash: page erase and burst/quad-word program times of the flash model;
  - co-processor: ten bit times per byte at the first attempt's line rate,
    plus the boot loader's install time;
and the device-seconds per host-second of the whole run. Device time counts
what the hardware takes, not the processor's computing time, so the ratios
are lower bounds for computing-heavy stages.

Further cases (--case): "folder" applies 100, 1000 and 5000 small files in one
folder and compares the resource stage's device time per file; "large" one
64 MiB resource file on a 512 MiB card against the card bus time of its bytes.

  update_bench.py [--quick] [--case demo|folder|large|all] [--keep DIR]
Programs: KELO_SCENARIO_RUNNER and KELO_CARDTOOL (set by CTest), else those in
--build DIR (default $KELO_BUILD, else build/host).
"""

import argparse
import os
import random
import resource
import shutil
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "updater", "testing"))

import scenario as sc  # noqa: E402

SDMMC_KERNEL_HZ = 160_000_000  # the SDMMC model's kernel clock
# The card model's own figures (sim/models/sdmmc/sd_card.cpp): read access time
# before the first block of a command, and the programming time the card stays
# busy after a write command ends. A command with its response is 104 card
# clocks; a 4-bit data block 1042 (start, data, CRC, end) plus 16 around a written one.
CARD_ACCESS_NS = 80_000
CARD_PROGRAM_NS = 200_000
COMMAND_CLOCKS = 104
BLOCK_CLOCKS = 1042
# A small file made from the archive costs three write commands: its data
# (the last sector zero-padded), then the allocation bitmap and its directory
# entry, written when the file is closed (the sync FatFs does on close, which
# power safety keeps). A new directory costs three too: its zeroed cluster,
# the bitmap, then the entry in its parent that makes it reachable. An old
# file or directory removed costs two: its directory entry and the bitmap.
WRITES_PER_NEW_FILE = 3
WRITES_PER_NEW_DIR = 3
WRITES_PER_OLD_ENTRY = 2
FIRST_ATTEMPT_BAUD = 921600
INSTALL_TIME_S = 2.0
CARD_READ_GOAL = 1.3     # DFU check, flash validate, one large resource file
FLASH_WRITE_GOAL = 1.05  # against the flash model's erase and program times
DEMO_RESOURCES_GOAL = 2.5
FOLDER_GOAL = 1.3        # per file, the largest folder against 100 files
HOST_GOAL_S = 10.0


def sizes(quick):
    if quick:
        return dict(firmware=64 << 10, radio=24 << 10, app=16 << 10, files=20, old_files=5)
    return dict(firmware=1 << 20, radio=300 << 10, app=200 << 10, files=300, old_files=40)


def make_scenario(quick):
    rng = random.Random(20261215)
    n = sizes(quick)

    def tree(count, prefix):
        return {f"{prefix}_dir{i % 12}/sub{i % 3}/{prefix}_file_{i:03d}.bin": rng.randbytes(rng.randrange(1, 12000))
                for i in range(count)}

    return sc.Scenario(firmware=rng.randbytes(n["firmware"]), radio=rng.randbytes(n["radio"]),
                       app=rng.randbytes(n["app"]), resources=tree(n["files"], "res"),
                       old_resources=tree(n["old_files"], "old"), stage=rng.randbytes(96 << 10),
                       install_time=INSTALL_TIME_S, max_time=600)


def figures(out):
    values = {}
    with open(os.path.join(out, "figures.txt")) as f:
        for line in f:
            key, value = line.split()
            values[key] = int(value)
    return values


def flash_write_ns(length, fig):
    """Erase and program time of `length` bytes from a page start, page by page."""
    total = 0
    page = sc.PAGE
    for start in range(0, length, page):
        n = min(page, length - start)
        bursts, rest = divmod(n, 128)
        total += fig["flash_page_erase_ns"] + bursts * fig["flash_burst_ns"] + \
            -(-rest // 16) * fig["flash_quad_word_ns"]
    return total


def card_rate_of(fig):
    """Card clock and bytes per second from the divider and bus width the driver programmed."""
    div = fig["sdmmc_clkdiv"]
    card_hz = SDMMC_KERNEL_HZ if div == 0 else SDMMC_KERNEL_HZ // (2 * div)
    bus_bits = {0: 1, 1: 4, 2: 8}[fig["sdmmc_widbus"]]
    return card_hz, bus_bits, card_hz * bus_bits / 8


def resource_stage_ns(r):
    t = r.stage_times()
    start = t.get("Cleaning up files", t.get("Extracting resources"))
    return t["Restarting..."] - start


def applied(s, work, tag):
    os.makedirs(work, exist_ok=True)
    card = sc.make_card(s, work)
    r = sc.run(s, work, card_image=card, tag=tag)
    if r.exit_code != sc.EXIT_APPLIED:
        raise RuntimeError(f"the update did not apply ({r.meaning}); see {r.out}/log.txt")
    return r


def folder_case(work, quick):
    """Resource stage time per file for one folder of N small files."""
    counts = (100, 500) if quick else (100, 1000, 5000)
    per_file = {}
    for n in counts:
        rng = random.Random(n)
        s = sc.Scenario(firmware=rng.randbytes(16 << 10), resources={f"many/f{i:05d}.bin": rng.randbytes(1000)
                                                                      for i in range(n)}, max_time=3600)
        r = applied(s, os.path.join(work, f"folder{n}"), "result")
        per_file[n] = resource_stage_ns(r) / n
        print(f"{n:5d} files in one folder: {per_file[n] / 1e6:7.3f} device-ms per file")
    worst = max(per_file.values()) / per_file[counts[0]]
    for n in counts[1:]:
        print(f"per file, {n} vs {counts[0]} files: {per_file[n] / per_file[counts[0]]:.2f}x")
    print(f"folder size: worst {worst:.2f}x per file (goal at most {FOLDER_GOAL})")


def large_case(work, quick):
    """One large resource file against the card bus time of its bytes (read from the archive, written out)."""
    size = (8 if quick else 64) << 20
    rng = random.Random(64)
    s = sc.Scenario(firmware=rng.randbytes(16 << 10), resources={"big/one.bin": rng.randbytes(size)}, max_time=3600)
    saved = sc.CARD_SIZE
    sc.CARD_SIZE = "512M"
    try:
        r = applied(s, os.path.join(work, "large"), "result")
    finally:
        sc.CARD_SIZE = saved
    _, _, rate = card_rate_of(figures(r.out))
    archive_len = len(sc.package_files(s)["resources.tar"])
    bus_ns = (archive_len + size) * 1e9 / rate
    device_ns = resource_stage_ns(r)
    print(f"one {size >> 20} MiB resource file, 512 MiB card: {device_ns / 1e9:.3f} device-s, bus "
          f"{bus_ns / 1e9:.3f} s: {device_ns / bus_ns:.2f}x (goal at most {CARD_READ_GOAL})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="a small package (smoke run)")
    parser.add_argument("--build", default=os.environ.get("KELO_BUILD", os.path.join(ROOT, "build", "host")),
                        help="build folder holding updater-scenario and cardtool (default $KELO_BUILD or build/host)")
    parser.add_argument("--keep", help="keep the card and results in this folder")
    parser.add_argument("--case", choices=("demo", "folder", "large", "all"), default="demo",
                        help="what to measure (default the demo package)")
    args = parser.parse_args()
    os.environ.setdefault("KELO_SCENARIO_RUNNER", os.path.join(args.build, "updater", "testing", "updater-scenario"))
    os.environ.setdefault("KELO_CARDTOOL", os.path.join(args.build, "tools", "card", "cardtool"))

    work = args.keep or tempfile.mkdtemp(prefix="update-bench-")
    os.makedirs(work, exist_ok=True)
    try:
        if args.case in ("folder", "all"):
            folder_case(work, args.quick)
        if args.case in ("large", "all"):
            large_case(work, args.quick)
        if args.case not in ("demo", "all"):
            return 0
        s = make_scenario(args.quick)
        card = sc.make_card(s, work)
        started = time.monotonic()
        cpu_before = resource.getrusage(resource.RUSAGE_CHILDREN)
        r = sc.run(s, work, card_image=card, tag="result")
        host_s = time.monotonic() - started
        cpu_after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu_s = (cpu_after.ru_utime - cpu_before.ru_utime) + (cpu_after.ru_stime - cpu_before.ru_stime)
        if r.exit_code != sc.EXIT_APPLIED:
            print(f"update_bench: the update did not apply ({r.meaning}); see {r.out}/log.txt", file=sys.stderr)
            return 1
        fig = figures(r.out)
        card_hz, bus_bits, card_rate = card_rate_of(fig)

        files = sc.package_files(s)
        dfu_len = len(files["firmware.dfu"])
        archive_len = len(files["resources.tar"])
        unpacked = sum(len(v) for v in s.resources.values())
        fw_len = len(s.firmware)

        def card_ns(n):
            return n * 1e9 / card_rate

        def line_ns(n):
            return n * 10 * 1e9 / FIRST_ATTEMPT_BAUD

        t = r.stage_times()

        def span(first, after):
            return t[after] - t[first]

        resources = "Cleaning up files" if "Cleaning up files" in t else "Extracting resources"
        # (stage, device ns, minimum ns, goal or None)
        rows = [
            ("DFU check (card read)", span("Checking DFU file", "Writing flash"), card_ns(dfu_len), CARD_READ_GOAL),
            ("flash write", span("Writing flash", "Validating flash"), flash_write_ns(fw_len, fig) + card_ns(fw_len),
             FLASH_WRITE_GOAL),
            ("flash validate (card read)", span("Validating flash", "Writing 917 Radio FW"), card_ns(fw_len),
             CARD_READ_GOAL),
            ("917 NWP write + install", span("Writing 917 Radio FW", "Writing 917 FW"),
             line_ns(len(s.radio)) + INSTALL_TIME_S * 1e9, None),
            ("917 FW write + install", span("Writing 917 FW", resources), line_ns(len(s.app)) + INSTALL_TIME_S * 1e9,
             None),
            ("resources (card read + write)", span(resources, "Restarting..."), card_ns(archive_len + unpacked),
             DEMO_RESOURCES_GOAL),
        ]
        print(f"update_bench: card clock {card_hz / 1e6:.1f} MHz x {bus_bits} lines = {card_rate / 1e6:.1f} MB/s; "
              f"flash erase {fig['flash_page_erase_ns'] / 1e6:.2f} ms, burst {fig['flash_burst_ns'] / 1e3:.0f} us; "
              f"line {FIRST_ATTEMPT_BAUD} baud; install {INSTALL_TIME_S:.1f} s")
        print(f"{'stage':32} {'device s':>10} {'minimum s':>10} {'ratio':>7} {'goal':>6}")
        for name, device_ns, min_ns, goal in rows:
            goal_text = f"{goal:6.2f}" if goal else "     -"
            print(f"{name:32} {device_ns / 1e9:10.3f} {min_ns / 1e9:10.3f} {device_ns / min_ns:7.2f} {goal_text}")
        # The resources' minimum counts only the archive read and the file
        # bytes written. The floor adds what the card takes for every file and
        # directory whatever the firmware does: the programming time of each
        # write command a close, a new directory or a removal must make, and
        # one sector read of the archive's header walk (the check before old
        # resources go) with its access time.
        def clocks_ns(n):
            return n * 1e9 / card_hz

        write_ns = CARD_PROGRAM_NS + clocks_ns(2 * COMMAND_CLOCKS + BLOCK_CLOCKS + 16)
        read_ns = CARD_ACCESS_NS + clocks_ns(COMMAND_CLOCKS + BLOCK_CLOCKS)
        n_new = len(s.resources)
        n_dirs = len(sc.tree_with_dirs(s.resources)) - n_new
        n_old = len(sc.tree_with_dirs(s.old_resources))  # files and directories the old manifest lists
        floor_ns = card_ns(archive_len + unpacked) + n_new * (WRITES_PER_NEW_FILE * write_ns + read_ns) + \
            n_dirs * WRITES_PER_NEW_DIR * write_ns + n_old * WRITES_PER_OLD_ENTRY * write_ns
        res_ns = rows[-1][1]
        print(f"resources floor: {floor_ns / 1e9:.3f} s = bus {card_ns(archive_len + unpacked) / 1e9:.3f} s + "
              f"{n_new} new files x ({WRITES_PER_NEW_FILE} writes of {write_ns / 1e3:.0f} us + a header read of "
              f"{read_ns / 1e3:.0f} us) + {n_dirs} new directories x {WRITES_PER_NEW_DIR} writes + "
              f"{n_old} old files and directories x {WRITES_PER_OLD_ENTRY} writes: "
              f"{floor_ns / card_ns(archive_len + unpacked):.2f}x the bus (goal {DEMO_RESOURCES_GOAL}); "
              f"the stage takes {res_ns / floor_ns:.2f}x the floor")
        device_s = r.end_ns / 1e9
        # On a shared machine the wall clock includes waiting for a core; the
        # processor time of the simulator is what the run itself costs.
        print(f"whole update: {device_s:.3f} device-s in {host_s:.2f} host-s = {device_s / host_s:.2f} "
              f"device-s per host-s; {cpu_s:.2f} host CPU-s = {device_s / cpu_s:.2f} device-s per CPU-s")
        print(f"host time {host_s:.2f} s (goal under {HOST_GOAL_S:.0f} s for the demo package)")
        return 0
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
