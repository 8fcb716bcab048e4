#!/usr/bin/env python3
"""Converts glyphs of an X11 PCF bitmap font into a C++ font table of the
display library: 1 bit per pixel, each glyph cropped to its ink, its rows
packed MSB first without padding, each glyph starting on a byte."""
import argparse
import gzip
import struct
import sys

PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_BDF_ENCODINGS = 1 << 5
PCF_ACCELERATORS = 1 << 1
PCF_BDF_ACCELERATORS = 1 << 8
PCF_COMPRESSED_METRICS = 0x100


class Font:
    def __init__(self, path):
        opener = gzip.open if path.endswith('.gz') else open
        with opener(path, 'rb') as f:
            self.data = f.read()
        if self.data[:4] != b'\x01fcp':
            raise ValueError(f'{path}: not a PCF font')
        count = struct.unpack_from('<I', self.data, 4)[0]
        self.tables = {}
        for i in range(count):
            ttype, fmt, size, offset = struct.unpack_from('<IIII', self.data, 8 + 16 * i)
            self.tables[ttype] = (fmt, size, offset)
        self._read_accelerators()
        self._read_metrics()
        self._read_bitmaps()
        self._read_encodings()

    def _table(self, ttype):
        if ttype not in self.tables:
            raise ValueError(f'table {ttype} missing')
        _, _, offset = self.tables[ttype]
        fmt = struct.unpack_from('<I', self.data, offset)[0]
        endian = '>' if fmt & 4 else '<'
        return fmt, endian, offset + 4

    def _read_accelerators(self):
        ttype = PCF_BDF_ACCELERATORS if PCF_BDF_ACCELERATORS in self.tables else PCF_ACCELERATORS
        _, e, pos = self._table(ttype)
        self.ascent, self.descent = struct.unpack_from(e + 'ii', self.data, pos + 8)

    def _read_metrics(self):
        fmt, e, pos = self._table(PCF_METRICS)
        self.metrics = []
        if fmt & PCF_COMPRESSED_METRICS:
            n = struct.unpack_from(e + 'H', self.data, pos)[0]
            pos += 2
            for i in range(n):
                lsb, rsb, w, asc, desc = (b - 0x80 for b in self.data[pos + 5 * i:pos + 5 * i + 5])
                self.metrics.append((lsb, rsb, w, asc, desc))
        else:
            n = struct.unpack_from(e + 'I', self.data, pos)[0]
            pos += 4
            for i in range(n):
                self.metrics.append(struct.unpack_from(e + 'hhhhh', self.data, pos + 12 * i))

    def _read_bitmaps(self):
        fmt, e, pos = self._table(PCF_BITMAPS)
        n = struct.unpack_from(e + 'I', self.data, pos)[0]
        pos += 4
        self.offsets = struct.unpack_from(e + '%dI' % n, self.data, pos)
        pos += 4 * n
        pos += 16
        self.bitmap_base = pos
        self.row_pad = 1 << (fmt & 3)
        self.msb_bit = bool(fmt & 8)
        self.msb_byte = bool(fmt & 4)
        self.scan_unit = 1 << ((fmt >> 4) & 3)

    def _read_encodings(self):
        _, e, pos = self._table(PCF_BDF_ENCODINGS)
        min2, max2, min1, max1, _default = struct.unpack_from(e + 'hhhhh', self.data, pos)
        pos += 10
        self.encoding = {}
        cols = max2 - min2 + 1
        for b1 in range(min1, max1 + 1):
            for b2 in range(min2, max2 + 1):
                idx = struct.unpack_from(e + 'H', self.data, pos + 2 * ((b1 - min1) * cols + (b2 - min2)))[0]
                if idx != 0xFFFF:
                    self.encoding[b1 * 256 + b2] = idx

    def glyph(self, code):
        """(advance, ink rows as lists of 0/1, left offset, offset of the
        bottom row above the base line) or None."""
        if code not in self.encoding:
            return None
        idx = self.encoding[code]
        lsb, rsb, adv, asc, desc = self.metrics[idx]
        w, h = rsb - lsb, asc + desc
        stride = (w + 8 * self.row_pad - 1) // (8 * self.row_pad) * self.row_pad
        base = self.bitmap_base + self.offsets[idx]
        rows = []
        for y in range(h):
            row_bytes = bytearray(self.data[base + y * stride:base + (y + 1) * stride])
            if self.msb_byte != self.msb_bit and self.scan_unit > 1:
                for k in range(0, len(row_bytes), self.scan_unit):
                    row_bytes[k:k + self.scan_unit] = row_bytes[k:k + self.scan_unit][::-1]
            bits = []
            for x in range(w):
                byte = row_bytes[x // 8]
                bit = (byte >> (7 - x % 8)) & 1 if self.msb_bit else (byte >> (x % 8)) & 1
                bits.append(bit)
            rows.append(bits)
        # Crop to the ink.
        top = next((i for i, r in enumerate(rows) if any(r)), None)
        if top is None:
            return adv, [], 0, 0
        bottom = max(i for i, r in enumerate(rows) if any(r))
        left = min(r.index(1) for r in rows if any(r))
        right = max(len(r) - 1 - r[::-1].index(1) for r in rows if any(r))
        ink = [r[left:right + 1] for r in rows[top:bottom + 1]]
        ofs_x = lsb + left
        ofs_y = (asc - 1 - bottom)  # bottom row's height above the base line
        return adv, ink, ofs_x, ofs_y


def parse_ranges(text):
    codes = []
    for part in text.split(','):
        lo, _, hi = part.partition('-')
        lo = int(lo, 16)
        hi = int(hi, 16) if hi else lo
        codes.extend(range(lo, hi + 1))
    return codes


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument('--pcf', required=True)
    ap.add_argument('--name', required=True)
    ap.add_argument('--line-height', type=int, required=True)
    ap.add_argument('--base-line', type=int, required=True)
    ap.add_argument('--codes', required=True, help='hex code point ranges, e.g. 20-7E,25B9')
    ap.add_argument('--supplement', help='PCF font for code points the main font lacks')
    ap.add_argument('--out', required=True)
    ap.add_argument('--dump', action='store_true', help='print the glyphs instead')
    args = ap.parse_args()

    font = Font(args.pcf)
    supplement = Font(args.supplement) if args.supplement else None
    glyphs = []
    bits = []
    for code in parse_ranges(args.codes):
        g = font.glyph(code)
        if g is None and supplement is not None:
            g = supplement.glyph(code)
        if g is None:
            sys.exit(f'pcf2lvgl: {args.pcf} has no glyph U+{code:04X}')
        adv, ink, ofs_x, ofs_y = g
        if args.dump:
            print(f'U+{code:04X} adv {adv} ofs ({ofs_x},{ofs_y}) asc {font.ascent} desc {font.descent}')
            for r in ink:
                print('  ' + ''.join('#' if b else '.' for b in r))
        h = len(ink)
        w = len(ink[0]) if h else 0
        glyphs.append((code, len(bits) // 8, adv, w, h, ofs_x, ofs_y))
        for r in ink:
            bits.extend(r)
        while len(bits) % 8:
            bits.append(0)
    if args.dump:
        return
    data = bytes(sum(b << (7 - i) for i, b in enumerate(bits[k:k + 8])) for k in range(0, len(bits), 8))

    src = args.pcf.split('/')[-1]
    if args.supplement:
        src += ' and ' + args.supplement.split('/')[-1]
    with open(args.out, 'w') as out:
        out.write(f'// Generated by pcf2lvgl.py from {src} (xfonts-base, misc-fixed); do not edit.\n')
        out.write('#include "lvgl.h"\n\n')
        out.write(f'static const uint8_t {args.name}_bitmap[] = {{\n')
        for k in range(0, len(data), 16):
            out.write('    ' + ', '.join(f'0x{b:02X}' for b in data[k:k + 16]) + ',\n')
        if not data:
            out.write('    0,\n')
        out.write('};\n\n')
        out.write(f'static const lv_font_bitmap_glyph_t {args.name}_glyphs[] = {{\n')
        for code, bit_index, adv, w, h, ofs_x, ofs_y in glyphs:
            out.write(f'    {{0x{code:04X}, {bit_index}, {adv}, {w}, {h}, {ofs_x}, {ofs_y}}},\n')
        out.write('};\n\n')
        out.write(f'static const lv_font_bitmap_dsc_t {args.name}_dsc = {{\n')
        out.write(f'    {args.name}_bitmap, {args.name}_glyphs, {len(glyphs)},\n}};\n\n')
        out.write(f'extern "C" const lv_font_t {args.name} = {{\n')
        out.write('    lv_font_get_glyph_dsc_fmt_bitmap,\n    lv_font_get_bitmap_fmt_bitmap,\n')
        out.write(f'    {args.line_height},\n    {args.base_line},\n    &{args.name}_dsc,\n')
        out.write('    nullptr,\n    nullptr,\n};\n')


if __name__ == '__main__':
    main()
