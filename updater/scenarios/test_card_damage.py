"""Damaged cards and power cuts by card write on the whole simulated device:
a volume whose allocation bitmap contradicts it is refused before the flash
changes and stays as it was; a cut at any card write of the resource stages
leaves an exFAT volume clean and a FAT32 one with at worst lost clusters, and
the next run completes with exactly the archive's resources."""

import dataclasses
import os
import random
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "testing"))

import scenario as sc  # noqa: E402
from scenario import Scenario  # noqa: E402

RNG = random.Random(20)
FIRMWARE = RNG.randbytes(2 * sc.PAGE + 77)
OLD_FLASH = sc.flash_with(RNG.randbytes(3 * sc.PAGE))
NEW = {f"res/d{i % 4}/s{i % 2}/f{i}.bin": RNG.randbytes(RNG.randrange(100, 6000)) for i in range(24)}
NEW["Manifest"] = sc.resource_manifest_text(dict(NEW))
OLD = {f"res/d{i % 3}/old{i}.bin": RNG.randbytes(RNG.randrange(100, 3000)) for i in range(10)}
# Cuts in CTest; KELO_CUTS raises it for the run by hand (at least 200).
CUTS = int(os.environ.get("KELO_CUTS", "30"))
RESOURCE_STAGES = ("Cleaning up files", "Cleaning up folders", "Extracting resources")


def partition(image, n):
    """(start byte, size in bytes) of MBR partition n (1-based)."""
    with open(image, "rb") as f:
        mbr = f.read(512)
    entry = 446 + 16 * (n - 1)
    start, count = struct.unpack_from("<II", mbr, entry + 8)
    return start * 512, count * 512


