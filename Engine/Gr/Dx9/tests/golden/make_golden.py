#!/usr/bin/env python3
"""Writes the expected image of the two-stage modulate material test, computed here
independently of the back end and the device: a 16 x 16 quad whose pixels sit on the
texel centres of two 16 x 16 textures, stage 0 the first texture times the diffuse
colour, stage 1 that times the second texture, all four channels."""
import struct
import zlib

SIZE = 16
DIFFUSE = (0xFF, 0xC0, 0xE0, 0xFF)  # a, r, g, b


def first(x, y):
    return (255, x * 16 + 8, y * 16 + 8, 128)


def second(x, y):
    return (255 - x * 4, 255 - x * 8, 200, y * 16)


def pixel(x, y):
    a, b = first(x, y), second(x, y)
    argb = [round(a[c] * DIFFUSE[c] * b[c] / (255.0 * 255.0)) for c in range(4)]
    return bytes((argb[1], argb[2], argb[3], argb[0]))  # RGBA


def write_png(path):
    rows = b"".join(b"\0" + b"".join(pixel(x, y) for x in range(SIZE)) for y in range(SIZE))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) +
                chunk(b"IEND", b""))


write_png("modulate_two_stages.png")
