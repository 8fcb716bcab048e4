"""Bad packages and injected faults on the whole simulated device: each ends in
the error stage with its text and code, and leaves flash and card as they were
wherever nothing had to change."""

import mmap
import os
import random
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "testing"))

import scenario as sc  # noqa: E402
from scenario import Scenario  # noqa: E402

RNG = random.Random(61)
FIRMWARE = RNG.randbytes(3 * sc.PAGE + 100)
OLD_FLASH = sc.flash_with(RNG.randbytes(2 * sc.PAGE))
RESOURCES = {"fonts/a.bin": RNG.randbytes(3000), "img/logo.bin": RNG.randbytes(9000), "readme.txt": b"new\n"}
OLD_RESOURCES = {"old/x.bin": RNG.randbytes(700), "old.txt": b"old\n"}
# A card from a device that has run before: both displays' settings files
# exist, so their start-up reads write nothing (a missing one is created then,
# which would be the run's first write).
SETTLED_RESOURCES = dict(OLD_RESOURCES, **{"apps_data/back_display/config.json": b'{"brightness": 40}',
                                          "apps_data/front_display/config.json": b'{"brightness": 40}'})


def dfu_size():
    return len(sc.dfuse.build([(sc.FLASH_BASE, FIRMWARE)]))


def crc_pass_percent(size):
    """Where the DFU CRC pass leaves the stage progress: the last 512-byte
    chunk boundary times 100 over the size (0 below one chunk)."""
    return (size // 512 * 512) * 100 // size


def element_header_offset(index, blob):
    """Offset of the index-th element header of a one-target DfuSe file."""
    off = 11 + 274
    for _ in range(index):
        size = struct.unpack_from("<I", blob, off + 4)[0]
        off += 8 + size
    return off


def misaligned_later():
    blob = bytearray(sc.dfuse.build([(sc.FLASH_BASE, FIRMWARE), (sc.FLASH_BASE + 0x40000, RNG.randbytes(512))]))
    struct.pack_into("<I", blob, element_header_offset(1, blob), sc.FLASH_BASE + 0x40000 + 0x100)
    return sc.with_crc(bytes(blob))


def truncated_element():
    blob = bytearray(sc.dfuse.build([(sc.FLASH_BASE, FIRMWARE)]))
    off = element_header_offset(0, blob)
    struct.pack_into("<I", blob, off + 4, len(FIRMWARE) + 4096)
    return sc.with_crc(bytes(blob))


def bad_crc():
    blob = bytearray(sc.dfuse.build([(sc.FLASH_BASE, FIRMWARE)]))
    blob[600] ^= 0x01
    return bytes(blob)


def bad_suffix():
    return sc.dfuse.build([(sc.FLASH_BASE, FIRMWARE)], product=0xDF12)


class Work(sc.ScenarioTest):
    def run_case(self, s, name):
        return sc.run(s, os.path.join(self.work, name))

    def assert_error(self, r, text, code):
        self.assertEqual(r.exit_code, sc.EXIT_ERROR_STAGE, f"{r.meaning}: {r.log[-2000:]}")
        self.assertEqual(r.final_stage, "Error")
        self.assertTrue(r.failed)
        self.assertEqual(r.status, f"{text}\n#[{code[0]}-{code[1]}]")


class ManifestStage(Work):
    """Failures before anything is written: same text table, flash and card
    resources untouched."""

    def test_rejected_packages(self):
        cases = [
            # name, scenario overrides, error text, code, log line
            ("no pointer", dict(pointer=None), "Wrong Updater HW", (1, 13), "Ptr open failed"),
            ("empty pointer", dict(pointer=b""), "Wrong Updater HW", (1, 13), "Ptr read failed"),
            ("pointer to nothing", dict(pointer=b"/ext/update/none/update.json"), "Manifest pointer error", (1, 20),
             "Failed to open manifest '/ext/update/none/update.json'"),
            ("pointer with a line end", dict(pointer=b"/ext/update/pkg/update.json\n"), "Manifest pointer error",
             (1, 20), "Failed to open manifest"),
            ("unparsable manifest", dict(manifest_raw=b'{"version": 1, "target": '), "Manifest pointer error",
             (1, 20), "Failed to read manifest"),
            ("wrong version", dict(manifest={"version": 2}), "Manifest pointer error", (1, 20),
             "Manifest version mismatch: expected 1, got 2"),
            ("wrong target", dict(manifest={"target": 8}), "Manifest pointer error", (1, 20),
             "Target mismatch: manifest for '8', device is '7'"),
            ("stage CRC mismatch", dict(manifest={"updater_stage_crc32": 1234}), "Manifest pointer error", (1, 20),
             "CRC mismatch: expected 000004D2"),
            ("missing DFU file", dict(omit=("updater_dfu",)), "No DFU file", (1, 60), None),
            ("missing archive", dict(omit=("updater_resources",)), "No Radio file", (1, 80), None),
            ("image for another board", dict(hw_target=3), "Wrong Updater HW", (1, 13), None),
        ]
        for name, overrides, text, code, line in cases:
            with self.subTest(name):
                s = Scenario(firmware=FIRMWARE, resources=RESOURCES, old_resources=OLD_RESOURCES, flash=OLD_FLASH,
                             **overrides)
                r = self.run_case(s, name.replace(" ", "_"))
                self.assert_error(r, text, code)
                if line:
                    self.assertIn(line, r.log)
                self.assertEqual(r.flash, OLD_FLASH)
                card = sc.Card()
                self.assertEqual(card.tree(r.card, "/ext/old", self.work), {"x.bin": OLD_RESOURCES["old/x.bin"]})

    def test_pointer_over_255_bytes_uses_the_first_255(self):
        package_dir = "/ext/update/" + "p" * (255 - len("/ext/update/") - len("/update.json"))
        s = Scenario(firmware=FIRMWARE, package_dir=package_dir,
                     pointer=(package_dir + "/update.json").encode() + b"/ignored" * 6)
        r = self.run_case(s, "long")
        self.assertEqual(r.exit_code, sc.EXIT_APPLIED, r.log[-2000:])
        self.assertEqual(r.flash, sc.flash_with(FIRMWARE))


class FirmwareStages(Work):
    def test_bad_dfu_files_never_touch_the_flash(self):
        size = dfu_size()
        cases = [
            ("bad CRC", bad_crc(), "DFU file CRC mismatch", (2, crc_pass_percent(size))),
            ("bad suffix", bad_suffix(), "DFU file CRC mismatch", (2, crc_pass_percent(size))),
            ("truncated element", truncated_element(), "Flash write error", (3, 0)),
            ("outside the flash only", sc.dfuse.build([(0x20000000, FIRMWARE)]), "Flash write error", (3, 100)),
            ("misaligned element later", misaligned_later(), "Flash write error", (3, 0)),
        ]
        for name, blob, text, code in cases:
            with self.subTest(name):
                r = self.run_case(Scenario(dfu=blob, resources=RESOURCES, old_resources=OLD_RESOURCES,
                                           flash=OLD_FLASH), name.replace(" ", "_"))
                self.assert_error(r, text, code)
                self.assertEqual(r.flash, OLD_FLASH)
                self.assertEqual(sc.Card().tree(r.card, "/ext/old", self.work), {"x.bin": OLD_RESOURCES["old/x.bin"]})

    def test_a_file_the_flash_cannot_take_fails_before_the_crc_pass(self):
        # A 1 MiB element and a later misaligned one: the element check needs
        # no CRC, so the check stage ends in less time than the card bus
        # needs for the file's bytes alone, with the write stage's error.
        big = random.Random(62).randbytes(1 << 20)
        blob = bytearray(sc.dfuse.build([(sc.FLASH_BASE, big), (sc.FLASH_BASE + 0x200000, b"x" * 512)]))
        struct.pack_into("<I", blob, element_header_offset(1, blob), sc.FLASH_BASE + 0x200000 + 0x100)
        blob = sc.with_crc(bytes(blob))
        r = self.run_case(Scenario(dfu=blob, flash=OLD_FLASH), "early")
        self.assert_error(r, "Flash write error", (3, 0))
        self.assertIn("element address not page-aligned", r.log)
        self.assertEqual(r.flash, OLD_FLASH)
        t = r.stage_times()
        with open(os.path.join(r.out, "figures.txt")) as f:
            fig = dict((k, int(v)) for k, v in (line.split() for line in f))
        div = fig["sdmmc_clkdiv"]
        card_hz = 160e6 if div == 0 else 160e6 / (2 * div)  # the SDMMC model's kernel clock, divided
        card_bytes_per_s = card_hz * {0: 1, 1: 4, 2: 8}[fig["sdmmc_widbus"]] / 8
        self.assertLess(t["Writing flash"] - t["Checking DFU file"], len(blob) / card_bytes_per_s * 1e9)

    def test_flash_program_error_halts_the_device(self):
        # A half-written firmware cannot be repaired from here: the flash layer
        # stops the device with a crash report instead of going on.
        r = self.run_case(Scenario(firmware=FIRMWARE, flash=OLD_FLASH, faults=("flash-program:page=2",)), "prog")
        self.assertEqual(r.exit_code, sc.EXIT_CRASHED, r.log[-2000:])
        self.assertIn("[CRASH][UpdateWorker]", r.log)
        self.assertEqual(r.final_stage, "Writing flash")
        self.assertEqual(r.flash[:2 * sc.PAGE], FIRMWARE[:2 * sc.PAGE], "pages before the fault stay written")
        self.assertEqual(r.flash[3 * sc.PAGE:], OLD_FLASH[3 * sc.PAGE:], "pages after it are never touched")

    def test_clock_failure_reset_is_not_success(self):
        # The crystal fails before any stage: the device resets, and that is
        # not an applied update.
        r = self.run_case(Scenario(firmware=FIRMWARE, flash=OLD_FLASH, faults=("hse-css:at=150",)), "css")
        self.assertEqual(r.exit_code, sc.EXIT_OTHER_RESET, r.log[-2000:])
        self.assertEqual(r.flash, OLD_FLASH)


def archive_block(card_image, archive):
    """Card block that holds the archive's first data block (its bytes are
    random, so they occur once)."""
    needle = archive[512:1024]
    with open(card_image, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
        at = m.find(needle)
    assert at >= 0 and at % 512 == 0, "archive data not found block-aligned on the card"
    return at // 512


class ResourceStages(Work):
    def test_unreadable_or_damaged_archive_changes_nothing(self):
        # The archive is walked in the manifest stage, before the flash and
        # the old resources are touched.
        archive = sc.tar_of(sc.tree_with_dirs(RESOURCES))
        damaged = bytearray(archive)
        damaged[148:156] = b"0000000\0"  # header checksum of the first entry
        cases = [
            ("card read error", archive, True, "could not read"),
            ("damaged", bytes(damaged), False, "is damaged: bad checksum"),
        ]
        for name, blob, read_fault, line in cases:
            with self.subTest(name):
                s = Scenario(firmware=FIRMWARE, archive=blob, old_resources=OLD_RESOURCES, flash=OLD_FLASH)
                work = os.path.join(self.work, name.replace(" ", "_"))
                os.makedirs(work)
                s.card = sc.make_card(s, work)
                if read_fault:
                    s.faults = (f"card-read:block={archive_block(s.card, blob)}",)
                r = sc.run(s, work)
                self.assert_error(r, "Bad resource archive", (1, 95))
                self.assertIn(line, r.log)
                self.assertEqual(r.flash, OLD_FLASH)
                old = sc.Card().tree(r.card, "/ext/old", self.work)
                self.assertEqual(old, {"x.bin": OLD_RESOURCES["old/x.bin"]})

    def test_card_faults(self):
        cases = [
            # name, fault, error text, code, flash after, old resources kept
            ("no card", "no-card", "Wrong Updater HW", (1, 13), OLD_FLASH, True),
            # Found in the manifest stage: the flash stays as it was.
            ("write-protected card", "card-write-protect", "SD card error", (1, 85), OLD_FLASH, True),
        ]
        for name, fault, text, code, flash, kept in cases:
            with self.subTest(name):
                r = self.run_case(Scenario(firmware=FIRMWARE, resources=RESOURCES, old_resources=SETTLED_RESOURCES,
                                           flash=OLD_FLASH, faults=(fault,)), name.replace(" ", "_"))
                self.assert_error(r, text, code)
                self.assertTrue(r.flash == flash)
                old = sc.Card().tree(r.card, "/ext/old", self.work)
                self.assertEqual(old, {"x.bin": OLD_RESOURCES["old/x.bin"]} if kept else {})


# The co-processor stages, as the image names them.
RADIO_WRITE, RADIO_INSTALL = "Writing 917 Radio FW", "Installing 917 Radio FW"
APP_WRITE, APP_INSTALL = "Writing 917 FW", "Installing 917 FW"
RESTART = "Restarting..."


class CoProcessor(Work):
    def test_image_sets(self):
        radio, app = RNG.randbytes(5000), RNG.randbytes(3000)
        cases = [
            ("network processor only", dict(radio=radio), {"nwp_slot0.rps": radio},
             [RADIO_WRITE, RADIO_INSTALL, RESTART]),
            ("application only", dict(app=app), {"m4_slot1.rps": app}, [APP_WRITE, APP_INSTALL, RESTART]),
            ("both", dict(radio=radio, app=app), {"nwp_slot0.rps": radio, "m4_slot1.rps": app},
             [RADIO_WRITE, RADIO_INSTALL, APP_WRITE, APP_INSTALL, RESTART]),
        ]
        for name, parts, received, stages in cases:
            with self.subTest(name):
                r = self.run_case(Scenario(**parts), name.replace(" ", "_"))
                self.assertEqual(r.exit_code, sc.EXIT_APPLIED, r.log[-2000:])
                self.assertEqual({k: v for k, v in r.coproc.items() if k.endswith(".rps")}, received)
                seen = [name for _, _, name in r.stages if name not in ("...", "Loading update manifest")]
                self.assertEqual(list(dict.fromkeys(seen)), stages)

    def test_failing_co_processor(self):
        cases = [
            ("silent", "coproc-silent", "Unknown error", (5, 0)),
            ("install fails", "coproc-install-fail", "Failed to start C2", (6, 0)),
        ]
        for name, fault, text, code in cases:
            with self.subTest(name):
                r = self.run_case(Scenario(radio=RNG.randbytes(2000), resources=RESOURCES,
                                           old_resources=OLD_RESOURCES, faults=(fault,)), name.replace(" ", "_"))
                self.assert_error(r, text, code)
                for attempt in (1, 2, 3):
                    self.assertIn(f"917 NWP update attempt {attempt} failed", r.log)
                self.assertIn("917 NWP update failed after all retries", r.log)
                self.assertEqual(r.coproc, {})
                # Each attempt enters the boot loader and leaves it; the
                # worker's last reset leaves the co-processor in normal mode.
                self.assertEqual(r.coproc_resets.count("boot-loader"), 3)
                self.assertEqual(r.coproc_resets[-1], "normal")
                self.assertEqual(sc.Card().tree(r.card, "/ext/old", self.work),
                                 {"x.bin": OLD_RESOURCES["old/x.bin"]}, "resources come after, never reached")


if __name__ == "__main__":
    unittest.main()
