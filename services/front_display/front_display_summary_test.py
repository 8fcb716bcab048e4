"""The closing summary's display lines after a whole update on the simulated
device: the front display's brightness as the service last applied it (the
chips only see it through the grey-scale values), the back panel's contrast
and its tears."""

import json
import os
import random
import re
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "updater", "testing"))

import scenario as sc  # noqa: E402
from scenario import Scenario  # noqa: E402

FIRMWARE = random.Random(7).randbytes(3 * sc.PAGE)


def summary_lines(result):
    with open(os.path.join(result.out, "summary.json")) as f:
        return {line["name"]: line["text"] for line in json.load(f)["lines"]}


class DisplaySummary(unittest.TestCase):
    def test_brightness_and_contrast_from_the_settings(self):
        cases = [
            # (front setting, back setting, front text, back contrast)
            (None, None, "brightness 25 (automatic)", 7),
            (40, 40, "brightness 40", 47),
            (100, 0, "brightness 100", 1),
            (255, 255, "brightness 25 (automatic)", 7),
        ]
        for front, back, front_text, contrast in cases:
            with self.subTest(front=front, back=back), tempfile.TemporaryDirectory() as work:
                settings = {}
                for app, value in (("front_display", front), ("back_display", back)):
                    if value is not None:
                        settings[f"apps_data/{app}/config.json"] = json.dumps({"brightness": value}).encode()
                s = Scenario(firmware=FIRMWARE, old_resources=settings, old_manifest=None)
                r = sc.run(s, work)
                self.assertEqual(r.exit_code, sc.EXIT_APPLIED, r.log[-2000:])
                lines = summary_lines(r)
                self.assertRegex(lines["front display"], r"^[1-9][0-9]* frames shown, " + re.escape(front_text) + "$")
                self.assertRegex(lines["back"], rf"^[1-9][0-9]* frames shown, 0 tears, contrast {contrast}$")


if __name__ == "__main__":
    unittest.main()
