"""Scenario fixture: a package on a card, the whole image run on the simulated
board, and what the device left behind.

A `Scenario` describes the inputs (firmware or a raw DfuSe blob, co-processor
images, resources or a raw archive, manifest overrides or raw manifest bytes,
the pointer file, old resources, initial flash, hardware target, faults);
`run(scenario, work_dir)` makes the card, runs `updater-scenario` and returns a
`Result` with the outcome, the log, the stage timeline, the screen's last
status text with its error code, the flash and the card after the run.

Paths of the programs come from the environment (set by CTest):
KELO_SCENARIO_RUNNER and KELO_CARDTOOL.
"""

import dataclasses
import io
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "package"))

from vantrel_package import dfuse, package  # noqa: E402

FLASH_BASE = 0x08000000
FLASH_SIZE = 4 << 20
PAGE = dfuse.FLASH_PAGE_SIZE
HW_TARGET = 7
PACKAGE_DIR = "/ext/update/pkg"
POINTER_PATH = package.POINTER_PATH
CARD_SIZE = "300M"
DEFAULT = object()

EXIT_APPLIED, EXIT_ERROR_STAGE, EXIT_CRASHED, EXIT_TIME_LIMIT, EXIT_OTHER_RESET = 0, 1, 2, 3, 4
EXIT_MEANING = {0: "applied", 1: "error stage", 2: "crashed", 3: "time limit", 4: "reset without update",
                64: "usage"}

STAGE_LINE = re.compile(r"\[UpdWorker\] (?:\x1b\[0m)?Stage (\d+), progress (\d+)")
ANSI = re.compile(r"\x1b\[[0-9;]*m")


def tool(name):
    path = os.environ.get(name)
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError(f"{name} must name the built program (set by CTest)")
    return path


def with_crc(blob):
    """A DfuSe file with its suffix CRC recomputed over everything before it."""
    body = blob[:-4]
    return body + struct.pack("<I", zlib.crc32(body) ^ 0xFFFFFFFF)


