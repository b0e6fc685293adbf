#!/usr/bin/env python3
"""Writes starting inputs for drive_fuzz: honest drive sets that reach the write sequences.

Each seed is a package choice, two or three drive profiles and a command stream in which every
call goes through with the drive's usual answer. The drives: the package's drive (qualified by a
vendor read, or by the identification pairs of its vendor INQUIRY), another maker's drive that
sends 36 INQUIRY bytes and refuses vendor commands, and a drive in boot or safe mode.
Usage: make_drive_seeds.py OUTPUT_DIR
"""
import pathlib
import sys

# The first model of each family, in family order (A to G).
MODELS = ["FPX-529-", "GYB-634-", "LBG-947-", "ZGN-152-", "FKY-485-", "LXG-483-", "JMB-607-"]
RECORD_FAMILIES = {0, 2, 3, 4}  # the families whose packages may be record packages
PAIRS = bytes([0x5A, 0xA5, 0x3C, 0xC3, 0x96, 0x69])  # selection key 5A 3C 96 of the first record


def inquiry(vendor, product, revision, mark_boot=False, mark_safe=False):
    usual = bytearray(128)
    usual[0] = 0x05
    usual[4] = 91
    usual[8:16] = vendor.ljust(8).encode()
    usual[16:32] = product.ljust(16).encode()
    usual[32:36] = revision.encode()
    if mark_boot:
        usual[32:36] = b"BOOT"
    if mark_safe:
        usual[20:24] = b"SAFE"
    return usual


def profile(usual, vendor_part, rejects_vendor, limit):
    assert len(usual) == 128 and len(vendor_part) == 20
    return bytes([1 if rejects_vendor else 0, limit]) + bytes(usual) + bytes(vendor_part)


def package_drive(model, by_pairs):
    usual = inquiry("MAKER", model + " DRIVE", "Z.ZZ")
    vendor_part = bytearray(20)
    vendor_part[0:6] = PAIRS
    vendor_part[12:19] = model[:7].encode()
    return profile(usual, vendor_part, rejects_vendor=by_pairs, limit=255)


def other_drive():
    usual = inquiry("OTHERMKR", "DVD-ROM BRIDGE", "1.00")
    return profile(usual, bytes(20), rejects_vendor=True, limit=36)


def boot_drive(model):
    usual = inquiry("MAKER", model + " DRIVE", "1.00", mark_boot=True, mark_safe=True)
    return profile(usual, bytes(20), rejects_vendor=True, limit=96)


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    stream = bytes([0x01]) * 3000
    for family, model in enumerate(MODELS):
        kinds = [family] + ([family | 0x08] if family in RECORD_FAMILIES else [])
        for choice in kinds:
            sets = {
                "pairs-other": [package_drive(model, True), other_drive()],
                "other-read": [other_drive(), package_drive(model, False)],
                "boot-other-pkg": [boot_drive(model), other_drive(), package_drive(model, True)],
            }
            for name, drives in sets.items():
                data = bytes([choice | 0x80, len(drives) - 2]) + b"".join(drives) + stream
                (out / f"seed-{choice:02x}-{name}").write_bytes(data)


if __name__ == "__main__":
    main()
