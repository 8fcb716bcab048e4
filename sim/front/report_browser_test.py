#!/usr/bin/env python3
"""The run report in a real browser.

Runs updater-sim on a small package, applied, and on one whose firmware file
is not a DfuSe file (the error stage), with a fault armed, rebuilds each page with
`updater-sim report DIR`, and opens it in headless Chromium from disk with the
network off, through the DevTools protocol over a pipe. Checks the rendered
page (outcome, one band per stage, filmstrip pictures decoded, the pages the
run erased and programmed, the co-processor stages' serial-line ratios, power
events) and that the console and the browser's log show no error. Screenshots of both
pages are kept in the output folder (argument 1) for a person to look at.

Programs from the environment (set by CTest): KELO_SIM, KELO_CARDTOOL.
"""

import base64
import dataclasses
import json
import os
import random
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "updater", "testing"))

import scenario as sc  # noqa: E402

OUT = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="report-browser-")
CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", "--no-first-run", "--remote-debugging-pipe"]
TIMEOUT_S = 90


class Browser:
    """Chromium driven through the DevTools protocol on fds 3 (in) and 4 (out)."""

    def __init__(self, profile):
        to_child_r, to_child_w = os.pipe()
        from_child_r, from_child_w = os.pipe()

        def wire():
            a, b = os.dup(to_child_r), os.dup(from_child_w)
            os.dup2(a, 3)
            os.dup2(b, 4)
            os.closerange(5, os.sysconf("SC_OPEN_MAX"))

        self.proc = subprocess.Popen(["chromium", *CHROMIUM_FLAGS, f"--user-data-dir={profile}", "about:blank"],
                                     preexec_fn=wire, close_fds=False,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_child_r)
        os.close(from_child_w)
        self.w, self.r = to_child_w, from_child_r
        self.buf = b""
        self.next_id = 0
        self.events = []
        self.session = None

    def close(self):
        try:
            self.call("Browser.close", session=False)
        except Exception:  # noqa: BLE001 - the browser may already be gone
            pass
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.w)
        os.close(self.r)

    def _read(self, deadline):
        while b"\0" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.r], [], [], left)[0]:
                raise TimeoutError("no answer from chromium")
            chunk = os.read(self.r, 1 << 20)
            if not chunk:
                raise RuntimeError("chromium closed the pipe")
            self.buf += chunk
        msg, _, self.buf = self.buf.partition(b"\0")
        return json.loads(msg)

    def call(self, method, params=None, session=True):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            msg["sessionId"] = self.session
        os.write(self.w, json.dumps(msg).encode() + b"\0")
        deadline = time.monotonic() + TIMEOUT_S
        while True:
            m = self._read(deadline)
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise RuntimeError(f"{method}: {m['error']}")
                return m["result"]
            self.events.append(m)

    def wait_event(self, method):
        deadline = time.monotonic() + TIMEOUT_S
        for i, e in enumerate(self.events):
            if e.get("method") == method:
                return self.events.pop(i)
        while True:
            m = self._read(deadline)
            if m.get("method") == method:
                return m
            self.events.append(m)

    def open(self, url):
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Page", "Runtime", "Log"):
            self.call(f"{domain}.enable")
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": 1200, "height": 1600, "deviceScaleFactor": 1, "mobile": False})
        self.call("Page.navigate", {"url": url})
        self.wait_event("Page.loadEventFired")

    def evaluate(self, expression):
        r = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True, "awaitPromise": True})
        if "exceptionDetails" in r:
            raise RuntimeError(f"evaluate: {r['exceptionDetails']}")
        return r["result"]["value"]

    def errors(self):
        found = []
        for e in self.events:
            p = e.get("params", {})
            if e.get("method") == "Runtime.exceptionThrown":
                found.append(p["exceptionDetails"].get("text", "exception"))
            elif e.get("method") == "Runtime.consoleAPICalled" and p.get("type") in ("error", "assert"):
                found.append(str(p.get("args")))
            elif e.get("method") == "Log.entryAdded" and p["entry"].get("level") == "error":
                found.append(p["entry"].get("text", ""))
        return found


