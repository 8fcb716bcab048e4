"""The power path during a whole update on updater-sim: USB Power Delivery
negotiation, fallback, a draining battery against USB power, and a charger
that stops answering in the middle of an update."""

import json
import os
import random
import re
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))))
sys.path.insert(0, os.path.join(ROOT, "updater", "testing"))

import scenario as sc  # noqa: E402
from scenario import Scenario  # noqa: E402

RNG = random.Random(17)
FIRMWARE = RNG.randbytes(6 * sc.PAGE + 100)
RESOURCES = {f"res/f{i}.bin": RNG.randbytes(RNG.randrange(500, 6000)) for i in range(5)}
# The co-processor takes its time, so that the device lives long enough for
# the supply to be negotiated.
LONG_INSTALL = 2.5
SECOND = 1_000_000_000


def power_lines(log, tag="Power"):
    return [m.group(1) for m in re.finditer(r"\[" + tag + r"\] (.*?)\r?$", log, re.M)]


def timeline_power(result):
    with open(os.path.join(result.out, "timeline.json")) as f:
        return json.load(f).get("power", [])


def power_summary(result):
    with open(os.path.join(result.out, "summary.json")) as f:
        return next(l["text"] for l in json.load(f)["lines"] if l["name"] == "power")


class PowerScenarios(sc.ScenarioTest):
    work_prefix = "scen-power-"

    def run_case(self, tag, **kw):
        kw.setdefault("install_time", LONG_INSTALL)
        s = Scenario(firmware=FIRMWARE, resources=RESOURCES, radio=b"R" * 3000, app=b"A" * 2000, **kw)
        return sc.run(s, os.path.join(self.work, tag), tag=tag)

    def test_attach_negotiates_nine_volts_during_an_update(self):
        r = self.run_case("pd", options=("--usb", "pd:5V3A,9V2A", "--usb-attach", "200"))
        self.assertEqual(r.exit_code, sc.EXIT_APPLIED, r.log[-3000:])
        lines = power_lines(r.log)
        pd = [l for l in lines if l.startswith(("USB PD Mode", "Initializing USB PD"))]
        self.assertEqual(pd, ["Initializing USB PD", "USB PD Mode: 5.000V 3.000A", "USB PD Mode: 5.000V 3.000A",
                              "USB PD Mode: 9.000V 2.000A"], r.log[-3000:])
        caps = lines.index("PD Capabilities: 2 (default 3.000A)")
        self.assertEqual(lines[caps + 1:caps + 3], ["[1] fixed 5.000V 3.000A", "[2] fixed 9.000V 2.000A"])
        events = [e["event"] for e in timeline_power(r)]
        self.assertIn("USB source attached", events)
        self.assertIn("contract fixed 9000 mV 2000 mA", events)

    def test_source_without_goodcrc_falls_back_to_type_c_current(self):
        r = self.run_case("nocrc", options=("--usb", "pd:5V1.5A,9V2A"), faults=("usb-no-goodcrc",),
                          install_time=4.0)
        self.assertEqual(r.exit_code, sc.EXIT_APPLIED, r.log[-3000:])
        self.assertEqual(power_lines(r.log, "UsbPD").count("HRST"), 3, r.log[-3000:])
        self.assertIn("Fallback to passive mode", power_lines(r.log, "UsbPD"))
        modes = [l for l in power_lines(r.log) if l.startswith("USB PD Mode")]
        self.assertEqual(modes[-1], "USB PD Mode: 5.000V 1.500A")
        self.assertNotIn("contract", " ".join(e["event"] for e in timeline_power(r)))

    def test_battery_state_reaches_the_summary_and_the_timeline(self):
        # (tag, options, co-processor install time, battery states in order)
        cases = [
            ("healthy", (), 0.05, ["Normal"]),
            # Below the critical threshold: the first tick reads it raw.
            ("weak", ("--battery", "3.0V"), 0.05, ["Normal", "Critical"]),
            # Drained through Low by a heavy load; the filter lags the cell by seconds.
            ("falling", ("--battery", "3.45V,capacity=20,load=900"), 5.0, ["Normal", "Low", "Critical"]),
            # Charging brings a critical battery back at once.
            ("charged", ("--battery", "3.0V", "--usb", "typec:3A", "--usb-attach", "2500"), 2.5,
             ["Normal", "Critical", "Normal"]),
        ]
        for tag, options, install, states in cases:
            with self.subTest(tag):
                r = self.run_case(tag, options=options, install_time=install)
                self.assertEqual(r.exit_code, sc.EXIT_APPLIED, r.log[-3000:])
                events = [(e["time_ns"], e["event"]) for e in timeline_power(r)]
                changes = [(t, e[len("battery state "):]) for t, e in events if e.startswith("battery state ")]
                self.assertEqual([name for _, name in changes], states, events)
                times = [t for t, _ in changes]
                self.assertEqual(times, sorted(set(times)), "state changes out of order")
                self.assertLess(times[0], SECOND, "the service starts in Normal")
                if tag == "weak":
                    self.assertLessEqual(times[1], 2 * SECOND)
                self.assertIn(f"state {states[-1]};", power_summary(r))

    def test_draining_battery_and_usb_power_give_the_same_result(self):
        drained = self.run_case("battery", options=("--battery", "3.6V,capacity=100,load=900"))
        usb = self.run_case("usb", options=("--usb", "pd:5V3A,9V2A,pps3.3-11V3A"))
        for r in (drained, usb):
            self.assertEqual(r.exit_code, sc.EXIT_APPLIED, r.log[-3000:])
        self.assertTrue(drained.flash == usb.flash, "flash differs")
        self.assertTrue(drained.flash == sc.flash_with(FIRMWARE), "flash is not the firmware")
        card = sc.Card()
        self.assertEqual(card.tree(drained.card, "/ext/res", self.work), card.tree(usb.card, "/ext/res", self.work))
        self.assertEqual(drained.coproc, usb.coproc)

    def test_charger_that_stops_answering_crashes_and_the_next_run_completes(self):
        # Two reads at start, four per second after: the fourth tick fails,
        # while the co-processor installs its first image.
        s = Scenario(firmware=FIRMWARE, resources=RESOURCES, radio=b"R" * 3000, app=b"A" * 2000,
                     install_time=LONG_INSTALL, faults=("charger-stop:reads=14",))
        first = sc.run(s, os.path.join(self.work, "stop"), tag="stop")
        self.assertEqual(first.exit_code, sc.EXIT_CRASHED, first.log[-3000:])
        self.assertIn("kelo_check failed", first.log)
        self.assertNotEqual(first.stages[-1][1], 12, "the update had ended before the charger stopped")
        flash_file = os.path.join(first.out, "flash.bin")
        resumed = Scenario(firmware=FIRMWARE, resources=RESOURCES, radio=b"R" * 3000, app=b"A" * 2000,
                           install_time=0.05)
        second = sc.run(resumed, os.path.join(self.work, "again"), card_image=first.card, flash_file=flash_file,
                        tag="again")
        self.assertEqual(second.exit_code, sc.EXIT_APPLIED, second.log[-3000:])
        self.assertTrue(second.flash == sc.flash_with(FIRMWARE), "flash is not the firmware")


if __name__ == "__main__":
    unittest.main()
