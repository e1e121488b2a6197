#!/usr/bin/env python3
"""Draws Tarnix's icons: the 19 tray images (36 x 36 RGBA, black glyphs on transparency,
tinted by the shell as template images) and the application icons. Run once; the output is
committed. Standard library only: shapes are sampled 4 x 4 per pixel for smooth edges."""

import math
import struct
import sys
import zlib
from pathlib import Path

SAMPLES = 4


def png(width, height, pixels):
    """pixels: rows of (r, g, b, a) tuples."""
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def render(size, alpha_at, rgb=(0, 0, 0)):
    """alpha_at(x, y) -> 0..1 at a point in a 36-unit square; answers PNG bytes."""
    scale = 36.0 / size
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            total = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) * scale
                    y = (py + (sy + 0.5) / SAMPLES) * scale
                    total += alpha_at(x, y)
            a = round(255 * min(1.0, total / SAMPLES ** 2))
            row.append((*rgb, a) if a else (0, 0, 0, 0))
        rows.append(row)
    return png(size, size, rows)


def segment_distance(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def stroke(points, width):
    def alpha(x, y):
        d = min(segment_distance(x, y, *points[i], *points[i + 1]) for i in range(len(points) - 1))
        return 1.0 if d <= width / 2 else 0.0
    return alpha


def polygon(points):
    def alpha(x, y):
        inside = False
        for i in range(len(points)):
            (ax, ay), (bx, by) = points[i], points[i - 1]
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                inside = not inside
        return 1.0 if inside else 0.0
    return alpha


BOLT = [(21, 3), (8, 20), (16.5, 20), (14, 33), (28, 14), (19.5, 14), (23, 3)]


def disc(radius, opacity=1.0, soft=0.0):
    def alpha(x, y):
        d = math.hypot(x - 18, y - 18)
        if soft and d > radius - soft:
            return opacity * max(0.0, (radius - d) / soft)
        return opacity if d <= radius else 0.0
    return alpha


def with_ring(inner, radius, width, opacity):
    def alpha(x, y):
        d = math.hypot(x - 18, y - 18)
        return max(inner(x, y), opacity if abs(d - radius) <= width / 2 else 0.0)
    return alpha


def spinner(head):
    def alpha(x, y):
        angle = math.atan2(x - 18, 18 - y) % (2 * math.pi)
        spoke = round(angle / (2 * math.pi / 12)) % 12
        centre = spoke * 2 * math.pi / 12
        ax, ay = 18 + 7 * math.sin(centre), 18 - 7 * math.cos(centre)
        bx, by = 18 + 15 * math.sin(centre), 18 - 15 * math.cos(centre)
        if segment_distance(x, y, ax, ay, bx, by) > 1.6:
            return 0.0
        behind = (head - spoke) % 12  # the head is darkest, the spokes behind it fade
        return max(0.2, 1.0 - behind * 0.1)
    return alpha


def tray_images():
    images = {
        "idle": polygon(BOLT),
        "success": stroke([(8, 19), (15, 26), (28, 10)], 4),
        "error": lambda x, y: max(stroke([(10, 10), (26, 26)], 4)(x, y),
                                  stroke([(26, 10), (10, 26)], 4)(x, y)),
        "recording_0": disc(10),
        "recording_1": disc(10, soft=2.5),
        "recording_2": with_ring(disc(9, opacity=0.7, soft=2), 14, 1.6, 0.5),
        "recording_3": disc(9, opacity=0.5, soft=2),
    }
    out = {name: render(36, fn) for name, fn in images.items()}
    out["recording_4"] = out["recording_2"]
    out["recording_5"] = out["recording_1"]
    for k in range(12):
        out[f"processing_{k}"] = render(36, spinner(k))
    return out


def app_icon(size):
    def alpha(x, y):
        # A rounded accent square with the bolt cut out of it.
        r, lo, hi = 7.0, 1.0, 35.0
        cx, cy = min(max(x, lo + r), hi - r), min(max(y, lo + r), hi - r)
        in_square = math.hypot(x - cx, y - cy) <= r
        return 1.0 if in_square and not polygon(BOLT)(x, y) else 0.0
    return render(size, alpha, rgb=(0x4F, 0x6B, 0xED))


def ico(png_bytes, size):
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(png_bytes), 22)
    return header + entry + png_bytes


def icns(entries):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "icons")
    (root / "tray").mkdir(parents=True, exist_ok=True)
    for name, data in tray_images().items():
        (root / "tray" / f"{name}.png").write_bytes(data)
    # The sizes of the desktop's icon theme, the smallest ones for panels and menus.
    for size in (16, 22, 24, 32, 48, 64):
        (root / f"{size}x{size}.png").write_bytes(app_icon(size))
    icon128, icon256 = app_icon(128), app_icon(256)
    (root / "128x128.png").write_bytes(icon128)
    (root / "128x128@2x.png").write_bytes(icon256)
    (root / "icon.ico").write_bytes(ico(icon256, 256))
    (root / "icon.icns").write_bytes(icns([(b"ic07", icon128), (b"ic08", icon256)]))


if __name__ == "__main__":
    main()
