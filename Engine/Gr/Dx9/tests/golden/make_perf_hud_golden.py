#!/usr/bin/env python3
"""Writes perf_hud_two_series.png, the expected frame of the performance overlay test: a
256 x 128 back buffer cleared to black, a graph of two series over the range 0 ... 76 with
two toggles (the first set), drawn without labels. Worked out here from the overlay's
layout rules, not from the back end:

- chart: x 4 ... width - 188, y (h - 60 % h) / 2 ... + 60 % h  -> 4 ... 68, 26 ... 102;
- nine grid lines at tenths of the height from x = left + 1 to right (y 33.6, 41.2, ...:
  the row whose centre is nearest, none of them half-way);
- points 2 pixels apart from x = 4, (width - 192) / 2 = 64 of them;
- a value v draws at y = top + (bottom - top) (1 - v / 76) = 102 - v;
- legend box x width - 124 ... width - 4, from the chart top down 16 per series; toggle box
  20 below it, 20 per toggle; a 16 x 16 check box at (left + 2, top + 2 + 20 i) with a
  check mark (x + 3, y + 7) - (x + 7, y + 11) - (x + 13, y + 5) when set.

Lines follow the diamond-exit rule with pixel centres on whole coordinates: a segment
from one pixel centre to another lights every pixel it passes through except its end.
Every line here is horizontal, vertical or at 45 degrees, so no pixel is in doubt. The
sizes are powers of two, so the device maps every pixel centre exactly."""
import struct
import zlib

WIDTH, HEIGHT = 256, 128
BLACK = (0, 0, 0, 255)
WHITE = (255, 255, 255, 255)
GREY = (0x7F, 0x7F, 0x7F, 255)
SERIES = [(0xFF, 0x40, 0x40, 255), (0x40, 0xFF, 0x40, 255)]

image = [[BLACK] * WIDTH for _ in range(HEIGHT)]


def line(x0, y0, x1, y1, colour):
    dx, dy = x1 - x0, y1 - y0
    steps = max(abs(dx), abs(dy))
    assert dx == 0 or dy == 0 or abs(dx) == abs(dy)
    for k in range(steps):  # the end pixel stays unlit
        image[y0 + k * dy // steps][x0 + k * dx // steps] = colour


def rect(x0, y0, x1, y1, colour):
    line(x0, y0, x1, y0, colour)
    line(x1, y0, x1, y1, colour)
    line(x1, y1, x0, y1, colour)
    line(x0, y1, x0, y0, colour)


h60 = HEIGHT * 60 // 100
left, right = 4, WIDTH - 188
top = (HEIGHT - h60) // 2
bottom = top + h60
assert (left, right, top, bottom) == (4, 68, 26, 102)

# The line list: outline, grid, legend, toggle box, check boxes and marks.
rect(left, top, right, bottom, WHITE)
for i in range(1, 10):
    y = round(top + i * (bottom - top) / 10)
    line(left + 1, y, right, y, GREY)
box_left, box_right = WIDTH - 124, WIDTH - 4
legend_bottom = top + 16 * 2
rect(box_left, top, box_right, legend_bottom, WHITE)
toggle_top = legend_bottom + 20
rect(box_left, toggle_top, box_right, toggle_top + 20 * 2, WHITE)
for i, checked in enumerate([True, False]):
    x, y = box_left + 2, toggle_top + 2 + 20 * i
    rect(x, y, x + 16, y + 16, WHITE)
    if checked:
        line(x + 3, y + 7, x + 7, y + 11, WHITE)
        line(x + 7, y + 11, x + 13, y + 5, WHITE)

# The series as line strips, in series order: a level 38 and a zigzag of 20 and 22.
points = (WIDTH - 192) // 2
for s, value in enumerate([lambda i: 38, lambda i: 20 if i % 2 == 0 else 22]):
    ys = [bottom - value(i) for i in range(points)]
    for i in range(points - 1):
        line(4 + 2 * i, ys[i], 4 + 2 * i + 2, ys[i + 1], SERIES[s])


def write_png(path):
    rows = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in image)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) +
                chunk(b"IEND", b""))


write_png(__file__.rsplit("/", 1)[0] + "/perf_hud_two_series.png")