# Everything in the page, read in the browser after it has loaded.
DOM_FACTS = """(async () => {
  const imgs = [...document.querySelectorAll('.strip img, img.last-picture')];
  for (const i of imgs) { i.loading = 'eager'; }
  await Promise.all(imgs.map(i => i.decode().catch(() => null)));
  return {
    outcome: document.querySelector('#outcome').className,
    title: document.querySelector('#outcome h1').textContent,
    exitStatus: document.querySelector('#exit-status').textContent,
    errorCode: document.querySelector('#error-code').textContent,
    bands: [...document.querySelectorAll('rect.stage-band')].map(r => ({
        stage: +r.dataset.stage, width: r.getBBox().width,
        target: r.parentNode.getAttribute('href')})),
    linkedLines: [...document.querySelectorAll('rect.stage-band')].map(
        r => (document.querySelector(r.parentNode.getAttribute('href')) || {}).textContent || null),
    stripPictures: document.querySelectorAll('.strip img').length,
    decoded: imgs.filter(i => i.naturalWidth > 0).length,
    pictures: imgs.length,
    pages: document.querySelectorAll('#flash-map .pg').length,
    programmed: document.querySelectorAll('#flash-map .pg.programmed').length,
    pageClasses: [...document.querySelectorAll('#flash-map .pg')].map(p => p.classList[1]),
    stageRows: [...document.querySelectorAll('#stages tr')].slice(1).map(
        r => [...r.cells].map(c => c.textContent)),
    powerMarks: document.querySelectorAll('line.power-mark').length,
    powerRows: [...document.querySelectorAll('#power-events tr[id]')].map(r => r.cells[1].textContent),
    faultMarks: document.querySelectorAll('line.fault-mark').length,
    armed: [...document.querySelectorAll('code.fault')].map(c => c.textContent),
    progressLine: !!document.querySelector('polyline.progress-line'),
    logLines: document.querySelectorAll('#log div[id]').length,
  };
})()"""


FIRST_PAGE = 3      # the firmware's first flash page
RADIO_SIZE = 24 << 10
APP_SIZE = 16 << 10
FAST_BAUD = 921600  # the co-processor link's rate for a first attempt
START_BAUD = 115200


def small_scenario():
    rng = random.Random(2112)
    return sc.Scenario(firmware=rng.randbytes(96 << 10), address=sc.FLASH_BASE + FIRST_PAGE * 8192,
                       radio=rng.randbytes(RADIO_SIZE), app=rng.randbytes(APP_SIZE),
                       resources={f"res/dir{i % 3}/file{i}.bin": rng.randbytes(rng.randrange(1, 4000))
                                  for i in range(12)},
                       old_resources={"old/a.bin": b"a" * 100})


class ReportInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("chromium") is None:
            raise RuntimeError("chromium is not installed (scripts/setup installs it)")
        cls.work = tempfile.mkdtemp(prefix="report-browser-")
        os.makedirs(OUT, exist_ok=True)
        for sub in ("good", "bad"):
            os.makedirs(os.path.join(cls.work, sub))
        cls.card = sc.make_card(small_scenario(), os.path.join(cls.work, "good"))
        bad = dataclasses.replace(small_scenario(), firmware=None, dfu=b"not a DfuSe file\n" * 40)
        cls.bad_card = sc.make_card(bad, os.path.join(cls.work, "bad"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def run_sim(self, tag, card, *extra):
        out = os.path.join(self.work, tag)
        proc = subprocess.run([sc.tool("KELO_SIM"), "run", "--card", card, "--out", out, "--quiet",
                               "--hw-target", str(sc.HW_TARGET), "--coproc-install-time", "0.05",
                               "--max-time", "120", *extra], capture_output=True, text=True)
        with open(os.path.join(out, "report.html"), "rb") as f:
            first = f.read()
        # The page again from the run's files alone: the same bytes.
        os.remove(os.path.join(out, "report.html"))
        again = subprocess.run([sc.tool("KELO_SIM"), "report", out], capture_output=True, text=True)
        self.assertEqual(again.returncode, 0, again.stderr)
        with open(os.path.join(out, "report.html"), "rb") as f:
            self.assertEqual(f.read(), first)
        return proc.returncode, out

    def load(self, out, shot):
        browser = Browser(os.path.join(self.work, "profile-" + shot))
        try:
            browser.open("file://" + os.path.join(out, "report.html"))
            facts = browser.evaluate(DOM_FACTS)
            png = base64.b64decode(browser.call("Page.captureScreenshot", {"format": "png"})["data"])
            with open(os.path.join(OUT, shot), "wb") as f:
                f.write(png)
            self.assertEqual(browser.errors(), [])
        finally:
            browser.close()
        with open(os.path.join(out, "timeline.json")) as f:
            timeline = json.load(f)
        groups = []
        for e in timeline["stages"]:
            if not groups or groups[-1] != e["stage"]:
                groups.append(e["stage"])
        self.assertEqual([b["stage"] for b in facts["bands"]], groups)
        self.assertTrue(all(b["width"] > 0 for b in facts["bands"]))
        for stage, line in zip(groups, facts["linkedLines"]):
            self.assertIn(f"Stage {stage}, progress", line or "")
        self.assertGreater(facts["stripPictures"], 0)
        self.assertEqual(facts["decoded"], facts["pictures"])
        self.assertEqual(facts["pages"], 512)
        self.assertTrue(facts["progressLine"])
        self.assertGreater(facts["logLines"], 0)
        return facts

    def test_applied_update(self):
        code, out = self.run_sim("applied", self.card, "--usb", "pd:5V3A,9V2A", "--usb-attach", "500")
        self.assertEqual(code, 0)
        facts = self.load(out, "report-applied.png")
        self.assertEqual(facts["outcome"], "ok")
        self.assertEqual(facts["exitStatus"], "0 (update applied, device reset)")
        self.assertEqual(facts["errorCode"], "none")
        self.assertEqual(facts["bands"][-1]["stage"], 12)
        # 96 KiB of firmware in 8 KiB pages: exactly those were erased and programmed.
        touched = [p for p, cls in enumerate(facts["pageClasses"]) if cls != "untouched"]
        self.assertEqual(touched, list(range(FIRST_PAGE, FIRST_PAGE + 12)))
        self.assertEqual(facts["programmed"], 12)
        self.check_serial_ratios(out, facts)
        self.assertIn("USB source attached", self.check_power(out, facts))

    def check_power(self, out, facts):
        """The run's power events, each marked and listed in order; none drawn
        when there are none."""
        with open(os.path.join(out, "timeline.json")) as f:
            power = [e["event"] for e in json.load(f)["power"]]
        self.assertEqual(facts["powerRows"], power)
        self.assertEqual(facts["powerMarks"], len(power))
        return power

    def check_serial_ratios(self, out, facts):
        """Each image's sending stage against the bytes it must have sent: at
        least the image, each byte ten bit times at no more than the fast rate
        and no less than the starting one."""
        with open(os.path.join(out, "summary.json")) as f:
            summary = json.load(f)
        with open(os.path.join(out, "timeline.json")) as f:
            timeline = json.load(f)
        stages = timeline["stages"]
        limits, counters = summary["limits"], summary["counters"]
        line = limits["names"].index("serial line")
        rows = {int(r[0].split()[0]): r for r in facts["stageRows"]}
        for stage, size in ((5, RADIO_SIZE), (7, APP_SIZE)):
            i = next(k for k, e in enumerate(stages) if e["stage"] == stage)
            after = i + 1
            while after < len(stages) and stages[after]["stage"] == stage:
                after += 1
            limit_at = limits["at_stages"] + [limits["at_end"]]
            counts_at = counters["at_stages"] + [counters["at_end"]]
            limit_s = (limit_at[after][line] - limit_at[i][line]) / 1e9
            sent, received = (b - a for a, b in zip(counts_at[i], counts_at[after]))
            self.assertGreater(sent, size)
            self.assertGreaterEqual(limit_s, sent * 10 / FAST_BAUD)
            self.assertLessEqual(limit_s, (sent + received) * 10 / START_BAUD)
            row = rows[stage]
            end_ns = stages[after]["time_ns"] if after < len(stages) else timeline["end_ns"]
            stage_s = (end_ns - stages[i]["time_ns"]) / 1e9
            self.assertEqual(row[3], f"{stage_s / limit_s:.2f}\u00d7 the serial line limit")
            self.assertIn(f"bytes to the co-processor: {sent}", row[4])

    def test_failed_update(self):
        code, out = self.run_sim("failed", self.bad_card, "--fault", "card-busy:ms=1")
        self.assertEqual(code, 1)
        facts = self.load(out, "report-failed.png")
        self.assertEqual(facts["outcome"], "fail")
        self.assertEqual(facts["exitStatus"], "1 (update failed (error stage))")
        self.assertRegex(facts["errorCode"], r"^#\[2-\d+\]$")
        self.assertEqual(facts["bands"][-1]["stage"], 13)
        self.assertEqual(facts["armed"], ["card-busy:ms=1"])
        self.assertEqual(set(facts["pageClasses"]), {"untouched"})
        self.assertNotIn("USB source attached", self.check_power(out, facts))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
