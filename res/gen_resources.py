#!/usr/bin/env python3
"""Generates Corvane's icon (corvane.ico) and notification chime (notification.wav).

Standard library only; the output is the same bytes on every run, so the generated files
are committed and a test regenerates them to prove they are current.
"""
import argparse
import math
import pathlib
import struct

ICON_SIZES = (32, 24, 16)

SAMPLE_RATE = 44100
SAMPLE_COUNT = 44409  # 88,818 data bytes of 16-bit mono

# Icon colours (R, G, B): a dark slate tile carrying three light bars of staggered
# length, the picture of tasks running side by side.
TILE_TOP = (0x33, 0x4A, 0x6E)
TILE_BOTTOM = (0x1C, 0x28, 0x3E)
BAR_COLOURS = ((0xF2, 0xF5, 0xFA), (0x8F, 0xD3, 0xF0), (0xF2, 0xF5, 0xFA))

# Bars in unit coordinates: (left, right, centre y); all share one thickness.
BARS = ((0.20, 0.80, 0.29), (0.20, 0.62, 0.50), (0.20, 0.72, 0.71))
BAR_THICKNESS = 0.13
TILE_MARGIN = 0.03
TILE_RADIUS = 0.20

SUPERSAMPLING = 8  # sub-samples per axis and pixel, for anti-aliased edges


def inside_rounded_square(x, y):
    lo, hi = TILE_MARGIN, 1.0 - TILE_MARGIN
    if x < lo or x > hi or y < lo or y > hi:
        return False
    cx = min(max(x, lo + TILE_RADIUS), hi - TILE_RADIUS)
    cy = min(max(y, lo + TILE_RADIUS), hi - TILE_RADIUS)
    return (x - cx) ** 2 + (y - cy) ** 2 <= TILE_RADIUS ** 2


def bar_at(x, y):
    """Index of the bar (a capsule: rounded ends) that covers the point, or None."""
    r = BAR_THICKNESS / 2
    for index, (left, right, cy) in enumerate(BARS):
        cx = min(max(x, left + r), right - r)
        if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
            return index
    return None


def render_icon(size):
    """Rows of (B, G, R, A) from the top, premultiplication not applied (as Windows expects)."""
    rows = []
    n = SUPERSAMPLING
    for py in range(size):
        row = []
        for px in range(size):
            covered = 0
            acc = [0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    y = (py + (sy + 0.5) / n) / size
                    if not inside_rounded_square(x, y):
                        continue
                    covered += 1
                    bar = bar_at(x, y)
                    if bar is None:
                        colour = tuple(round(t + (b - t) * y) for t, b in zip(TILE_TOP, TILE_BOTTOM))
                    else:
                        colour = BAR_COLOURS[bar]
                    for i in range(3):
                        acc[i] += colour[i]
            if covered == 0:
                row.append((0, 0, 0, 0))
                continue
            r, g, b = (round(c / covered) for c in acc)
            alpha = round(255 * covered / (n * n))
            row.append((b, g, r, alpha))
        rows.append(row)
    return rows


def icon_image(size):
    """One .ico image: BITMAPINFOHEADER, 32-bpp colour rows, 1-bpp AND mask, both bottom-up."""
    rows = render_icon(size)
    colour = b"".join(bytes(channel for pixel in row for channel in pixel) for row in reversed(rows))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, pixel in enumerate(row):
            if pixel[3] == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    header = struct.pack(
        "<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0
    )
    return header + colour + bytes(mask)


def make_ico():
    images = [icon_image(size) for size in ICON_SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(ICON_SIZES, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


# The chime: two bell strikes a major third apart (E6, then C6), each a few decaying partials
# with the inharmonic overtones of a small bell. (frequency ratio, amplitude, decay time in s)
BELL_PARTIALS = ((1.0, 1.0, 0.45), (2.0, 0.35, 0.25), (2.76, 0.18, 0.12), (5.40, 0.06, 0.05))
STRIKES = ((0.000, 1318.51, 1.0), (0.160, 1046.50, 0.9))  # (start s, fundamental Hz, level)
ATTACK = 0.004  # s, a raised-cosine onset so a strike does not click
FADE_OUT = 0.25  # s, the end fades to exact silence
PEAK = 0.55  # of full scale: clearly audible, far from clipping


def chime_samples():
    raw = []
    for i in range(SAMPLE_COUNT):
        t = i / SAMPLE_RATE
        value = 0.0
        for start, fundamental, level in STRIKES:
            local = t - start
            if local < 0:
                continue
            onset = 0.5 - 0.5 * math.cos(math.pi * local / ATTACK) if local < ATTACK else 1.0
            for ratio, amplitude, decay in BELL_PARTIALS:
                value += (
                    level * onset * amplitude * math.exp(-local / decay)
                    * math.sin(2 * math.pi * fundamental * ratio * local)
                )
        remaining = (SAMPLE_COUNT - 1 - i) / SAMPLE_RATE
        if remaining < FADE_OUT:
            value *= 0.5 - 0.5 * math.cos(math.pi * remaining / FADE_OUT)
        raw.append(value)
    scale = PEAK * 32767 / max(abs(v) for v in raw)
    return [round(v * scale) for v in raw]


def make_wav():
    samples = chime_samples()
    data = struct.pack("<%dh" % len(samples), *samples)
    fmt = struct.pack("<HHIIHH", 1, 1, SAMPLE_RATE, SAMPLE_RATE * 2, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=pathlib.Path, default=pathlib.Path(__file__).resolve().parent,
                        help="directory to write into (default: beside this script)")
    out = parser.parse_args().out
    out.mkdir(parents=True, exist_ok=True)
    (out / "corvane.ico").write_bytes(make_ico())
    (out / "notification.wav").write_bytes(make_wav())


if __name__ == "__main__":
    main()
