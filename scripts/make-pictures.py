#!/usr/bin/env python3
"""Regenerates the two 450 x 70 reminder pictures in resources/pictures.

Plain Python (no imaging library): a small rasteriser and a PNG writer. The
generated files are kept in the repository; the build never runs this.
"""
import math
import pathlib
import random
import struct
import zlib

W, H = 450, 70
OUT = pathlib.Path(__file__).resolve().parent.parent / "resources" / "pictures"


def rgb(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


class Canvas:
    def __init__(self, top, bottom):
        a, b = rgb(top), rgb(bottom)
        self.px = [[tuple(round(a[c] + (b[c] - a[c]) * y / (H - 1)) for c in range(3))
                    for _ in range(W)] for y in range(H)]

    def set(self, x, y, colour):
        if 0 <= x < W and 0 <= y < H:
            self.px[y][x] = colour

    def polygon(self, points, colour):
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        for y in range(max(0, int(min(ys))), min(H, int(math.ceil(max(ys))) + 1)):
            for x in range(max(0, int(min(xs))), min(W, int(math.ceil(max(xs))) + 1)):
                if inside(points, x + 0.5, y + 0.5):
                    self.set(x, y, colour)

    def circle(self, cx, cy, r, colour):
        for y in range(cy - r, cy + r + 1):
            for x in range(cx - r, cx + r + 1):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    self.set(x, y, colour)

    def save(self, path):
        raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in self.px)
        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
        path.write_bytes(png)


def inside(points, x, y):
    result = False
    j = len(points) - 1
    for i in range(len(points)):
        (xi, yi), (xj, yj) = points[i], points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            result = not result
        j = i
    return result


def rotated_rect(cx, cy, w, h, degrees):
    a = math.radians(degrees)
    corners = [(-w / 2, -h / 2), (w / 2, -h / 2), (w / 2, h / 2), (-w / 2, h / 2)]
    return [(cx + x * math.cos(a) - y * math.sin(a), cy + x * math.sin(a) + y * math.cos(a))
            for x, y in corners]


def birthday():
    c = Canvas("#fff7d6", "#ffe3ef")
    colours = [rgb(t) for t in ("#e4572e", "#f3a712", "#29bf12", "#2e86de", "#a05195")]
    for i in range(19):
        x = i * 25
        c.polygon([(x, 0), (x + 24, 0), (x + 12, 12)], colours[i % 5])
    rnd = random.Random(7)
    for i in range(80):
        x, y, colour = rnd.randrange(W), 16 + rnd.randrange(52), rnd.choice(colours)
        if i % 2:
            c.circle(x, y, 2, colour)
        else:
            c.polygon(rotated_rect(x, y, 6, 2, rnd.randrange(180)), colour)
    c.save(OUT / "cumple.png")


def event():
    c = Canvas("#f4e9d4", "#e8d8bb")
    notes = [rgb(t) for t in ("#fff59d", "#ffcc80", "#b3e5fc", "#c8e6c9", "#f8bbd0", "#fff59d")]
    edge, pin = rgb("#c9b48a"), rgb("#d32f2f")
    for i in range(6):
        cx, angle = 38 + i * 74, (i % 3) * 3 - 3
        c.polygon(rotated_rect(cx + 1, 37, 58, 54, angle), edge)
        c.polygon(rotated_rect(cx, 36, 56, 52, angle), notes[i])
        c.circle(cx, 14, 3, pin)
    c.save(OUT / "recordatorio.png")


OUT.mkdir(parents=True, exist_ok=True)
birthday()
event()
