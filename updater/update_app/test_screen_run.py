"""The updater's screen after a failed update, read from an `updater-sim` run's
pictures (frames/index.json and the PNG files, one pixel per dot): the back
panel's last picture shows the error text with its code and "Failed at N%",
the front matrix a red bar N * 70 / 100 dots long with the percentage in white.

Text is found by its glyphs taken from the public misc-fixed font file the
back theme's normal font is made from, not from the image's own tables."""

import json
import os
import struct
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "updater", "testing"))
sys.path.insert(0, os.path.join(ROOT, "lib", "lvgl", "fonts"))
sys.path.insert(0, os.path.join(ROOT, "updater", "scenarios"))

import scenario as sc  # noqa: E402
from pcf2lvgl import Font  # noqa: E402
from test_bad_packages import FIRMWARE, bad_crc  # noqa: E402

BACK_FONT = os.environ.get("KELO_BACK_FONT", "/usr/share/fonts/X11/misc/6x10.pcf.gz")


def read_png(path):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB or grey PNG
    without interlacing, as the frames writer makes them."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    pos, idat = 8, b""
    while pos < len(data):
        n, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (0, 2) or interlace != 0:
                raise ValueError(f"{path}: not 8-bit RGB or grey without interlacing")
            bpp = 3 if colour == 2 else 1
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append([tuple(line[x * bpp:x * bpp + bpp]) * (3 // bpp) for x in range(width)])
        prev = line
    return width, height, rows


def last_pictures(out):
    """{display: decoded last picture} from the run's frames/index.json."""
    with open(os.path.join(out, "frames", "index.json")) as f:
        frames = json.load(f)["frames"]
    last = {}
    for frame in frames:
        last[frame["display"]] = frame["file"]
    return {d: read_png(os.path.join(out, "frames", name)) for d, name in last.items()}


def text_bitmap(font, text):
    """The text as one line of glyphs: a list of rows of 0/1, from the
    highest ink row to the lowest, one advance per character."""
    ink = {}
    pen = 0
    for ch in text:
        adv, rows, ofs_x, ofs_y = font.glyph(ord(ch))
        for i, row in enumerate(rows):
            y = -(ofs_y + len(rows) - 1 - i)  # rows above the base line are negative
            for j, bit in enumerate(row):
                if bit:
                    ink[(pen + ofs_x + j, y)] = 1
        pen += adv
    top, bottom = min(y for _, y in ink), max(y for _, y in ink)
    return [[ink.get((x, y), 0) for x in range(pen)] for y in range(top, bottom + 1)]


def find_text(picture, font, text):
    """(x, y) of the text's glyph box in a picture whose lit pixels are the
    text, matched dot for dot (lit where the glyphs have ink, dark elsewhere
    in the box); None when it is not there."""
    width, height, rows = picture
    pattern = text_bitmap(font, text)
    ph, pw = len(pattern), len(pattern[0])
    lit = [[1 if max(px) > 0 else 0 for px in row] for row in rows]
    for y in range(height - ph + 1):
        for x in range(width - pw + 1):
            if all(lit[y + dy][x:x + pw] == pattern[dy] for dy in range(ph)):
                return x, y
    return None


class FailedUpdateScreen(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="screen-")
        self.font = Font(BACK_FONT)

    def tearDown(self):
        self._tmp.cleanup()

    def run_failing(self, name, **parts):
        s = sc.Scenario(options=("--frame-scale", "1"), **parts)
        r = sc.run(s, os.path.join(self._tmp.name, name))
        self.assertEqual(r.exit_code, sc.EXIT_ERROR_STAGE, f"{r.meaning}: {r.log[-2000:]}")
        self.assertTrue(r.failed)
        return r, last_pictures(r.out)

    def assert_lines(self, back, lines):
        """Each text shows on the back panel, each below the one before."""
        last_y = -1
        for text in lines:
            at = find_text(back, self.font, text)
            self.assertIsNotNone(at, f"'{text}' not on the back panel")
            self.assertGreater(at[1], last_y, f"'{text}' above the line before it")
            last_y = at[1]

    def assert_front(self, front, percent):
        """A red bar of percent * 70 / 100 dots on rows 7 to 14 from x = 1
        without its corner dots, and white percentage text from x = 16 above
        it; every other dot dark."""
        _, _, rows = front
        bar_w = percent * 70 // 100
        text = False
        for y in range(16):
            for x in range(72):
                r, g, b = rows[y][x]
                if y >= 7:
                    corner = bar_w > 2 and x in (1, bar_w) and y in (7, 14)
                    in_bar = 1 <= x <= bar_w and y <= 14 and not corner
                    if in_bar:
                        self.assertTrue(r > 0 and g == 0 and b < r, f"bar dot ({x}, {y}) is {rows[y][x]}")
                    else:
                        self.assertEqual((r, g, b), (0, 0, 0), f"dot ({x}, {y}) lit outside the bar")
                elif (r, g, b) != (0, 0, 0):
                    self.assertGreaterEqual(x, 16, f"text dot ({x}, {y}) left of x = 16")
                    self.assertTrue(r == g == b, f"text dot ({x}, {y}) is {rows[y][x]}, not white")
                    text = True
        self.assertTrue(text, "no percentage text on the front")

    def test_missing_dfu_file(self):
        r, pictures = self.run_failing("no_dfu", firmware=FIRMWARE, omit=("updater_dfu",))
        self.assertEqual(r.status, "No DFU file\n#[1-60]")
        self.assert_lines(pictures["back"], ["Error: No DFU file", "#[1-60]", f"Failed at {r.percent}%"])
        self.assert_front(pictures["front"], r.percent)

    def test_failure_part_way_shows_a_red_bar_at_its_length(self):
        r, pictures = self.run_failing("bad_crc", dfu=bad_crc())
        self.assertTrue(r.status.startswith("DFU file CRC mismatch\n#[2-"), r.status)
        self.assertGreaterEqual(r.percent * 70 // 100, 3, "too early for a bar with corners")
        code = r.status.split("\n")[1]
        # The error text is wider than the panel's main layer: it wraps after "CRC".
        self.assert_lines(pictures["back"], ["Error: DFU file CRC", "mismatch", code, f"Failed at {r.percent}%"])
        self.assert_front(pictures["front"], r.percent)


if __name__ == "__main__":
    unittest.main()
