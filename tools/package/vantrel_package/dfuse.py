"""DfuSe (multi-target DFU) files as the updater's firmware stage reads them."""

import struct
import zlib

FLASH_PAGE_SIZE = 8192
SUFFIX_LENGTH = 16
BCD_DFU = 0x011A
# Identity the updater expects in the suffix.
DEFAULT_VENDOR = 0x0483
DEFAULT_PRODUCT = 0xDF11
DEFAULT_DEVICE = 0xFFFF


def build(elements, target_name="Internal Flash", alternate=0,
          vendor=DEFAULT_VENDOR, product=DEFAULT_PRODUCT, device=DEFAULT_DEVICE):
    """Returns the bytes of a one-target DfuSe file.

    `elements` is a list of (address, data) pairs. Addresses must be
    page-aligned, as the updater refuses anything else.
    """
    body = b""
    for address, data in elements:
        if address % FLASH_PAGE_SIZE:
            raise ValueError(f"element address 0x{address:08X} is not aligned to a flash page")
        if address + len(data) > 1 << 32:
            raise ValueError(f"element at 0x{address:08X} runs past the 32-bit address space")
        body += struct.pack("<II", address, len(data)) + data
    name = target_name.encode("ascii")
    if len(name) > 254:
        raise ValueError("target name longer than 254 bytes")
    target = struct.pack("<6sBB3s255sII", b"Target", alternate, 1, b"\0\0\0",
                         name.ljust(255, b"\0"), len(body), len(elements))
    images = target + body
    prefix_size = 11
    prefix = struct.pack("<5sBIB", b"DfuSe", 1, prefix_size + len(images), 1)
    without_crc = prefix + images + struct.pack("<HHHH3sB", device, product, vendor, BCD_DFU,
                                                b"UFD", SUFFIX_LENGTH)
    crc = zlib.crc32(without_crc) ^ 0xFFFFFFFF
    return without_crc + struct.pack("<I", crc)
