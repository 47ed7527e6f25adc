#!/usr/bin/env python3
"""Packs PNG images into one Windows icon file (each image kept as PNG, which Windows reads
from Vista on): make-icon.py OUT.ico IN.png..."""
import struct
import sys

out, images = sys.argv[1], sys.argv[2:]
blobs = [open(p, "rb").read() for p in images]
header = struct.pack("<HHH", 0, 1, len(blobs))
offset = len(header) + 16 * len(blobs)
entries = b""
for blob in blobs:
    if blob[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"make-icon: not a PNG image: {images[blobs.index(blob)]}")
    width, height = struct.unpack(">II", blob[16:24])
    # 256 pixels and more are written as 0.
    entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(blob), offset)
    offset += len(blob)
with open(out, "wb") as f:
    f.write(header + entries + b"".join(blobs))
