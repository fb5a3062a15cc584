#!/usr/bin/env python3
"""Draws Meterly's own marks as PNG files (standard library only).

Each mark is a set of shapes tested per point and anti-aliased by 8x8 supersampling:
  core/assets/marks/<service>.png   64 x 64, white on transparency, one simple mark per service
  core/assets/marks/mark.png        64 x 64, the application's mark (orange, three bars cut out)
  core/assets/tray/tray-<N>.png     N x N for N in 16, 20, 22, 24, 32, 40, 48, 64: the mark without bars (the
                                    tray icon draws the bars itself, as holes or in the alert colour)

These are the only drawings of the marks: the renderer embeds them (the tray icon, the widget's centre mark
and badge), and the popover page bundles the same files (its service marks are masks of marks/<service>.png,
its header mark is tray/tray-64.png with the three bars cut out), so the page, the tray and the widget always
show one set of marks.

Run from the repository root: python3 scripts/draw-marks.py
"""
import math
import os
import struct
import zlib

ORANGE = (0xF5, 0x9C, 0x30)
WHITE = (0xFF, 0xFF, 0xFF)
SS = 8


def write_png(path, size, rgba_rows):
    raw = b"".join(b"\x00" + bytes(row) for row in rgba_rows)

    def chunk(tag, data):
        c = struct.pack(">I", len(data)) + tag + data
        return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def render(size, inside, colour):
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            hits = 0
            for sy in range(SS):
                for sx in range(SS):
                    if inside(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS):
                        hits += 1
            a = round(255 * hits / (SS * SS))
            row.extend(colour + (a,) if a else (0, 0, 0, 0))
        rows.append(row)
    return rows


def seg_dist(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def capsule(ax, ay, bx, by, r):
    return lambda x, y: seg_dist(x, y, ax, ay, bx, by) <= r


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(a, b):
    return lambda x, y: a(x, y) and not b(x, y)


def rays(n, length, width):
    out = []
    for i in range(n):
        ang = math.pi * i / n
        dx, dy = math.cos(ang) * length / 2, math.sin(ang) * length / 2
        out.append(capsule(32 - dx, 32 - dy, 32 + dx, 32 + dy, width / 2))
    return union(*out)


def sparkle(x, y):
    u, v = abs(x - 32) / 28, abs(y - 32) / 28
    return math.sqrt(u) + math.sqrt(v) <= 1


def knot():
    petals = [circle(32 + 15 * math.cos(a), 32 + 15 * math.sin(a), 9.5)
              for a in (math.pi / 6 + k * math.pi / 3 for k in range(6))]
    return minus(union(*petals), circle(32, 32, 6.5))


def slashed_ring():
    ring = minus(circle(32, 32, 25), circle(32, 32, 18.5))
    return union(ring, capsule(12, 54, 54, 8, 3.4))


def letter_k():
    return union(capsule(20, 11, 20, 53, 4.5), capsule(22, 34, 46, 11, 4.5), capsule(29, 28, 47, 53, 4.5))


# The application's mark on its 195 x 269 design grid: a tall stem joined to a round lower bowl, with three
# level bars standing on y = 222 cut out of the bowl.
BARS = [(34, 55, 44), (67, 87, 70), (100, 121, 98)]
TRAY_SIDES = (16, 20, 22, 24, 32, 40, 48, 64)


def app_mark(size, with_bars):
    k = size / 269
    off = (size - round(195 * k)) // 2

    def inside(x, y):
        gx, gy = (x - off) / k, y / k
        stem = 0 <= gx <= 62 and 0 <= gy <= 172 and (gx - 31) ** 2 + (gy - 31) ** 2 <= 31 ** 2 or (
            0 <= gx <= 62 and 31 <= gy <= 172)
        bowl = (gx - 97.5) ** 2 + (gy - 171.5) ** 2 <= 97.5 ** 2
        if not (stem or bowl):
            return False
        if with_bars:
            for left, right, height in BARS:
                if left <= gx <= right and 222 - height <= gy <= 222:
                    return False
        return True

    return inside


def main():
    out = os.path.join("core", "assets", "marks")
    os.makedirs(out, exist_ok=True)
    services = {
        "claude": rays(4, 54, 8),
        "codex": knot(),
        "antigravity": sparkle,
        "grok": slashed_ring(),
        "kimi": letter_k(),
    }
    for name, shape in services.items():
        write_png(os.path.join(out, name + ".png"), 64, render(64, shape, WHITE))
    write_png(os.path.join(out, "mark.png"), 64, render(64, app_mark(64, True), ORANGE))
    tray = os.path.join("core", "assets", "tray")
    os.makedirs(tray, exist_ok=True)
    for side in TRAY_SIDES:
        write_png(os.path.join(tray, "tray-%d.png" % side), side, render(side, app_mark(side, False), ORANGE))


if __name__ == "__main__":
    main()
