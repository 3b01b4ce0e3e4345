#!/usr/bin/env python3
"""Draws the program icon and writes it as a 16-colour .ico (32x32 and 16x16).

Two crossed tools: a screwdriver with a red handle at the lower right and a
wrench with a blue handle at the lower left whose grey head sits at the upper
right. Both shafts are grey. Shapes are capsules and discs in a 0..1 square,
rasterised per pixel at each size, so both images come from one drawing.

The build uses the committed vardek.ico; run this only to change the picture:
    python3 app/icon/make_icon.py app/icon/vardek.ico
"""

import math
import struct
import sys

# The standard 16-colour palette, in the order 4-bit bitmaps use it.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, MAROON, NAVY, SILVER, GREY, RED, BLUE, WHITE = 0, 1, 4, 7, 8, 9, 12, 15
TRANSPARENT = None


def seg_dist(px, py, ax, ay, bx, by):
    """Distance from point p to the segment a-b."""
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


class Capsule:
    """A thick line with round ends; `shade` colours the lower-right edge."""

    def __init__(self, a, b, radius, fill, shade):
        self.a, self.b, self.r, self.fill, self.shade = a, b, radius, fill, shade

    def colour(self, x, y, px):
        d = seg_dist(x, y, *self.a, *self.b)
        if d > self.r + px:
            return None
        if d > self.r:
            return BLACK
        # Side of the axis: which half of the capsule the pixel is on.
        (ax, ay), (bx, by) = self.a, self.b
        side = (bx - ax) * (y - ay) - (by - ay) * (x - ax)
        if d > self.r - 1.2 * px and side > 0:
            return self.shade
        return self.fill


class WrenchHead:
    """An open-end wrench head: a disc with a square jaw cut toward the corner."""

    def __init__(self, centre, radius, toward):
        self.c, self.r = centre, radius
        n = math.hypot(*toward)
        self.u = (toward[0] / n, toward[1] / n)

    def colour(self, x, y, px):
        cx, cy = self.c
        rx, ry = x - cx, y - cy
        along = rx * self.u[0] + ry * self.u[1]
        across = -rx * self.u[1] + ry * self.u[0]
        jaw = 0.42 * self.r
        in_jaw = along > -0.15 * self.r and abs(across) < jaw
        near_jaw = along > -0.15 * self.r - px and abs(across) < jaw + px
        d = math.hypot(rx, ry)
        if d > self.r + px:
            return None
        if in_jaw:
            return TRANSPARENT_MARK
        if d > self.r or near_jaw:
            return BLACK
        if d > self.r - 1.2 * px and (rx + ry) > 0:
            return GREY
        return SILVER


TRANSPARENT_MARK = "cut"


def shapes():
    # Drawn in order; later shapes cover earlier ones.
    return [
        # Screwdriver: red handle lower right, grey shaft to a flat tip upper left.
        Capsule((0.30, 0.30), (0.66, 0.66), 0.045, SILVER, GREY),
        Capsule((0.20, 0.20), (0.30, 0.30), 0.030, SILVER, GREY),
        Capsule((0.68, 0.68), (0.90, 0.90), 0.095, RED, MAROON),
        # Wrench: blue handle lower left, grey shaft, grey head upper right.
        Capsule((0.34, 0.66), (0.70, 0.30), 0.050, SILVER, GREY),
        WrenchHead((0.76, 0.24), 0.17, (1.0, -1.0)),
        Capsule((0.10, 0.90), (0.34, 0.66), 0.095, BLUE, NAVY),
    ]


def render(size):
    """Rows top to bottom of palette indices, None for transparent."""
    # A full-pixel outline swamps the small image; it gets a thinner one.
    step = 1.0 / size
    px = step if size >= 32 else step / 2
    rows = []
    drawing = shapes()
    for j in range(size):
        row = []
        for i in range(size):
            x, y = (i + 0.5) * step, (j + 0.5) * step
            colour = TRANSPARENT
            for shape in drawing:
                c = shape.colour(x, y, px)
                if c is TRANSPARENT_MARK:
                    colour = TRANSPARENT
                elif c is not None:
                    colour = c
            row.append(colour)
        rows.append(row)
    return rows


def dib(rows):
    """BITMAPINFOHEADER, palette, 4-bit colour bits and the AND mask."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    xor = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # bottom-up
        line = bytearray()
        for i in range(0, size, 2):
            hi = row[i] if row[i] is not None else 0
            lo = row[i + 1] if row[i + 1] is not None else 0
            line.append((hi << 4) | lo)
        line += b"\0" * (-len(line) % 4)
        xor += line
        bits = bytearray()
        for i in range(0, size, 8):
            byte = 0
            for k in range(8):
                if row[i + k] is None:
                    byte |= 0x80 >> k
            bits.append(byte)
        bits += b"\0" * (-len(bits) % 4)
        mask += bits
    return header + palette + bytes(xor) + bytes(mask)


def ico(sizes):
    images = [dib(render(s)) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, img in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 16, 0, 1, 4, len(img), offset)
        offset += len(img)
    return out + b"".join(images)


if __name__ == "__main__":
    path = sys.argv[1] if len(sys.argv) > 1 else "vardek.ico"
    with open(path, "wb") as f:
        f.write(ico([32, 16]))
