#!/usr/bin/env python3
"""Draws the program's 256 x 256 icon (packaging/glimmerkin-256.png): a house front lit by a projector's beam
at night. Python's standard library only; the same bytes every run.

    python3 tools/make-icon.py [output.png]
"""
import math
import struct
import sys
import zlib

SIZE = 256
SS = 4  # samples per pixel along each axis


def inside_poly(x, y, pts):
    hit = False
    j = len(pts) - 1
    for i in range(len(pts)):
        xi, yi = pts[i]
        xj, yj = pts[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


def rounded_square(x, y, r=0.18):
    # The tile: corners rounded, in unit coordinates.
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


HOUSE = [(0.30, 0.86), (0.30, 0.52), (0.56, 0.30), (0.82, 0.52), (0.82, 0.86)]
ROOF = [(0.25, 0.55), (0.56, 0.26), (0.87, 0.55), (0.87, 0.60), (0.56, 0.33), (0.25, 0.60)]
DOOR = [(0.51, 0.86), (0.51, 0.68), (0.61, 0.68), (0.61, 0.86)]
WINDOWS = [[(0.37, 0.58), (0.46, 0.58), (0.46, 0.67), (0.37, 0.67)],
           [(0.66, 0.58), (0.75, 0.58), (0.75, 0.67), (0.66, 0.67)]]
BEAM = [(0.12, 0.80), (0.30, 0.30), (0.92, 0.40), (0.92, 0.95), (0.12, 0.84)]
PROJECTOR = [(0.06, 0.78), (0.17, 0.78), (0.17, 0.88), (0.06, 0.88)]


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def sample(x, y):
    """Colour and coverage (0 or 1) of one sample in unit coordinates."""
    if not rounded_square(x, y):
        return (0, 0, 0), 0.0
    # Night sky: deep blue at the top to violet at the bottom, a few stars.
    col = mix((18, 20, 58), (58, 26, 84), y)
    for sx, sy in ((0.22, 0.16), (0.78, 0.12), (0.62, 0.20), (0.40, 0.10), (0.88, 0.26)):
        if (x - sx) ** 2 + (y - sy) ** 2 < 0.00012:
            col = (240, 236, 210)
    # The projector's beam, brighter near the lens.
    if inside_poly(x, y, BEAM):
        d = math.hypot(x - 0.14, y - 0.82)
        col = mix(col, (255, 196, 92), max(0.0, 0.38 - 0.22 * d))
    # The house, lit: warm orange with a purple edge towards the right.
    if inside_poly(x, y, HOUSE):
        col = mix((255, 140, 40), (178, 62, 150), max(0.0, min(1.0, (x - 0.30) / 0.6)))
        for w in WINDOWS:
            if inside_poly(x, y, w):
                col = (255, 236, 140)
        if inside_poly(x, y, DOOR):
            col = (60, 24, 60)
    if inside_poly(x, y, ROOF):
        col = (44, 18, 52)
    # Ground and the projector itself.
    if y > 0.86 and y < 0.90 and 0.10 < x < 0.92:
        col = (30, 14, 40)
    if inside_poly(x, y, PROJECTOR):
        col = (226, 226, 236)
    if (x - 0.165) ** 2 + (y - 0.83) ** 2 < 0.0009:
        col = (255, 220, 120)
    return col, 1.0


def render():
    rows = []
    step = 1.0 / (SIZE * SS)
    for py in range(SIZE):
        row = bytearray([0])  # filter type 0
        for px in range(SIZE):
            r = g = b = a = 0.0
            for sy in range(SS):
                for sx in range(SS):
                    x = (px * SS + sx + 0.5) * step
                    y = (py * SS + sy + 0.5) * step
                    (cr, cg, cb), cov = sample(x, y)
                    r += cr * cov
                    g += cg * cov
                    b += cb * cov
                    a += cov
            n = SS * SS
            if a > 0:
                row += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
            else:
                row += bytes((0, 0, 0, 0))
        rows.append(bytes(row))
    return b"".join(rows)


def png(raw):
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "packaging/glimmerkin-256.png"
    with open(out, "wb") as f:
        f.write(png(render()))
    print(out)
