"""The size report's arithmetic and its reasons to fail."""

import unittest

import image_size as isz

SRAM = 0x20000000
TOP = SRAM + 2496 * 1024


def symbols(ebss, heap_end=TOP - 4096):
    return {"_sram_start": SRAM, "_ebss": ebss, "_heap_end": heap_end, "_estack": TOP, "_heap_min_size": 2129448}


class Report(unittest.TestCase):
    def test_cases(self):
        fits = [(".text", SRAM, 0x1000, "code"), (".data", SRAM + 0x1000, 0x100, "data"),
                (".bss", SRAM + 0x1100, 0x100, "bss")]
        cases = [
            ("fits", fits, symbols(SRAM + 0x1200), []),
            ("section beyond SRAM", fits + [(".extra", TOP - 16, 32, "data")], symbols(SRAM + 0x1200),
             ["section .extra at 0x2026fff0 (32 bytes) lies outside SRAM"]),
            ("section inside the heap", fits + [(".late", SRAM + 0x2000, 16, "data")], symbols(SRAM + 0x1200),
             ["section .late at 0x20002000 (16 bytes) reaches into the heap"]),
            ("heap below the runtime's", fits, symbols(TOP - 4096 - 2129447),
             ["heap of 2129447 bytes is below the runtime's 2129448"]),
        ]
        for what, secs, sym, problems in cases:
            with self.subTest(what):
                lines, found = isz.report(secs, sym, [])
                self.assertEqual(found, problems)

    def test_figures(self):
        secs = [(".text", SRAM, 1000, "code"), (".data", SRAM + 1000, 24, "data"), (".bss", SRAM + 1024, 1024, "bss")]
        lines, _ = isz.report(secs, symbols(SRAM + 2048), [(4096, "b", "bounce")])
        text = "\n".join(lines)
        self.assertIn("heap          2,549,760", text)
        self.assertIn("main stack        4,096", text)
        # 2,555,904 - 2,048 static - 2,129,448 heap - 4,096 stack
        self.assertIn("SRAM left       420,312", text)
        self.assertIn("      4,096  b  bounce", text)


if __name__ == "__main__":
    unittest.main()
