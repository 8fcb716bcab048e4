"""Resources on a card that cannot take them: the package is refused in the
manifest stage, before the flash, the co-processor or the card change; an
unpacking cut short by the card completes on the next run; packages from the
package tool replace each other exactly; the co-processor's install time-out."""

import hashlib
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "testing"))

import scenario as sc  # noqa: E402
from scenario import Scenario  # noqa: E402
from vantrel_package import package as vpkg  # noqa: E402

RNG = random.Random(20)
FIRMWARE = RNG.randbytes(2 * sc.PAGE + 50)
RADIO = RNG.randbytes(3000)
OLD_FLASH = sc.flash_with(RNG.randbytes(sc.PAGE))
NEW = {"fonts/a.bin": RNG.randbytes(3000), "img/logo.bin": RNG.randbytes(9000), "readme.txt": b"new\n"}
OLD = {"old/x.bin": RNG.randbytes(700), "old.txt": b"old\n"}
CLUSTER = 4096  # of the 44 MiB exFAT volume cardtool makes


def ext_free(image):
    out = subprocess.run([sc.tool("KELO_CARDTOOL"), "info", image], check=True, capture_output=True, text=True).stdout
    return int(re.search(r"^/ext .* free=(\d+)$", out, re.M).group(1))


def ext_partition(image):
    table = json.loads(subprocess.run(["sfdisk", "-J", image], check=True, capture_output=True).stdout)
    p = table["partitiontable"]["partitions"][1]
    return p["start"] * 512, p["size"] * 512


def set_read_only(image, name):
    """Sets the read-only attribute of the exFAT entry set whose name (at most
    15 characters, unique on the volume) is `name`, with its checksum."""
    start, size = ext_partition(image)
    with open(image, "r+b") as f:
        f.seek(start)
        volume = f.read(size)
        at = volume.find(b"\xc1\x00" + name.encode("utf-16le") + b"\x00\x00")
        assert at >= 64 and volume[at - 64] == 0x85 and volume[at - 32] == 0xC0, f"{name}: entry set not found"
        entry = bytearray(volume[at - 64:at - 64 + 32 * (volume[at - 63] + 1)])
        entry[4] |= 0x01
        checksum = 0
        for i, b in enumerate(entry):
            if i not in (2, 3):
                checksum = ((((checksum & 1) << 15) | (checksum >> 1)) + b) & 0xFFFF
        struct.pack_into("<H", entry, 2, checksum)
        f.seek(start + at - 64)
        f.write(entry)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()



def resources_on(tree):
    """The card's /ext tree without the package, the pointer file and the
    services' own settings (apps_data/): what the resource stages own."""
    return {k: v for k, v in tree.items()
            if not k.startswith(("update/", "apps_data/")) and k != ".sys_update.txt"}

class Work(sc.ScenarioTest):
    work_prefix = "scen-res-"

    def put(self, image, card_path, data):
        """A file (bytes) or a folder (None) on the card."""
        host = os.path.join(self.work, "put.tmp")
        shutil.rmtree(host, ignore_errors=True)
        if data is None:
            subprocess.run([sc.tool("KELO_CARDTOOL"), "mkdir", image, card_path], check=True)
            return
        with open(host, "wb") as f:
            f.write(data)
        self.card.put(image, host, card_path)

    def assert_applied(self, r, expected, keep=()):
        """Applied, and the card holds exactly `expected` besides the
        package, the pointer file, the resource manifest and `keep`."""
        self.assertEqual(r.exit_code, sc.EXIT_APPLIED, f"{r.meaning}: {r.log[-3000:]}")
        resources = {k: v for k, v in resources_on(self.card.tree(r.card, "/ext", self.work)).items()
                     if k not in ("Manifest", *keep)}
        self.assertEqual(sorted(resources), sorted(expected))
        self.assertTrue(resources == expected, "resource contents differ from the archive")


