#!/usr/bin/env python3
"""Writes starting inputs for package_fuzz that reach the package seal: a small raw package for
"FKY-485-" with a good seal (its digest from hashlib, not from our code), the same with one byte
of the image changed, a seal of an unknown format, and a record package with a good seal.
Input layout (see package_fuzz.cpp): 58 bytes of package information, the store's first bytes,
and, with bit 0 of information byte 0x12 set, the 64 bytes of the seal's place.
Usage: make_package_seeds.py OUTPUT_DIR
"""
import hashlib
import pathlib
import struct
import sys

STORE_SIZE = 0x300000
SEAL_OFFSET = STORE_SIZE - 64
MARKER = b"NVK HXN472 QZ "


def info(image_size):
    fields = b"\x30\x00\x00" * 6
    return (fields + bytes([0x01, 0x04, 0, 0]) + b"FKY-485-\x00" + b"1.01\x00" +
            struct.pack(">HIHI", 0, image_size, 0x8000, 0x800) + b"\x51" + struct.pack(">H", 60) + bytes(7))


def seal(information, store_start, fmt=1):
    store = store_start + bytes(SEAL_OFFSET - len(store_start))
    digest = hashlib.sha256(store + information + MARKER).digest()
    return b"discprog package seal" + bytes([fmt]) + bytes(10) + digest


def record(key, data):
    header = bytearray(48)
    header[0:14] = MARKER
    for i, k in enumerate(key):
        header[0x0E + 2 * i] = k
        header[0x0F + 2 * i] = k ^ 0xFF
    struct.pack_into(">IHIH", header, 0x14, len(data), 0x1234, len(data), 0x1234)
    header[0x20] = 0xA3
    for i, c in enumerate(b"1.02"):
        header[0x21 + i] = c ^ 0xFF
    return bytes(header) + data


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    image = bytes((i * 37 + 11) & 0xFF for i in range(0x1000))
    raw = info(len(image))
    (out / "seed-seal-raw").write_bytes(raw + image + seal(raw, image))
    changed = bytearray(image)
    changed[0x123] ^= 0x01
    (out / "seed-seal-raw-changed").write_bytes(raw + bytes(changed) + seal(raw, image))
    (out / "seed-seal-format-2").write_bytes(raw + image + seal(raw, image, fmt=2))
    records = record((0x5A, 0x3C, 0x96), image[:0x200])
    packed = info(len(records))
    (out / "seed-seal-records").write_bytes(packed + records + seal(packed, records))


if __name__ == "__main__":
    main()
