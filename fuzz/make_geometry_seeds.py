#!/usr/bin/env python3
"""Writes starting inputs for geometry_fuzz: the shipped geometry and a few known edges for the
first model of every family, as raw and (where the family takes one) record packages.
Usage: make_geometry_seeds.py OUTPUT_DIR
"""
import pathlib
import struct
import sys

RECORD_FAMILIES = {0, 2, 3, 4}
GEOMETRIES = {
    "shipped": (0x0000, 0x00100000, 0x8000, 0x000F8000),
    "store-end": (0x0000, 0x00300000, 0x8000, 0x002FF000),
    "past-store": (0x1000, 0x00300000, 0x8000, 0x00300000),  # 96 blocks end past the store
    "odd-chunk": (0x0003, 0x00012345, 0x0FFF, 0x00001001),
}


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for family in range(7):
        for records in ([0, 1] if family in RECORD_FAMILIES else [0]):
            for name, (base, size, chunk, udata) in GEOMETRIES.items():
                options = records | 0x02
                data = bytes([family, 0, options, 0x05]) + struct.pack("<HIHI", base, size, chunk, udata)
                (out / f"seed-{family}{'r' if records else ''}-{name}").write_bytes(data)


if __name__ == "__main__":
    main()
