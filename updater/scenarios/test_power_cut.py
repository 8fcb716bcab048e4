"""Power cuts during the firmware and resource stages: the run is cut at a
device time, the card and flash stay as the cut left them, and a fresh run
from there completes with the same flash and the archive's resources."""

import os
import random
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "testing"))

import scenario as sc  # noqa: E402
from scenario import Scenario  # noqa: E402

RNG = random.Random(7)
FIRMWARE = RNG.randbytes(4 * sc.PAGE + 300)
OLD_FLASH = sc.flash_with(RNG.randbytes(6 * sc.PAGE))
NEW = {f"res/d{i % 3}/f{i}.bin": RNG.randbytes(RNG.randrange(200, 9000)) for i in range(8)}
NEW["res/readme.txt"] = b"new resources\n"
# The archive carries its own manifest, as shipped packages do, so that the
# next update can clean up after this one.
NEW["Manifest"] = sc.resource_manifest_text({k: v for k, v in NEW.items()})
OLD = {f"res/d{i % 2}/old{i}.bin": RNG.randbytes(RNG.randrange(100, 4000)) for i in range(5)}
CUTS = 22


class PowerCut(sc.ScenarioTest):
    work_prefix = "scen-cut-"

    def check_result(self, r, clean_flash, what):
        self.check_applied(r, clean_flash, NEW, what)
        self.assertEqual(sc.fsck_volumes(r.card, self.work, volumes=(2,)), [], what)

    def test_cut_anywhere_then_resume(self):
        s = Scenario(firmware=FIRMWARE, resources=NEW, old_resources=OLD, flash=OLD_FLASH)
        base_card = sc.make_card(s, self.work)
        clean = sc.run(s, os.path.join(self.work, "clean"), card_image=base_card)
        self.check_result(clean, sc.flash_with(FIRMWARE, base=OLD_FLASH), "clean run")
        times = clean.stage_times()
        # Cut times: evenly over the firmware stages (from the DFU check to the
        # end of the compare pass) and over the resource stages (from the first
        # cleanup stage to the restart).
        fw_start = times["Checking DFU file"]
        fw_end = times.get("Cleaning up files", times["Extracting resources"])
        res_start, res_end = fw_end, times["Restarting..."]
        half = CUTS // 2
        cuts = [fw_start + (fw_end - fw_start) * i // half for i in range(half)]
        cuts += [res_start + (res_end - res_start) * (i + 1) // (CUTS - half + 1) for i in range(CUTS - half)]
        for n, cut_ns in enumerate(cuts):
            with self.subTest(cut_ns=cut_ns):
                work = os.path.join(self.work, f"cut{n}")
                cut = sc.run(s, work, card_image=base_card, max_time=cut_ns / 1e9, tag="cut")
                self.assertEqual(cut.exit_code, sc.EXIT_TIME_LIMIT, f"cut at {cut_ns} ns: {cut.meaning}")
                flash_file = os.path.join(work, "cut", "flash.bin")
                again = sc.run(s, work, card_image=cut.card, flash_file=flash_file, tag="resume")
                self.check_result(again, clean.flash, f"cut at {cut_ns / 1e6:.3f} ms")
                os.remove(cut.card)
                os.remove(again.card)


if __name__ == "__main__":
    unittest.main()
