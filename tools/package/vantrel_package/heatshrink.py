"""The compressed container: a 7-byte header and a heatshrink (LZSS) stream.

The encoder is ours; the device only decodes. Bits are written most
significant first: a literal is a 1 bit and the byte, a back-reference a 0 bit,
(offset - 1) in `window` bits and (length - 1) in `lookahead` bits.
"""

import struct

MAGIC = b"HSDS"
VERSION = 1
MIN_WINDOW, MAX_WINDOW = 4, 15
MIN_LOOKAHEAD = 3
MAX_CHAIN = 64


class _BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.bits = 0

    def put(self, value, count):
        self.acc = (self.acc << count) | value
        self.bits += count
        while self.bits >= 8:
            self.bits -= 8
            self.out.append((self.acc >> self.bits) & 0xFF)
        self.acc &= (1 << self.bits) - 1

    def finish(self):
        if self.bits:
            self.out.append((self.acc << (8 - self.bits)) & 0xFF)
            self.bits = 0
        return bytes(self.out)


def check_parameters(window, lookahead):
    if not MIN_WINDOW <= window <= MAX_WINDOW:
        raise ValueError(f"window of {window} bits outside {MIN_WINDOW}..{MAX_WINDOW}")
    if not MIN_LOOKAHEAD <= lookahead < window:
        raise ValueError(f"lookahead of {lookahead} bits outside {MIN_LOOKAHEAD}..{window - 1}")


def encode(data, window=8, lookahead=4):
    """Compresses `data` into a bare heatshrink stream."""
    check_parameters(window, lookahead)
    max_offset = 1 << window
    max_length = 1 << lookahead
    # A back-reference must cost fewer bits than the literals it replaces.
    ref_bits = 1 + window + lookahead
    min_length = ref_bits // 9 + 1
    writer = _BitWriter()
    chains = {}
    n = len(data)
    i = 0
    while i < n:
        best_len, best_off = 0, 0
        if i + 3 <= n:
            key = data[i:i + 3]
            limit = min(max_length, n - i)
            for start in reversed(chains.get(key, ())[-MAX_CHAIN:]):
                offset = i - start
                if offset > max_offset:
                    break
                length = 0
                while length < limit and data[start + length] == data[i + length]:
                    length += 1
                if length > best_len:
                    best_len, best_off = length, offset
                    if length == limit:
                        break
        if best_len >= max(min_length, 3):
            writer.put(0, 1)
            writer.put(best_off - 1, window)
            writer.put(best_len - 1, lookahead)
            step = best_len
        else:
            writer.put(1, 1)
            writer.put(data[i], 8)
            step = 1
        for j in range(i, min(i + step, n - 2)):
            chains.setdefault(data[j:j + 3], []).append(j)
        i += step
    return writer.finish()


def container(data, window=8, lookahead=4):
    """Returns a compressed container holding `data`."""
    return struct.pack("<4sBBB", MAGIC, VERSION, window, lookahead) + encode(data, window, lookahead)