def tar_of(tree):
    """A plain tar of {relative path: bytes, or None for a directory}, in the
    given order."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for rel, data in tree.items():
            info = tarfile.TarInfo(rel)
            info.mtime = 0
            if data is None:
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                tar.addfile(info)
            else:
                info.size = len(data)
                info.mode = 0o644
                tar.addfile(info, io.BytesIO(data))
    return out.getvalue()


def tree_with_dirs(tree):
    """`tree` (files only) with every parent directory listed before its
    contents, as the package tool packs it."""
    full = {}
    for rel in sorted(tree, key=lambda p: p.split("/")):
        parts = rel.split("/")
        for i in range(1, len(parts)):
            full.setdefault("/".join(parts[:i]), None)
        full[rel] = tree[rel]
    return full


def resource_manifest_text(tree):
    """The "/ext/Manifest" text for a tree of {path: bytes or None}."""
    import hashlib
    lines = ["V:1", "T:0"]
    for rel, data in tree_with_dirs(tree).items():
        if data is None:
            lines.append(f"D:{rel}")
        else:
            lines.append(f"F:{hashlib.md5(data).hexdigest()}:{len(data)}:{rel}")
    return ("\n".join(lines) + "\n").encode()


@dataclasses.dataclass
class Scenario:
    firmware: bytes = None           # raw binary placed at `address` in a DfuSe file
    address: int = FLASH_BASE
    dfu: bytes = None                # a raw DfuSe blob instead of `firmware`
    radio: bytes = None              # network-processor image
    app: bytes = None                # application image
    resources: dict = None           # {path: bytes} packed as a tar
    archive: bytes = None            # a raw archive instead of `resources`
    manifest: dict = None            # keys that override the built manifest (None value: key removed)
    manifest_raw: bytes = None       # raw manifest bytes instead of the built one
    pointer: object = DEFAULT        # pointer-file bytes, DEFAULT (the manifest's path) or None (no file)
    stage: bytes = b"updater stage image\n" * 8
    package_dir: str = PACKAGE_DIR   # where the package lies on the card
    omit: tuple = ()                 # package files left off the card ("updater_dfu", ...)
    old_resources: dict = None       # {path: bytes} already under /ext
    old_manifest: object = DEFAULT   # "/ext/Manifest" bytes, DEFAULT (describes old_resources), None
    card: str = None                 # an existing card image to run on instead of making one
    flash: bytes = None              # initial flash contents (erased when None)
    hw_target: int = HW_TARGET
    faults: tuple = ()
    options: tuple = ()              # further updater-sim options ("--usb", "pd:5V3A", ...)
    install_time: float = 0.05       # co-processor install time, device seconds
    max_time: float = 120


@dataclasses.dataclass
class Result:
    exit_code: int
    outcome: str
    log: str
    stages: list                     # [(time_ns, stage, name)] from the image's trace points
    end_ns: int
    status: str                      # the screen's last status text
    failed: bool
    percent: int
    flash: bytes
    card: str                        # path of the card image after the run
    out: str
    coproc: dict                     # {file name: bytes} the co-processor received
    coproc_resets: list              # "boot-loader" or "normal", per reset of the co-processor

    @property
    def meaning(self):
        return EXIT_MEANING.get(self.exit_code, "unknown")

    @property
    def final_stage(self):
        """The name of the last stage entered, or None."""
        return self.stages[-1][2] if self.stages else None

    @property
    def error_code(self):
        """(stage, percent) of "#[s-p]" in the status text, or None."""
        m = re.search(r"#\[(\d+)-(\d+)\]$", self.status)
        return (int(m.group(1)), int(m.group(2))) if m else None

    @property
    def error_text(self):
        return self.status.split("\n")[0] if self.error_code else None

    def stage_times(self):
        """{stage name: first time_ns it was entered}."""
        times = {}
        for t, _, name in self.stages:
            times.setdefault(name, t)
        return times


class Card:
    """Card images through cardtool."""

    def __init__(self):
        self.tool = tool("KELO_CARDTOOL")

    def _run(self, *args, check=True):
        return subprocess.run([self.tool, *map(str, args)], check=check, capture_output=True)

    def create(self, image):
        self._run("create", image, CARD_SIZE)

    def put(self, image, host_path, card_path):
        self._run("put", image, host_path, card_path)

    def get(self, image, card_path, host_path):
        return self._run("get", image, card_path, host_path, check=False).returncode == 0

    def read(self, image, card_path, scratch):
        """The bytes of one file on the card, or None when it is not there."""
        dest = os.path.join(scratch, "read.tmp")
        if os.path.exists(dest):
            os.remove(dest)
        if not self.get(image, card_path, dest) or not os.path.isfile(dest):
            return None
        with open(dest, "rb") as f:
            return f.read()

    def tree(self, image, card_path, scratch):
        """{relative path: bytes} of the files below `card_path` ({} if missing)."""
        dest = os.path.join(scratch, "tree.tmp")
        shutil.rmtree(dest, ignore_errors=True)
        if not self.get(image, card_path, dest):
            return {}
        files = {}
        for base, _, names in os.walk(dest):
            for name in names:
                full = os.path.join(base, name)
                with open(full, "rb") as f:
                    files[os.path.relpath(full, dest).replace(os.sep, "/")] = f.read()
        shutil.rmtree(dest)
        return files



class ScenarioTest(unittest.TestCase):
    """A test case with a scratch folder `self.work`, removed after each test,
    and the card tool `self.card`."""

    work_prefix = "scen-"

    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix=self.work_prefix)
        self.addCleanup(tmp.cleanup)
        self.work = tmp.name
        self.card = Card()

    def check_applied(self, r, flash, resources, what):
        """Run `r` applied the update: the flash is `flash`, and the card holds
        exactly the "res/" files of `resources` below /ext/res and its
        Manifest at /ext/Manifest. `what` names the run in failures."""
        self.assertEqual(r.exit_code, EXIT_APPLIED, f"{what}: {r.meaning}: {r.log[-2500:]}")
        self.assertTrue(r.flash == flash, f"{what}: flash differs from the uninterrupted run")
        tree = self.card.tree(r.card, "/ext/res", self.work)
        expected = {k[len("res/"):]: v for k, v in resources.items() if k.startswith("res/")}
        self.assertEqual(sorted(tree), sorted(expected), what)
        self.assertTrue(tree == expected, f"{what}: resource contents differ from the archive")
        self.assertEqual(self.card.read(r.card, "/ext/Manifest", self.work), resources["Manifest"], what)

def write_files(root, tree):
    for rel, data in tree.items():
        path = os.path.join(root, rel)
        if data is None:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def package_files(s):
    """{file name: bytes} of the package directory and the manifest dict."""
    files = {"updater_stage.bin": s.stage}
    manifest = {"version": 1, "target": HW_TARGET, "update_name": "scenario",
                "updater_stage": "updater_stage.bin", "updater_stage_crc32": zlib.crc32(s.stage)}
    if s.dfu is not None or s.firmware is not None:
        files["firmware.dfu"] = s.dfu if s.dfu is not None else dfuse.build([(s.address, s.firmware)])
        manifest["updater_dfu"] = "firmware.dfu"
    if s.radio is not None:
        files["radio.rps"] = s.radio
        manifest["updater_sil_radio_fw"] = "radio.rps"
    if s.app is not None:
        files["app.rps"] = s.app
        manifest["updater_sil_fw"] = "app.rps"
    if s.archive is not None or s.resources is not None:
        files["resources.tar"] = s.archive if s.archive is not None else tar_of(tree_with_dirs(s.resources))
        manifest["updater_resources"] = "resources.tar"
    for key, value in (s.manifest or {}).items():
        if value is None:
            manifest.pop(key, None)
        else:
            manifest[key] = value
    for key in s.omit:
        files.pop(manifest[key], None)
    raw = s.manifest_raw if s.manifest_raw is not None else json.dumps(manifest, indent=2).encode()
    files["update.json"] = raw
    return files


def make_card(s, work):
    """A card image holding the package, the pointer file and the old resources."""
    card = Card()
    image = os.path.join(work, "card.img")
    card.create(image)
    stage_dir = os.path.join(work, "card_input")
    shutil.rmtree(stage_dir, ignore_errors=True)
    ext = os.path.join(stage_dir, "ext")
    write_files(os.path.join(ext, s.package_dir[len("/ext/"):]), package_files(s))
    if s.old_resources:
        write_files(ext, s.old_resources)
    old_manifest = s.old_manifest
    if old_manifest is DEFAULT:
        old_manifest = resource_manifest_text(s.old_resources) if s.old_resources else None
    if old_manifest is not None:
        write_files(ext, {"Manifest": old_manifest})
    pointer = (s.package_dir + "/update.json").encode() if s.pointer is DEFAULT else s.pointer
    if pointer is not None:
        write_files(ext, {POINTER_PATH[len("/ext/"):]: pointer})
    for name in sorted(os.listdir(ext)):
        card.put(image, os.path.join(ext, name), "/ext/" + name)
    shutil.rmtree(stage_dir)
    return image


def run(s, work, card_image=None, flash_file=None, max_time=None, tag="run"):
    """Runs the image once. `card_image`/`flash_file` start from what an
    earlier run left; `max_time` ends the run there (a power cut)."""
    os.makedirs(work, exist_ok=True)
    if card_image is None:
        card_image = s.card or make_card(s, work)
    if flash_file is None and s.flash is not None:
        flash_file = os.path.join(work, "flash_in.bin")
        with open(flash_file, "wb") as f:
            f.write(s.flash)
    out = os.path.join(work, tag)
    shutil.rmtree(out, ignore_errors=True)
    cmd = [tool("KELO_SCENARIO_RUNNER"), "run", "--card", card_image, "--out", out, "--quiet",
           "--hw-target", str(s.hw_target), "--coproc-install-time", str(s.install_time),
           "--max-time", str(max_time if max_time is not None else s.max_time)]
    if flash_file is not None:
        cmd += ["--flash", flash_file]
    for fault in s.faults:
        cmd += ["--fault", fault]
    cmd += list(s.options)
    proc = subprocess.run(cmd, capture_output=True)
    return collect(proc.returncode, out)


def collect(code, out):
    def read(name, mode="rb"):
        path = os.path.join(out, name)
        if not os.path.exists(path):
            return b"" if mode == "rb" else ""
        with open(path, mode, errors=None if mode == "rb" else "replace") as f:
            return f.read()

    log = ANSI.sub("", read("log.txt", "r"))
    timeline = json.loads(read("timeline.json", "r") or "{}")
    stages = [(e["time_ns"], e["stage"], e["name"]) for e in timeline.get("stages", [])]
    status_raw = read("status.txt", "r")
    percent, failed, status = 0, False, ""
    if status_raw:
        head, _, status = status_raw.partition("\n")
        p, f = head.split()
        percent, failed = int(p), f == "1"
    coproc = {}
    coproc_dir = os.path.join(out, "coproc")
    if os.path.isdir(coproc_dir):
        for name in sorted(os.listdir(coproc_dir)):
            with open(os.path.join(coproc_dir, name), "rb") as f:
                coproc[name] = f.read()
    return Result(exit_code=code, outcome=timeline.get("outcome", ""), log=log, stages=stages,
                  end_ns=timeline.get("end_ns", 0), status=status, failed=failed, percent=percent,
                  flash=read("flash.bin"), card=os.path.join(out, "card.img"), out=out, coproc=coproc,
                  coproc_resets=read("coproc_resets.txt", "r").split())


def erased_flash():
    return b"\xff" * FLASH_SIZE


def flash_with(image, address=FLASH_BASE, base=None):
    """The flash after `image` was written at page-aligned `address` on top of
    `base`: each page it touches is erased first."""
    flash = bytearray(base if base is not None else erased_flash())
    off = address - FLASH_BASE
    end = off + -(-len(image) // PAGE) * PAGE
    flash[off:end] = b"\xff" * (end - off)
    flash[off:off + len(image)] = image
    return bytes(flash)


def fsck_volumes(card_image, scratch, volumes=(1, 2)):
    """fsck.exfat -n over the given volumes (1 "/bkp", 2 "/ext") of a card
    image; returns the findings (empty when all are clean)."""
    table = json.loads(subprocess.run(["sfdisk", "-J", card_image], check=True, capture_output=True).stdout)
    problems = []
    for n, p in enumerate(table["partitiontable"]["partitions"], start=1):
        if n not in volumes:
            continue
        part = os.path.join(scratch, f"part{n}.img")
        with open(card_image, "rb") as src, open(part, "wb") as dst:
            src.seek(p["start"] * 512)
            remaining = p["size"] * 512
            while remaining:
                chunk = src.read(min(remaining, 1 << 20))
                if not chunk:
                    break
                if chunk.count(0) == len(chunk):
                    dst.seek(len(chunk), os.SEEK_CUR)
                else:
                    dst.write(chunk)
                remaining -= len(chunk)
            dst.truncate(p["size"] * 512)
        check = subprocess.run(["fsck.exfat", "-n", part], capture_output=True, text=True)
        os.remove(part)
        if check.returncode != 0:
            problems.append(f"volume {n}: {(check.stdout + check.stderr).strip()}")
    return problems