class RefusedBeforeAnythingChanges(Work):
    def test_packages_that_cannot_be_placed(self):
        def nearly_full(image):
            # Leaves fewer clusters than the new resources need, even with the
            # old ones gone.
            self.put(image, "/ext/filler.bin", b"\0" * (ext_free(image) - 3 * CLUSTER))

        cases = [
            # name, archive tree (None: NEW), card set-up, error text, code, log line
            ("card nearly full", None, nearly_full, "No space for resources", (1, 90),
             "Not enough space for the resources"),
            ("read-only file in the way", None,
             lambda im: (self.put(im, "/ext/readme.txt", b"mine\n"), set_read_only(im, "readme.txt")),
             "Resource path blocked", (1, 97), "A read-only file is in the way: /ext/readme.txt"),
            ("read-only old resource the archive replaces", {**sc.tree_with_dirs(NEW), "old.txt": b"newer\n"},
             lambda im: set_read_only(im, "old.txt"),
             "Resource path blocked", (1, 97), "A read-only file is in the way: /ext/old.txt"),
            ("file where a folder goes", None, lambda im: self.put(im, "/ext/img", b"not a folder"),
             "Resource path blocked", (1, 97), "A file is in the way of the folder /ext/img"),
            ("folder where a file goes", None, lambda im: self.put(im, "/ext/readme.txt/keep.txt", b"x"),
             "Resource path blocked", (1, 97), "A folder is in the way of the file /ext/readme.txt"),
            ("name the volume cannot hold", {"ok.txt": b"1", "what?.txt": b"2"}, None,
             "Bad resource archive", (1, 95), "refusing entry \"what?.txt\": not a valid name on this volume"),
            ("file then folder of one name", {"x": b"1", "x/y": b"2"}, None,
             "Bad resource archive", (1, 95), "The archive puts a file where it needs the folder /ext/x"),
            ("the pointer file", {".sys_update.txt": b"/ext/evil/update.json"}, None,
             "Bad resource archive", (1, 95), "it would overwrite /ext/.sys_update.txt"),
            ("the package's manifest", {"update/pkg/update.json": b"{}"}, None,
             "Bad resource archive", (1, 95), "it would overwrite /ext/update/pkg"),
            ("the package folder by another spelling", {"UPDATE/Pkg./new.bin": b"x"}, None,
             "Bad resource archive", (1, 95), "it would overwrite /ext/update/pkg"),
            ("write-protected card", None, None, "SD card error", (1, 85), "SD card is not writable: internal error"),
        ]
        for name, archive_tree, setup, text, code, line in cases:
            with self.subTest(name):
                archive = sc.tar_of(archive_tree if archive_tree is not None else sc.tree_with_dirs(NEW))
                s = Scenario(firmware=FIRMWARE, radio=RADIO, archive=archive, old_resources=OLD, flash=OLD_FLASH,
                             faults=("card-write-protect",) if name == "write-protected card" else ())
                work = os.path.join(self.work, name.replace(" ", "_"))
                os.makedirs(work)
                s.card = sc.make_card(s, work)
                # A device that has run before: the displays' settings files
                # exist, so their start-up writes nothing to the card.
                for app in ("back_display", "front_display"):
                    self.put(s.card, f"/ext/apps_data/{app}/config.json", b'{"brightness": 40}')
                if setup:
                    setup(s.card)
                before = digest(s.card)
                r = sc.run(s, work)
                self.assertEqual(r.exit_code, sc.EXIT_ERROR_STAGE, f"{r.meaning}: {r.log[-2000:]}")
                self.assertEqual(r.status, f"{text}\n#[{code[0]}-{code[1]}]")
                self.assertIn(line, r.log)
                self.assertEqual(r.final_stage, "Error")
                self.assertTrue(r.flash == OLD_FLASH, "flash changed")
                self.assertEqual(r.coproc_resets.count("boot-loader"), 0, "co-processor touched")
                self.assertEqual(digest(r.card), before, "card changed")
                os.remove(r.card)

    def test_fits_with_what_the_cleanup_frees(self):
        old = {"old/big.bin": RNG.randbytes(40 * CLUSTER), "old.txt": b"old\n"}
        s = Scenario(firmware=FIRMWARE, resources=NEW, old_resources=old, flash=OLD_FLASH)
        s.card = sc.make_card(s, self.work)
        # Free space alone is short of the 8 clusters needed.
        self.put(s.card, "/ext/filler.bin", b"\0" * (ext_free(s.card) - 3 * CLUSTER))
        r = sc.run(s, self.work)
        self.assert_applied(r, NEW, keep=("filler.bin",))

    def test_folders_the_archive_does_not_declare(self):
        # No folder entries at all, and a folder the cleanup removes first.
        tree = {"deep/er/x.bin": RNG.randbytes(5000), "old/y.bin": b"y", "z.txt": b"z"}
        r = sc.run(Scenario(archive=sc.tar_of(tree), old_resources=OLD), self.work)
        self.assert_applied(r, tree)


