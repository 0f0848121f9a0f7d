#!/usr/bin/env python3
"""Draws the studio's sample photo, a desert at dusk, and encodes it as resources/desert.webp.

Only the standard library draws; `cwebp` (Debian package webp) encodes. The scene is procedural
and deterministic: a graded sky with a low sun, three ranges of dunes with lit and shaded flanks,
and fine sand grain.
"""
import math
import os
import random
import subprocess
import sys
import tempfile

W, H = 1200, 800
HORIZON = 0.56


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def smooth(t):
    t = max(0.0, min(1.0, t))
    return t * t * (3 - 2 * t)


SKY = [(0.0, (38, 52, 96)), (0.45, (92, 96, 150)), (0.75, (226, 140, 118)), (1.0, (255, 196, 132))]
SUN_X, SUN_Y, SUN_R = 0.68 * W, 0.47 * H, 34


def sky(x, y):
    t = y / (HORIZON * H)
    for (t0, c0), (t1, c1) in zip(SKY, SKY[1:]):
        if t <= t1:
            c = mix(c0, c1, (t - t0) / (t1 - t0))
            break
    else:
        c = SKY[-1][1]
    d = math.hypot(x - SUN_X, y - SUN_Y)
    glow = math.exp(-d / 210.0) * 0.55
    c = mix(c, (255, 226, 170), glow)
    if d < SUN_R:
        c = mix(c, (255, 244, 214), smooth((SUN_R - d) / 3.0))
    return c


def ridge(x, base, amps):
    return base + sum(a * math.sin(x * f + p) for a, f, p in amps)


# Dune ranges from far to near: ridge line, lit colour, shaded colour.
DUNES = [
    (lambda x: ridge(x, 0.55 * H, [(14, 0.006, 0.5), (7, 0.017, 2.0)]), (196, 124, 104), (130, 82, 86)),
    (lambda x: ridge(x, 0.63 * H, [(30, 0.0045, 1.7), (10, 0.013, 0.3)]), (226, 146, 96), (148, 86, 74)),
    (lambda x: ridge(x, 0.76 * H, [(46, 0.0032, 4.1), (14, 0.009, 1.1)]), (240, 170, 108), (160, 94, 70)),
]


def dune_colour(index, x, y, top):
    _, lit, shade = DUNES[index]
    # The slope of the ridge decides which flank faces the low sun on the right.
    slope = DUNES[index][0](x + 1) - DUNES[index][0](x - 1)
    facing = smooth(0.5 - slope * 0.6)
    c = mix(shade, lit, facing)
    depth = (y - top) / (H - top + 1)
    c = mix(c, (c[0] * 0.78, c[1] * 0.72, c[2] * 0.74), depth * 1.4)
    ripple = math.sin((x * 0.09 + y * 0.55) + math.sin(x * 0.013) * 3.0)
    c = tuple(v * (1 + 0.025 * ripple * (index + 1) / 3) for v in c)
    haze = (0.45, 0.25, 0.0)[index]
    return mix(c, (214, 150, 140), haze)


def main(out):
    rng = random.Random(7)
    rows = bytearray()
    ridges = [[d[0](x) for x in range(W)] for d in DUNES]
    for y in range(H):
        for x in range(W):
            c = sky(x, y)
            for i in range(len(DUNES)):
                top = ridges[i][x]
                if y >= top:
                    c = dune_colour(i, x, y, top)
                    edge = y - top
                    if edge < 1.5:  # soft crest line
                        c = mix(c, (255, 214, 160), 0.35 * (1.5 - edge) / 1.5)
            grain = (rng.random() - 0.5) * 6
            rows += bytes(max(0, min(255, int(v + grain + 0.5))) for v in c)
    with tempfile.TemporaryDirectory() as tmp:
        ppm = os.path.join(tmp, "desert.ppm")
        with open(ppm, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (W, H))
            f.write(rows)
        subprocess.run(["cwebp", "-quiet", "-q", "82", "-m", "6", ppm, "-o", out], check=True)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "desert.webp"))
