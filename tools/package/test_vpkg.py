"""The package tool against the real peers: GNU tar, dfu-suffix and the
heatshrink decoder the device links."""

import json
import os
import random
import struct
import subprocess
import tarfile
import tempfile
import unittest
import zlib

from vantrel_package import dfuse, heatshrink, package

HERE = os.path.dirname(os.path.abspath(__file__))
VPKG = os.path.join(HERE, "vpkg")


def run(*cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw)


class DfuSeTest(unittest.TestCase):
    def test_file_passes_dfu_suffix_and_parses(self):
        data = bytes(random.Random(1).randrange(256) for _ in range(20000))
        blob = dfuse.build([(0x08000000, data), (0x08010000, b"\x55" * 10)])
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "fw.dfu")
            with open(path, "wb") as f:
                f.write(blob)
            out = run("dfu-suffix", "-c", path).stdout.decode()
        self.assertIn("0483", out)
        self.assertIn("df11", out.lower())
        # The whole file, CRC included, has the DFU residue.
        self.assertEqual(zlib.crc32(blob), 0xFFFFFFFF)
        sig, version, image_size, targets = struct.unpack_from("<5sBIB", blob, 0)
        self.assertEqual((sig, version, image_size, targets), (b"DfuSe", 1, len(blob) - 16, 1))
        (elements,) = struct.unpack_from("<I", blob, 11 + 270)
        self.assertEqual(elements, 2)
        address, size = struct.unpack_from("<II", blob, 11 + 274)
        self.assertEqual((address, size), (0x08000000, 20000))
        self.assertEqual(blob[11 + 274 + 8:11 + 274 + 8 + size], data)
        device, product, vendor, bcd, ufd, length = struct.unpack_from("<HHHH3sB", blob, len(blob) - 16)
        self.assertEqual((device, product, vendor, bcd, ufd, length),
                         (0xFFFF, 0xDF11, 0x0483, 0x011A, b"UFD", 16))

    def test_refuses_what_the_device_refuses(self):
        for elements in ([(0x08000100, b"x")], [(0xFFFFE000, b"x" * 0x3000)]):
            with self.subTest(elements=elements[0][0]):
                with self.assertRaises(ValueError):
                    dfuse.build(elements)