class CutShortByTheCard(Work):
    """The card stops taking transfers after N of them, anywhere in the run;
    the next run on what is left completes with exactly the archive's
    resources and a clean volume."""

    def test_next_run_completes(self):
        new = {f"res/d{i % 3}/f{i}.bin": RNG.randbytes(RNG.randrange(100, 9000)) for i in range(10)}
        tree = sc.tree_with_dirs(new)
        tree = {"Manifest": sc.resource_manifest_text(new), **tree}
        old = {f"res/d{i % 2}/old{i}.bin": RNG.randbytes(RNG.randrange(100, 5000)) for i in range(6)}
        s = Scenario(archive=sc.tar_of(tree), old_resources=old)
        base = sc.make_card(s, self.work)

        def fails(n):
            r = sc.run(Scenario(archive=s.archive, faults=(f"card-fail-after:ops={n}",)),
                       os.path.join(self.work, "probe"), card_image=base, tag="probe")
            return r.exit_code != sc.EXIT_APPLIED

        # Transfers of a whole run: the smallest N that no longer fails it.
        lo, hi = 0, 1
        while fails(hi):
            lo, hi = hi, hi * 2
        while hi - lo > 1:
            mid = (lo + hi) // 2
            lo, hi = (mid, hi) if fails(mid) else (lo, mid)
        total = hi
        expected = {k: v for k, v in tree.items() if v is not None}
        counts = range(1, total, max(1, total // 60))
        for n in counts:
            with self.subTest(ops=n):
                work = os.path.join(self.work, f"n{n}")
                cut = sc.run(Scenario(archive=s.archive, faults=(f"card-fail-after:ops={n}",)), work,
                             card_image=base, tag="cut")
                self.assertNotEqual(cut.exit_code, sc.EXIT_APPLIED)
                again = sc.run(s, work, card_image=cut.card, tag="again")
                self.assertEqual(again.exit_code, sc.EXIT_APPLIED, f"after {n}: {again.log[-3000:]}")
                got = resources_on(self.card.tree(again.card, "/ext", self.work))
                self.assertEqual(sorted(got), sorted(expected), f"after {n}")
                self.assertTrue(got == expected, f"after {n}: contents differ")
                self.assertEqual(sc.fsck_volumes(again.card, self.work, volumes=(2,)), [], f"after {n}")
                shutil.rmtree(work)
        print(f"\ncard failing after N of {total} transfers: {len(counts)} values of N tried", file=sys.stderr)


class PackageTool(Work):
    def test_two_packages_in_a_row_leave_only_the_second(self):
        first = {"fonts/a.bin": RNG.randbytes(3000), "img/logo.bin": RNG.randbytes(9000), "img/old.bin": b"1",
                 "gone/only.txt": b"first only\n", "readme.txt": b"first\n"}
        second = {"fonts/a.bin": RNG.randbytes(2000), "img/logo.bin": RNG.randbytes(500), "new/n.txt": b"n\n",
                  "readme.txt": b"second\n"}
        stage = os.path.join(self.work, "stage.bin")
        with open(stage, "wb") as f:
            f.write(b"stage image\n")
        image = os.path.join(self.work, "card.img")
        self.card.create(image)
        for n, tree in enumerate((first, second)):
            src = os.path.join(self.work, f"tree{n}")
            sc.write_files(src, tree)
            pkg = os.path.join(self.work, f"pkg{n}")
            vpkg.make_package(pkg, stage, sc.HW_TARGET, resources=src)
            self.card.put(image, pkg, f"/ext/update/pkg{n}")
            pointer = os.path.join(self.work, "pointer.txt")
            with open(pointer, "wb") as f:
                f.write(vpkg.pointer_bytes(f"/ext/update/pkg{n}/update.json"))
            self.card.put(image, pointer, sc.POINTER_PATH)
            r = sc.run(Scenario(), os.path.join(self.work, f"run{n}"), card_image=image)
            self.assert_applied(r, tree)
            self.assertNotIn("remove failed", r.log)
            stages = re.findall(r"Stage (\d+), progress 0", r.log)
            # Without an old manifest the cleanup stages are never entered.
            self.assertEqual(stages[2:], ["9", "10", "11"] if n else ["11"], stages)
            self.assertEqual(self.card.read(r.card, "/ext/Manifest", self.work), vpkg.resource_manifest(src).encode())
            image = r.card
        folders = {line[2:] for line in vpkg.resource_manifest(src).splitlines() if line.startswith("D:")}
        self.assertEqual(folders, {"fonts", "img", "new"})
        self.assertEqual(self.card.tree(image, "/ext/gone", self.work), {})


class CoProcessorVerdict(Work):
    def test_install_without_a_verdict(self):
        r = sc.run(Scenario(radio=RADIO, faults=("coproc-install-stall",), max_time=200), self.work)
        self.assertEqual(r.exit_code, sc.EXIT_ERROR_STAGE, f"{r.meaning}: {r.log[-2000:]}")
        self.assertEqual(r.status, "Failed to start C2\n#[6-0]")
        ticks = {text: [int(m.group(1)) for m in re.finditer(r"^(\d+) .*" + re.escape(text), r.log, re.M)]
                 for text in ("Kermit upload complete", "Setting install timeout to 30 seconds", "Watchdog expired")}
        self.assertEqual([len(t) for t in ticks.values()], [3, 3, 3], r.log[-3000:])
        for sent, armed, expired in zip(*ticks.values()):
            self.assertGreaterEqual(armed - sent, 3000, "the loader gets 3 s of silence first")
            self.assertGreaterEqual(expired - armed, 30000)

    def test_faults_without_a_value_take_sessions(self):
        r = sc.run(Scenario(radio=RADIO, faults=("coproc-install-fail,sessions=1",)), self.work)
        self.assertEqual(r.exit_code, sc.EXIT_APPLIED, f"{r.meaning}: {r.log[-2000:]}")
        self.assertIn("917 NWP update attempt 1 failed", r.log)
        self.assertIn("917 NWP flashed", r.log)
        self.assertEqual(r.coproc_resets.count("boot-loader"), 2)


if __name__ == "__main__":
    unittest.main()
