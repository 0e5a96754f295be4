#!/usr/bin/env python3
"""Writes the expected images of the StretchRect tests, computed here independently of
the device: the 16 x 16 source pattern the test locks into a render target, copied with
nearest-pixel selection and with bilinear filtering (texel centres at i + 0.5, edges
clamped), as a GL framebuffer blit samples them."""
import math
import struct
import zlib


def pattern(x, y):
    return ((x * 37 + y * 11) & 255, (x * 5 + y * 53) & 255, (x * y * 7 + 13) & 255, 255)


def write_png(path, width, height, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) +
                chunk(b"IEND", b""))


SOURCE = 16


def point(x, y):
    # Source rectangle (4, 4)-(12, 12) onto 32 x 32: each source pixel becomes 4 x 4.
    return pattern(4 + (x * 8) // 32, 4 + (y * 8) // 32)


def linear(width, height):
    def sample(x, y):
        u = (x + 0.5) * SOURCE / width - 0.5
        v = (y + 0.5) * SOURCE / height - 0.5
        i, j = math.floor(u), math.floor(v)
        fu, fv = u - i, v - j
        clamp = lambda n: min(max(n, 0), SOURCE - 1)
        out = []
        for c in range(4):
            top = pattern(clamp(i), clamp(j))[c] * (1 - fu) + pattern(clamp(i + 1), clamp(j))[c] * fu
            bottom = pattern(clamp(i), clamp(j + 1))[c] * (1 - fu) + pattern(clamp(i + 1), clamp(j + 1))[c] * fu
            out.append(int(math.floor(top * (1 - fv) + bottom * fv + 0.5)))
        return tuple(out)
    return sample


write_png("stretch_point.png", 32, 32, point)
write_png("stretch_linear.png", 40, 24, linear(40, 24))