class ContainerTest(unittest.TestCase):
    def decode(self, blob):
        return subprocess.run([os.environ["HS_DECODE"]], input=blob, check=True,
                              capture_output=True).stdout

    def test_real_decoder_reads_every_parameter_pair(self):
        rng = random.Random(7)
        text = b"".join(rng.choice([b"abc", b"hello ", b"\0" * 40, bytes([rng.randrange(256)])])
                        for _ in range(3000))
        samples = [b"", b"a", bytes(range(256)) * 4, b"\0" * 5000, text]
        for window, lookahead in ((4, 3), (8, 4), (10, 5), (13, 12), (15, 4)):
            for data in samples:
                with self.subTest(window=window, lookahead=lookahead, size=len(data)):
                    blob = heatshrink.container(data, window, lookahead)
                    self.assertEqual(blob[:7], b"HSDS" + bytes([1, window, lookahead]))
                    self.assertEqual(self.decode(blob), data)
        self.assertLess(len(heatshrink.container(text, 10, 5)), len(text) // 2)

    def test_parameters_outside_the_decoder_limits_are_refused(self):
        for window, lookahead in ((3, 3), (16, 4), (8, 2), (8, 8)):
            with self.subTest(window=window, lookahead=lookahead):
                with self.assertRaises(ValueError):
                    heatshrink.container(b"x", window, lookahead)


class PackageTest(unittest.TestCase):
    def make_tree(self, root):
        files = {"a/x.txt": b"x" * 100, "a/b/y.bin": bytes(range(256)), "top": b"",
                 "long/" + "n" * 90 + "/" + "m" * 60: b"deep"}
        for rel, data in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, rel), "wb") as f:
                f.write(data)
        return files

    def test_package_round_trip_through_gnu_tar(self):
        with tempfile.TemporaryDirectory() as d:
            tree = os.path.join(d, "res")
            files = self.make_tree(tree)
            stage = os.path.join(d, "stage.bin")
            fw = os.path.join(d, "fw.bin")
            with open(stage, "wb") as f:
                f.write(b"stage image")
            with open(fw, "wb") as f:
                f.write(b"\x01" * 9000)
            out = os.path.join(d, "pkg")
            run(VPKG, "package", out, "--stage", stage, "--target", "7", "--firmware", fw,
                "--address", "0x08000000", "--resources", tree, "--name", "demo")
            with open(os.path.join(out, "update.json")) as f:
                manifest = json.load(f)
            self.assertEqual(manifest["version"], 1)
            self.assertEqual(manifest["target"], 7)
            self.assertEqual(manifest["updater_stage_crc32"], zlib.crc32(b"stage image"))
            self.assertEqual(manifest["updater_dfu"], "firmware.dfu")
            self.assertNotIn("updater_sil_fw", manifest)
            unpacked = os.path.join(d, "unpacked")
            os.makedirs(unpacked)
            run("tar", "-xf", os.path.join(out, manifest["updater_resources"]), "-C", unpacked)
            for rel, data in files.items():
                with open(os.path.join(unpacked, rel), "rb") as f:
                    self.assertEqual(f.read(), data, rel)
            with tarfile.open(os.path.join(out, manifest["updater_resources"])) as tar:
                names = tar.getnames()
            self.assertLess(names.index("a"), names.index("a/x.txt"))
            # The resource manifest comes first and describes the tree without itself.
            self.assertEqual(names[0], "Manifest")
            with open(os.path.join(unpacked, "Manifest")) as f:
                self.assertEqual(f.read(), package.resource_manifest(tree))

    def test_refuses_packages_the_device_cannot_apply(self):
        with tempfile.TemporaryDirectory() as d:
            tree = os.path.join(d, "res")
            self.make_tree(tree)
            stage = os.path.join(d, "stage.bin")
            with open(stage, "wb") as f:
                f.write(b"stage image")
            cases = [
                ("compressed resources", ["--compress", "8,4"], "plain tar"),
                ("tree with its own manifest", [], "must not hold its own Manifest"),
            ]
            for name, extra, message in cases:
                with self.subTest(name):
                    if name == "tree with its own manifest":
                        with open(os.path.join(tree, "Manifest"), "w") as f:
                            f.write("V:1\n")
                    out = os.path.join(d, name.replace(" ", "_"))
                    result = subprocess.run([VPKG, "package", out, "--stage", stage, "--target", "7",
                                             "--resources", tree, *extra], capture_output=True, text=True)
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(message, result.stderr)
                    self.assertFalse(os.path.exists(out))

    def test_resource_manifest_lists_directories_before_contents(self):
        with tempfile.TemporaryDirectory() as d:
            self.make_tree(d)
            lines = package.resource_manifest(d, "3", "1700000000").splitlines()
        self.assertEqual(lines[:2], ["V:3", "T:1700000000"])
        self.assertIn("D:a", lines)
        self.assertLess(lines.index("D:a"), lines.index("D:a/b"))
        y = [line for line in lines if line.endswith(":a/b/y.bin")][0]
        kind, digest, size, name = y.split(":", 3)
        self.assertEqual((kind, len(digest), size, name), ("F", 32, "256", "a/b/y.bin"))

    def test_pointer_file_rules(self):
        self.assertEqual(package.pointer_bytes("/ext/update/p/update.json"), b"/ext/update/p/update.json")
        for bad in ("", "/ext/" + "x" * 251, "relative/update.json", "/bkp/update.json"):
            with self.subTest(path=bad[:20]):
                with self.assertRaises(ValueError):
                    package.pointer_bytes(bad)

    def test_cli_errors_are_one_line_and_nonzero(self):
        result = subprocess.run([VPKG, "dfuse", "/nonexistent", "0x08000000", "/tmp/x.dfu"],
                                capture_output=True)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.decode().startswith("vpkg: "))


if __name__ == "__main__":
    unittest.main()