def reformat_fat32(image):
    """Partition 2 ("/ext") made FAT32 by mkfs.fat, one sector per cluster."""
    start, size = partition(image, 2)
    subprocess.run(["mkfs.fat", "-F", "32", "-s", "1", "-S", "512", "-n", "VANTREL", f"--offset={start // 512}",
                    image, str(size // 1024)], check=True, capture_output=True)


def extract_partition(image, n, dest):
    start, size = partition(image, n)
    with open(image, "rb") as src, open(dest, "wb") as dst:
        src.seek(start)
        dst.write(src.read(size))


def fsck_fat_beyond_lost_clusters(image, scratch, cut):
    """What fsck.fat -n finds on /ext beyond lost clusters ('' when nothing).
    A free count short by exactly the reclaimed clusters belongs to them; right
    after a cut (`cut`) the FAT copies may differ, each intact, and the free
    count be unknown."""
    part = os.path.join(scratch, "ext.img")
    extract_partition(image, 2, part)
    out = subprocess.run(["fsck.fat", "-n", part], capture_output=True, text=True)
    os.remove(part)
    rest, reclaimed, gap = [], 0, 0
    lines = (out.stdout + out.stderr).splitlines()
    for i, line in enumerate(lines):
        words = line.split()
        if line.startswith("Reclaimed ") and words[1].isdigit():
            reclaimed += int(words[1])
        elif line.startswith("Free cluster summary wrong ("):
            a, b = line[line.index("(") + 1:line.index(")")].replace("vs. really", "").split()
            gap = int(b) - int(a)
        elif (not line.strip() or line.startswith("fsck.fat ") or "files, " in line
              or "Leaving filesystem unchanged" in line or "Auto-correcting" in line):
            pass
        elif cut and ("Free cluster summary uninitialized" in line or "FATs differ but appear to be intact" in line
                      or "Using first FAT" in line):
            pass
        elif i > 0 and lines[i - 1].startswith("Free cluster summary") and line.startswith("  "):
            pass
        else:
            rest.append(line)
    if gap != 0 and gap != reclaimed:
        rest.append(f"free count off by {gap}, not the lost clusters ({reclaimed})")
    return "\n".join(rest)


def zero_exfat_bitmap(image):
    """Zeroes the allocation bitmap of the exFAT volume on partition 2."""
    start, _ = partition(image, 2)
    with open(image, "r+b") as f:
        f.seek(start)
        boot = f.read(512)
        heap = struct.unpack_from("<I", boot, 88)[0]
        root = struct.unpack_from("<I", boot, 96)[0]
        sector = 1 << boot[108]
        cluster = sector << boot[109]

        def at(c):
            return start + heap * sector + (c - 2) * cluster

        f.seek(at(root))
        entries = f.read(cluster)
        for off in range(0, len(entries), 32):
            if entries[off] == 0x81:
                first, length = struct.unpack_from("<IQ", entries, off + 20)
                f.seek(at(first))
                f.write(bytes(length))
                return
    raise AssertionError("no allocation bitmap entry in the root directory")


class CardDamage(sc.ScenarioTest):
    work_prefix = "scen-damage-"

    def test_zeroed_exfat_bitmap_is_refused_before_the_flash(self):
        s = Scenario(firmware=FIRMWARE, resources=NEW, old_resources=OLD, flash=OLD_FLASH)
        image = sc.make_card(s, self.work)
        zero_exfat_bitmap(image)
        with open(image, "rb") as f:
            before = f.read()
        r = sc.run(s, os.path.join(self.work, "run"), card_image=image)
        self.assertNotEqual(r.exit_code, sc.EXIT_APPLIED, r.log[-2000:])
        self.assertEqual(r.exit_code, sc.EXIT_ERROR_STAGE, r.meaning)
        self.assertNotIn("Writing flash", [name for _, _, name in r.stages], r.log[-2000:])
        self.assertTrue(r.flash == OLD_FLASH, "flash changed")
        with open(r.card, "rb") as f:
            self.assertTrue(f.read() == before, "card changed")
        self.assertIn("SD card is not writable", r.log)

    def fat32_card(self, s):
        # The fixture's card, with /ext reformatted before the files go on.
        create = sc.Card.create

        def create_fat32(card, image):
            create(card, image)
            reformat_fat32(image)

        sc.Card.create = create_fat32
        try:
            return sc.make_card(s, self.work)
        finally:
            sc.Card.create = create

    def cut_run(self, s, image, n, tag):
        cut = dataclasses.replace(s, faults=(f"card-cut-after-writes:n={n}",))
        return sc.run(cut, os.path.join(self.work, tag), card_image=image, tag="cut")

    def cut_at_card_writes(self, base, findings):
        """Cuts spread over the card writes of the resource stages, each
        followed by a run that must complete; `findings(image, cut)` is what
        the volume check finds on /ext ('' when nothing), right after a cut
        when `cut`."""
        s = Scenario(firmware=FIRMWARE, resources=NEW, old_resources=OLD, flash=OLD_FLASH)
        self.assertEqual(findings(base, False), "", "fresh card")
        clean = sc.run(s, os.path.join(self.work, "clean"), card_image=base)

        def check_complete(r, what):
            self.check_applied(r, sc.flash_with(FIRMWARE, base=OLD_FLASH), NEW, what)
            self.assertEqual(findings(r.card, False), "", what)

        check_complete(clean, "clean run")

        def stage_of(n):
            r = self.cut_run(s, base, n, "probe")
            return "applied" if r.exit_code == sc.EXIT_APPLIED else r.final_stage

        # First write of the resource stages and the run's last write, by
        # bisection on the cut point.
        lo, hi = 0, 1
        while stage_of(hi) != "applied":
            lo, hi = hi, hi * 2
        last = hi
        while lo + 1 < last:
            mid = (lo + last) // 2
            if stage_of(mid) == "applied":
                last = mid
            else:
                lo = mid
        lo, first = 0, last
        while lo + 1 < first:
            mid = (lo + first) // 2
            stage = stage_of(mid)
            if stage in RESOURCE_STAGES or stage in ("Restarting...", "applied"):
                first = mid
            else:
                lo = mid
        self.assertLess(first, last, "no card writes in the resource stages")
        cuts = sorted({first + (last - first) * i // CUTS for i in range(CUTS)})
        for n in cuts:
            with self.subTest(cut_after_writes=n):
                cut = self.cut_run(s, base, n, f"cut{n}")
                self.assertEqual(cut.exit_code, sc.EXIT_CRASHED, f"cut at write {n}: {cut.meaning}")
                self.assertIn(cut.final_stage, RESOURCE_STAGES, f"cut at write {n}")
                self.assertEqual(findings(cut.card, True), "", f"after the cut at write {n}")
                flash_file = os.path.join(self.work, f"cut{n}", "cut", "flash.bin")
                again = sc.run(s, os.path.join(self.work, f"cut{n}"), card_image=cut.card, flash_file=flash_file,
                               tag="resume")
                check_complete(again, f"after the cut at write {n}")
                os.remove(cut.card)
                os.remove(again.card)
        print(f"\n{len(cuts)} cuts at card writes {first}..{last}", file=sys.stderr)

    def test_fat32_cut_at_card_writes_of_the_resource_stages(self):
        s = Scenario(firmware=FIRMWARE, resources=NEW, old_resources=OLD, flash=OLD_FLASH)
        self.cut_at_card_writes(self.fat32_card(s),
                                lambda image, cut: fsck_fat_beyond_lost_clusters(image, self.work, cut))

    def test_exfat_cut_at_card_writes_of_the_resource_stages(self):
        s = Scenario(firmware=FIRMWARE, resources=NEW, old_resources=OLD, flash=OLD_FLASH)
        self.cut_at_card_writes(sc.make_card(s, self.work),
                                lambda image, cut: "\n".join(sc.fsck_volumes(image, self.work, volumes=(2,))))


if __name__ == "__main__":
    unittest.main()
