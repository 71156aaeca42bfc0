#!/usr/bin/env python3
"""Draws every built-in picture of the launcher with ImageMagick's convert.

Usage: assets/generate.py [NAME...]   (no name: all; names: bg logo icons news ico)

Only the Python standard library and convert are used. Every random choice comes from a
fixed seed and convert runs on one thread, so a second run writes the same bytes.
"""

import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CONVERT = os.environ.get("CONVERT", "convert")
# A free font that Debian ships (fonts-urw-base35); read from the system, never copied here.
TITLE_FONT = "/usr/share/fonts/opentype/urw-base35/P052-Bold.otf"
ENV = dict(os.environ, MAGICK_THREAD_LIMIT="1", MAGICK_OCL_DEVICE="OFF")
# PNG chunks that hold the time of writing would make every run differ.
PNG_OUT = ["-strip", "-define", "png:exclude-chunks=date,time", "-define",
           "png:compression-level=9", "-define", "png:compression-filter=5"]

TMP = None


def im(*args):
    subprocess.run([CONVERT, *[str(a) for a in args]], check=True, env=ENV)


def tmp(name):
    return os.path.join(TMP, name)


def out(name):
    return os.path.join(HERE, name)


def pts(points):
    return " ".join("%.1f,%.1f" % p for p in points)


def ridge(rng, x0, x1, base, rough, steps, shape=None):
    """A mountain ridge by midpoint displacement: (x, y) points from x0 to x1."""
    n = 2 ** steps
    ys = [0.0] * (n + 1)
    ys[0] = rng.uniform(-rough, rough)
    ys[n] = rng.uniform(-rough, rough)
    span, amp = n, rough
    while span > 1:
        half = span // 2
        for i in range(half, n, span):
            ys[i] = (ys[i - half] + ys[i + half]) / 2 + rng.uniform(-amp, amp)
        span, amp = half, amp * 0.55
    result = []
    for i, dy in enumerate(ys):
        x = x0 + (x1 - x0) * i / n
        y = base + dy + (shape(x) if shape else 0)
        result.append((x, y))
    return result


def noise_field(path, w, h, seed, octaves):
    """Smooth value noise: random grey at a few coarse sizes, enlarged and averaged."""
    layers = []
    for i, (cw, weight) in enumerate(octaves):
        ch = max(2, round(cw * h / w))
        layer = tmp("oct_%d.png" % i)
        im("-size", "%dx%d" % (cw, ch), "xc:gray50", "-seed", seed + i, "+noise", "Random",
           "-channel", "G", "-separate", "+channel", "-filter", "Cubic", "-resize",
           "%dx%d!" % (w, h), layer)
        layers.append((layer, weight))
    total = sum(wt for _, wt in layers)
    args = []
    for layer, weight in layers:
        args += ["(", layer, "-evaluate", "multiply", "%.4f" % (weight / total), ")"]
    im(*args, "-background", "black", "-compose", "plus", "-flatten", path)


# ------------------------------------------------------------------------------------------
# Background: a castle on a crag against a low gold moon, mountains in mist, embers rising from
# a glow at the lower left. The window darkens it further and lays its cards on the right.

def background():
    w, h = 1912, 1081
    rng = random.Random(1081)

    im("(", "-size", "%dx%d" % (w, 700), "gradient:#07070f-#2c1712", ")",
       "(", "-size", "%dx%d" % (w, h - 700), "gradient:#2c1712-#120a09", ")",
       "-append", tmp("sky.png"))

    # Stars, only in the upper sky, fewer toward the warm horizon.
    stars = []
    for _ in range(420):
        x, y = rng.uniform(0, w), rng.uniform(0, 520)
        if rng.random() < y / 560:
            continue
        r = rng.choice([0.6, 0.7, 0.8, 0.9, 1.1, 1.4])
        a = rng.uniform(0.25, 0.9)
        stars.append("fill rgba(255,240,215,%.2f) circle %.1f,%.1f %.1f,%.1f" % (a, x, y, x + r, y))
    im("-size", "%dx%d" % (w, h), "xc:none", "-draw", " ".join(stars), tmp("stars.png"))

    # The moon behind the castle, with a wide soft halo.
    mx, my, mr = 1088, 318, 96
    im("-size", "%dx%d" % (w, h), "xc:black",
       "-fill", "#5a3a1c", "-draw", "circle %d,%d %d,%d" % (mx, my, mx + mr * 4, my),
       "-blur", "0x120",
       "(", "-size", "%dx%d" % (w, h), "xc:black", "-fill", "#b48a4a",
       "-draw", "circle %d,%d %d,%d" % (mx, my, mx + mr * 1.7, my), "-blur", "0x40", ")",
       "-compose", "screen", "-composite", tmp("halo.png"))
    noise_field(tmp("moonnoise.png"), 2 * mr + 8, 2 * mr + 8, 30, [(6, 1.0), (14, 0.6), (40, 0.3)])
    im("-size", "%dx%d" % (2 * mr + 8, 2 * mr + 8), "radial-gradient:#fff4d6-#e9c27e",
       "(", tmp("moonnoise.png"), "-level", "30%,70%", "+level", "78%,100%", ")",
       "-compose", "multiply", "-composite",
       "(", "-size", "%dx%d" % (2 * mr + 8, 2 * mr + 8), "xc:black", "-fill", "white",
       "-draw", "circle %d,%d %d,%d" % (mr + 4, mr + 4, 2 * mr + 4, mr + 4), "-blur", "0x1", ")",
       "-alpha", "off", "-compose", "copyopacity", "-composite", tmp("moon.png"))

    # Clouds: thresholded noise, dark violet, lit warm from below near the moon and the glow.
    noise_field(tmp("cloudnoise.png"), w, h, 40, [(8, 1.0), (24, 0.6), (70, 0.35), (200, 0.2)])
    im("-size", "%dx%d" % (w, h), "gradient:white-black", "-level", "0%,62%",
       "-sigmoidal-contrast", "3x50%", tmp("cloudfade.png"))
    im(tmp("cloudnoise.png"), "-level", "50%,68%", tmp("cloudfade.png"),
       "-compose", "multiply", "-composite", "-evaluate", "multiply", "0.75", tmp("cloudmask.png"))
    im("-size", "%dx%d" % (w, h), "gradient:#1c1522-#4a2a1c", tmp("cloudmask.png"),
       "-alpha", "off", "-compose", "copyopacity", "-composite", tmp("clouds.png"))

    # Mountains, far to near; each gets lighter mist at its foot.
    def mountain(name, pts_, top_colour, bottom_colour, y_top):
        poly = pts_ + [(w + 10, h + 10), (-10, h + 10)]
        im("-size", "%dx%d" % (w, h), "xc:black", "-fill", "white",
           "-draw", "polygon " + pts(poly), tmp(name + "_mask.png"))
        im("(", "-size", "%dx%d" % (w, h - y_top), "gradient:%s-%s" % (top_colour, bottom_colour),
           "-background", top_colour, "-gravity", "south", "-extent", "%dx%d" % (w, h), ")",
           tmp(name + "_mask.png"), "-alpha", "off", "-compose", "copyopacity", "-composite",
           tmp(name + ".png"))

    far = ridge(rng, -10, w + 10, 600, 120, 8,
                lambda x: -90 * math.exp(-((x - 1500) / 260) ** 2) - 60 * math.exp(-((x - 420) / 300) ** 2))
    mountain("far", far, "#2a1c26", "#3a2420", 480)

    # The crag: steep sides and a flat, broken top that the castle stands on.
    plateau = 575

    def mid_shape(x):
        crag = -250 * math.exp(-(abs(x - 1088) / 205) ** 4)
        return crag - 50 * math.exp(-((x - 1640) / 200) ** 2) + 30 * math.exp(-((x - 600) / 260) ** 2)

    mid = ridge(rng, -10, w + 10, 790, 55, 9, mid_shape)
    mid = [(x, max(y, plateau + rng.uniform(-5, 5))) if 940 < x < 1236 else (x, y) for x, y in mid]
    mountain("mid", mid, "#150e14", "#1d120f", 520)

    near = ridge(rng, -10, w + 10, 930, 70, 9,
                 lambda x: -70 * math.exp(-((x - 150) / 300) ** 2) - 90 * math.exp(-((x - 1850) / 260) ** 2))
    mountain("near", near, "#0a070a", "#050405", 780)

    # Castle on the crag: a tall keep with a conical roof, two side towers, crenellated walls.
    base = plateau + 12
    shapes = []

    def rect(x0, y0, x1, y1):
        shapes.append("rectangle %.1f,%.1f %.1f,%.1f" % (x0, y0, x1, y1))

    def poly(*p):
        shapes.append("polygon " + pts(p))

    def tower(cx, half, top, roof):
        rect(cx - half, top, cx + half, base + 40)
        rect(cx - half - 4, top - 6, cx + half + 4, top + 6)
        poly((cx - half - 6, top - 5), (cx, top - roof), (cx + half + 6, top - 5))
        rect(cx - 0.8, top - roof - 16, cx + 0.8, top - roof)
        poly((cx + 0.8, top - roof - 16), (cx + 12, top - roof - 12), (cx + 0.8, top - roof - 8))

    def wall(x0, x1, top):
        rect(x0, top, x1, base + 40)
        x = x0
        while x + 6 < x1:
            rect(x, top - 8, x + 6, top)
            x += 11

    wall(985, 1195, base - 70)
    wall(1030, 1150, base - 120)
    tower(1088, 26, base - 235, 70)
    tower(1016, 17, base - 150, 42)
    tower(1158, 16, base - 135, 40)
    tower(1198, 11, base - 95, 28)
    tower(976, 10, base - 100, 26)
    im("-size", "%dx%d" % (w, h), "xc:none", "-fill", "#0d090d",
       "-draw", " ".join(shapes), tmp("castle.png"))
    windows = []
    for cx, y in [(1080, base - 205), (1096, base - 205), (1088, base - 170), (1016, base - 125),
                  (1158, base - 110), (1050, base - 100), (1125, base - 95), (1088, base - 130),
                  (1000, base - 55), (1176, base - 60)]:
        windows.append("roundrectangle %.1f,%.1f %.1f,%.1f 1,1" % (cx - 2.2, y - 5, cx + 2.2, y + 5))
    im("-size", "%dx%d" % (w, h), "xc:none", "-fill", "#ffb24a", "-draw", " ".join(windows),
       "(", "+clone", "-blur", "0x6", "-channel", "A", "-evaluate", "multiply", "2.5", "+channel", ")",
       "-compose", "dst-over", "-composite", tmp("windows.png"))

    # Mist bands: noise-broken horizontal haze between the ranges.
    noise_field(tmp("mistnoise.png"), w, h, 50, [(10, 1.0), (40, 0.6), (120, 0.3)])

    def mist(name, y0, y1, colour, strength):
        im("-size", "%dx%d" % (w, h), "xc:black", "-fill", "white",
           "-draw", "rectangle 0,%d %d,%d" % (y0, w, y1), "-blur", "0x%d" % ((y1 - y0) // 2),
           "(", tmp("mistnoise.png"), "-level", "35%,70%", ")", "-compose", "multiply", "-composite",
           "-evaluate", "multiply", strength, tmp(name + "_mask.png"))
        im("-size", "%dx%d" % (w, h), "xc:" + colour, tmp(name + "_mask.png"),
           "-alpha", "off", "-compose", "copyopacity", "-composite", tmp(name + ".png"))

    mist("mist_far", 560, 700, "#8a5a44", "0.55")
    mist("mist_mid", 730, 860, "#6a4434", "0.6")

    # The warm glow at the lower left, where the logo and the Play button stand.
    # It reaches toward the crag's foot, where the window's own shading leaves it visible.
    im("-size", "%dx%d" % (w, h), "xc:black",
       "-fill", "#d0581c", "-draw", "ellipse 420,960 760,400 0,360", "-blur", "0x160",
       "(", "-size", "%dx%d" % (w, h), "xc:black", "-fill", "#ff9a3c",
       "-draw", "ellipse 300,1040 420,170 0,360", "-blur", "0x90", ")",
       "-compose", "screen", "-composite",
       "(", "-size", "%dx%d" % (w, h), "xc:black", "-fill", "#7a2e12",
       "-draw", "ellipse 900,820 420,120 0,360", "-blur", "0x90", ")",
       "-compose", "screen", "-composite", tmp("glow.png"))
    # The moon behind lights a thin rim around the castle and the crag's top.
    im(tmp("castle.png"), "-alpha", "extract", tmp("mid_mask.png"), "-compose", "lighten",
       "-composite", tmp("sil.png"))
    im(tmp("sil.png"), "(", "+clone", "-morphology", "Erode", "Disk:1.5", ")",
       "-compose", "minus_src", "-composite", "-blur", "0x0.8",
       "(", "-size", "%dx%d" % (w, h), "xc:black", "-fill", "white",
       "-draw", "circle %d,%d %d,%d" % (mx, my, mx + 260, my), "-blur", "0x120", ")",
       "-compose", "multiply", "-composite", "-evaluate", "multiply", "0.75", tmp("moonrim_mask.png"))
    im("-size", "%dx%d" % (w, h), "xc:#ffd89a", tmp("moonrim_mask.png"), "-alpha", "off",
       "-compose", "copyopacity", "-composite", tmp("moonrim.png"))
    # The near range catches that light on its left ridges.
    im(tmp("near_mask.png"), "(", "+clone", "-roll", "+0+6", ")", "-compose", "minus_src",
       "-composite", "-blur", "0x2",
       "(", "-size", "%dx%d" % (w, h), "gradient:", "-rotate", "90", "-level", "0%,55%", "-negate",
       "-resize", "%dx%d!" % (w, h), ")", "-compose", "multiply", "-composite", tmp("rim_mask.png"))
    im("-size", "%dx%d" % (w, h), "xc:#ff9a40", tmp("rim_mask.png"), "-alpha", "off",
       "-compose", "copyopacity", "-composite", tmp("rim.png"))

    # Embers: most rise from the glow toward the upper right, a few large and out of focus.
    embers, streaks, bokeh = [], [], []
    for _ in range(260):
        t = rng.random() ** 1.6
        x = rng.gauss(300, 260) + t * rng.uniform(500, 1300)
        y = 1080 - t * rng.uniform(500, 1000) + rng.gauss(0, 60)
        if not (0 <= x < w and 0 <= y < h):
            continue
        r = rng.choice([1.2, 1.4, 1.7, 2.0, 2.4, 3.0, 3.8])
        a = max(0.25, 1.0 - t * 0.8) * rng.uniform(0.6, 1.0)
        colour = rng.choice(["255,214,128", "255,170,80", "255,140,50", "255,196,110"])
        if rng.random() < 0.3:
            ang = math.radians(rng.uniform(-70, -40))
            ln = rng.uniform(6, 16)
            streaks.append("stroke rgba(%s,%.2f) stroke-width %.1f line %.1f,%.1f %.1f,%.1f" % (
                colour, a, r, x, y, x + ln * math.cos(ang), y + ln * math.sin(ang)))
        else:
            embers.append("fill rgba(%s,%.2f) circle %.1f,%.1f %.1f,%.1f" % (colour, a, x, y, x + r, y))
    for _ in range(14):
        x, y = rng.uniform(40, 900), rng.uniform(650, 1060)
        r = rng.uniform(6, 16)
        bokeh.append("fill rgba(255,160,70,%.2f) circle %.1f,%.1f %.1f,%.1f" % (
            rng.uniform(0.12, 0.3), x, y, x + r, y))
    im("-size", "%dx%d" % (w, h), "xc:none", "-stroke", "none", "-draw", " ".join(embers),
       "-fill", "none", "-draw", " ".join(streaks), tmp("embers_sharp.png"))
    im(tmp("embers_sharp.png"), "(", "+clone", "-blur", "0x7", "-channel", "A", "-evaluate",
       "multiply", "2.2", "+channel", ")", "-compose", "dst-over", "-composite",
       "(", "-size", "%dx%d" % (w, h), "xc:none", "-draw", " ".join(bokeh), "-blur", "0x4", ")",
       "-compose", "over", "-composite", tmp("embers.png"))

    # Darker toward the right, where the cards sit.
    im("-size", "%dx%d" % (h, w), "gradient:white-black", "-rotate", "-90", "-level", "0%,40%",
       "+level", "55%,100%", tmp("rightdark.png"))

    im(tmp("sky.png"), tmp("stars.png"), "-compose", "over", "-composite",
       tmp("halo.png"), "-compose", "screen", "-composite",
       tmp("moon.png"), "-geometry", "+%d+%d" % (mx - mr - 4, my - mr - 4), "-compose", "over", "-composite",
       tmp("clouds.png"), "-geometry", "+0+0", "-compose", "over", "-composite",
       tmp("far.png"), "-compose", "over", "-composite",
       tmp("mist_far.png"), "-compose", "screen", "-composite",
       tmp("castle.png"), "-compose", "over", "-composite",
       tmp("mid.png"), "-compose", "over", "-composite",
       tmp("moonrim.png"), "-compose", "over", "-composite",
       tmp("windows.png"), "-compose", "screen", "-composite",
       tmp("mist_mid.png"), "-compose", "screen", "-composite",
       tmp("glow.png"), "-compose", "screen", "-composite",
       tmp("near.png"), "-compose", "over", "-composite",
       tmp("rim.png"), "-compose", "screen", "-composite",
       tmp("embers.png"), "-compose", "over", "-composite",
       tmp("rightdark.png"), "-compose", "multiply", "-composite",
       "-alpha", "off", "-dither", "FloydSteinberg", "-colors", "256", *PNG_OUT,
       "PNG8:" + out("launcher_bg.png"))


# ------------------------------------------------------------------------------------------
# The emblem: a flame in a gold ring on a dark ember disc. The program icons are this emblem;
# the logo wears it small above the name.

FLAME = ("M 512,150 C 560,270 700,360 712,540 C 724,720 620,850 512,860 "
         "C 404,850 300,720 312,560 C 320,450 380,380 420,300 C 440,380 470,430 500,450 "
         "C 530,360 540,260 512,150 Z")
FLAME_INNER = ("M 520,440 C 560,520 640,580 630,690 C 622,780 570,820 512,822 "
               "C 454,820 400,775 398,700 C 396,630 440,590 462,540 C 476,590 492,610 506,618 "
               "C 526,560 532,500 520,440 Z")


def emblem():
    """The emblem at 1024 x 1024 with transparency, in the temporary folder."""
    path = tmp("emblem.png")
    if os.path.exists(path):
        return path
    s = 1024
    im("-size", "%dx%d" % (s, s), "xc:black", "-fill", "white", "-draw", "circle 512,512 512,16",
       tmp("em_disc.png"))
    # Ring: bright gold above, deep bronze below, with a thin dark groove inside.
    im("-size", "%dx%d" % (s, s), "gradient:#fff0b8-#8a5218",
       "(", "-size", "%dx%d" % (s, s), "xc:black", "-fill", "white", "-draw", "circle 512,512 512,16",
       "-fill", "black", "-draw", "circle 512,512 512,112", ")",
       "-alpha", "off", "-compose", "copyopacity", "-composite", tmp("em_ring.png"))
    im("-size", "%dx%d" % (s, s), "radial-gradient:#5a1e0a-#100605",
       "(", "-size", "%dx%d" % (s, s), "xc:black", "-fill", "white", "-draw", "circle 512,512 512,104", ")",
       "-alpha", "off", "-compose", "copyopacity", "-composite", tmp("em_inner.png"))
    im("-size", "%dx%d" % (s, s), "xc:none", "-fill", "none", "-stroke", "#2a1406",
       "-strokewidth", "14", "-draw", "circle 512,512 512,104",
       "-stroke", "#f6d58a", "-strokewidth", "6", "-draw", "circle 512,512 512,128",
       tmp("em_lines.png"))
    # Flame: gold at the tip, fire orange at the root, a pale core.
    im("-size", "%dx%d" % (s, s), "xc:black", "-fill", "white", "-draw", "path '%s'" % FLAME,
       tmp("em_flame_mask.png"))
    im("-size", "%dx%d" % (s, s), "gradient:#ffc23c-#d23c0a", tmp("em_flame_mask.png"),
       "-alpha", "off", "-compose", "copyopacity", "-composite",
       "(", "-size", "%dx%d" % (s, s), "gradient:#fffbe0-#ffc848",
       "(", "-size", "%dx%d" % (s, s), "xc:black", "-fill", "white", "-draw", "path '%s'" % FLAME_INNER, ")",
       "-alpha", "off", "-compose", "copyopacity", "-composite", ")",
       "-compose", "over", "-composite", tmp("em_flame.png"))
    im("-size", "%dx%d" % (s, s), "xc:#1a0804", "(", tmp("em_flame_mask.png"), "-morphology",
       "Dilate", "Disk:10", "-blur", "0x2", ")", "-alpha", "off", "-compose", "copyopacity",
       "-composite", tmp("em_flame_edge.png"))
    im(tmp("em_flame_mask.png"), "-blur", "0x40", "-level", "0%,60%", tmp("em_glow_mask.png"))
    im("-size", "%dx%d" % (s, s), "xc:#ff7a28", tmp("em_glow_mask.png"), "-alpha", "off",
       "-compose", "copyopacity", "-composite", "-channel", "A", "-evaluate", "multiply", "0.8",
       "+channel", tmp("em_glow.png"))
    im(tmp("em_disc.png"), "-blur", "0x6", "-shade", "120x45", "-auto-level", tmp("em_shade.png"))
    im(tmp("em_ring.png"), "(", tmp("em_shade.png"), "-level", "20%,100%", ")",
       "-compose", "hardlight", "-composite", tmp("em_disc.png"), "-alpha", "off",
       "-compose", "copyopacity", "-composite", tmp("em_ring_lit.png"))
    im(tmp("em_ring_lit.png"), tmp("em_inner.png"), "-compose", "over", "-composite",
       tmp("em_glow.png"), "-compose", "over", "-composite",
       tmp("em_flame_edge.png"), "-compose", "over", "-composite",
       tmp("em_flame.png"), "-compose", "over", "-composite",
       tmp("em_lines.png"), "-compose", "over", "-composite", path)
    return path


# ------------------------------------------------------------------------------------------
# Logo: the emblem above "MORVANE" in bevelled gold with a dark edge and an ember glow, and
# "ONLINE" below between two ornamented lines. Transparent, so it sits on any picture.

def gold(path, w, h, y0, y1, stops):
    """A vertical gold gradient whose stops (fraction, colour) span rows y0..y1."""
    parts = []
    prev_y, prev_c = 0, stops[0][1]
    rows = [(y0 + f * (y1 - y0), c) for f, c in stops] + [(h, stops[-1][1])]
    for y, c in rows:
        n = round(y) - prev_y
        if n > 0:
            parts += ["(", "-size", "%dx%d" % (w, n), "gradient:%s-%s" % (prev_c, c), ")"]
            prev_y = round(y)
        prev_c = c
    im(*parts, "-append", "-crop", "%dx%d+0+0" % (w, h), "+repage", path)


def text_layer(name, w, h, text, size, kerning, y, stops, outline, bevel_blur):
    """Text in gold with bevel and a dark outline; returns (layer, mask) paths."""
    mask = tmp(name + "_mask.png")
    im("-size", "%dx%d" % (w, h), "xc:black", "-font", TITLE_FONT, "-pointsize", size,
       "-kerning", kerning, "-fill", "white", "-gravity", "north", "-annotate", "+0+%d" % y, text,
       mask)
    top, bottom = bbox_rows(mask)
    gold(tmp(name + "_gold.png"), w, h, top, bottom, stops)
    im(mask, "-blur", "0x%d" % bevel_blur, "-shade", "115x38", "-auto-level",
       "-level", "15%,100%", tmp(name + "_shade.png"))
    im(tmp(name + "_gold.png"), tmp(name + "_shade.png"), "-compose", "softlight", "-composite",
       tmp(name + "_shade.png"), "-compose", "softlight", "-composite",
       mask, "-alpha", "off", "-compose", "copyopacity", "-composite", tmp(name + "_face.png"))
    im(mask, "-morphology", "Dilate", "Disk:%d" % outline, "-blur", "0x1", tmp(name + "_edge_mask.png"))
    im("-size", "%dx%d" % (w, h), "xc:#241004", tmp(name + "_edge_mask.png"), "-alpha", "off",
       "-compose", "copyopacity", "-composite", tmp(name + "_face.png"), "-compose", "over",
       "-composite", tmp(name + ".png"))
    return tmp(name + ".png"), tmp(name + "_edge_mask.png")


def bbox_rows(mask):
    info = subprocess.run([CONVERT, mask, "-trim", "-format", "%h %Y", "info:"], check=True,
                          env=ENV, capture_output=True, text=True).stdout.split()
    hgt, off = int(info[0]), int(info[1].lstrip("+"))
    return off, off + hgt


def logo():
    w, h = 1600, 521
    main, main_edge = text_layer(
        "title", w, h, "MORVANE", 262, 14, 126,
        [(0.0, "#fff7d8"), (0.32, "#f7d27c"), (0.55, "#c98a30"), (0.7, "#8e5416"),
         (0.78, "#e9b458"), (0.9, "#ffe6a0"), (1.0, "#b67a2c")], 7, 5)
    sub, sub_edge = text_layer(
        "online", w, h, "ONLINE", 78, 46, 400,
        [(0.0, "#fff2c8"), (0.5, "#e8bb62"), (1.0, "#a06a24")], 4, 2)
    sub_top, sub_bottom = bbox_rows(tmp("online_mask.png"))
    _, left, right = trim_cols(tmp("online_mask.png"))
    mid = (sub_top + sub_bottom) / 2

    # Ornament lines: taper outward, a small diamond at each inner end.
    orn = []
    for sign, inner in ((-1, left - 34), (1, right + 34)):
        outer = 800 + sign * 620
        orn.append("polygon " + pts([(inner, mid - 3), (outer, mid), (inner, mid + 3)]))
        cx = inner + sign * -2
        orn.append("polygon " + pts([(cx - 13, mid), (cx, mid - 13), (cx + 13, mid), (cx, mid + 13)]))
    # The crest line under the emblem.
    for sign in (-1, 1):
        orn.append("polygon " + pts([(800 + sign * 70, 74), (800 + sign * 430, 76), (800 + sign * 70, 79)]))
    im("-size", "%dx%d" % (w, h), "xc:none", "-fill", "#e8bd66", "-draw", " ".join(orn),
       tmp("ornaments.png"))

    em = tmp("logo_emblem.png")
    im(emblem(), "-filter", "Lanczos", "-resize", "118x118", em)

    # Everything that is drawn, as one mask, for the glow and the shadow behind it.
    im(main_edge, sub_edge, "-compose", "lighten", "-composite",
       "(", tmp("ornaments.png"), "-alpha", "extract", ")", "-compose", "lighten", "-composite",
       "(", em, "-alpha", "extract", ")", "-geometry", "+%d+%d" % (800 - 59, 18),
       "-compose", "lighten", "-composite", tmp("all_mask.png"))
    im("-size", "%dx%d" % (w, h), "xc:#ff7a22", "(", tmp("all_mask.png"), "-blur", "0x22",
       "-evaluate", "multiply", "0.75", ")", "-alpha", "off", "-compose", "copyopacity", "-composite",
       tmp("logo_glow.png"))
    im("-size", "%dx%d" % (w, h), "xc:#050203", "(", tmp("all_mask.png"), "-morphology", "Dilate",
       "Disk:4", "-blur", "0x9", "-evaluate", "multiply", "0.85", ")", "-alpha", "off",
       "-compose", "copyopacity", "-composite", "-geometry", "+0+8", tmp("logo_shadow.png"))
    im("-size", "%dx%d" % (w, h), "xc:none",
       tmp("logo_glow.png"), "-compose", "over", "-composite",
       tmp("logo_shadow.png"), "-geometry", "+0+6", "-compose", "over", "-composite",
       tmp("ornaments.png"), "-geometry", "+0+0", "-compose", "over", "-composite",
       em, "-geometry", "+%d+%d" % (800 - 59, 18), "-compose", "over", "-composite",
       main, "-geometry", "+0+0", "-compose", "over", "-composite",
       sub, "-compose", "over", "-composite", tmp("logo_layers.png"))
    # The glow fades out before the picture's edges, so no straight cut shows where it ends.
    im(tmp("logo_layers.png"), "(", "+clone", "-alpha", "extract",
       "(", "-size", "%dx%d" % (w - 8, h - 8), "xc:white", "-bordercolor", "black", "-border", "4",
       "-blur", "0x12", ")", "-compose", "multiply", "-composite", ")",
       "-alpha", "off", "-compose", "copyopacity", "-composite", tmp("logo_full.png"))
    im(tmp("logo_full.png"), *PNG_OUT, "PNG32:" + out("logo.png"))
    im(tmp("logo_full.png"), "-filter", "Lanczos", "-resize", "1400x456!", *PNG_OUT,
       "PNG32:" + out("splash_logo.png"))


def trim_cols(mask):
    info = subprocess.run([CONVERT, mask, "-trim", "-format", "%w %X", "info:"], check=True,
                          env=ENV, capture_output=True, text=True).stdout.split()
    wid, off = int(info[0]), int(info[1].lstrip("+"))
    return wid, off, off + wid


# ------------------------------------------------------------------------------------------
# Rail and social icons: light line glyphs on transparency, drawn at 256 and reduced to 64 so
# that they stay smooth at the 20-unit size the rail shows them at.

ICON_INK = "#f3e7d0"


def gear_path():
    outer, inner, hole, teeth = 100, 76, 34, 8
    p = []
    for i in range(teeth):
        a = 2 * math.pi * i / teeth
        for da, r in ((-0.30, inner), (-0.20, outer), (0.20, outer), (0.30, inner)):
            p.append((128 + r * math.cos(a + da), 128 + r * math.sin(a + da)))
    d = "M " + " L ".join("%.1f,%.1f" % q for q in p) + " Z"
    d += " M %d,128 A %d,%d 0 1,0 %d,128 A %d,%d 0 1,0 %d,128 Z" % (
        128 + hole, hole, hole, 128 - hole, hole, hole, 128 + hole)
    return d


# Each icon: centre lines with their half width (made thick by dilation, which gives round ends
# and joins everywhere), and filled shapes, in a 256-unit box.
ICONS = {
    "ic_home": ([(9, "path 'M 36,126 L 128,44 L 220,126'"),
                 (9, "path 'M 68,114 L 68,212 L 188,212 L 188,114'")],
                ["roundrectangle 108,146 148,214 6,6"]),
    "ic_news": ([(9, "roundrectangle 40,50 216,206 18,18"),
                 (9, "path 'M 142,88 L 184,88 M 142,118 L 184,118'"),
                 (9, "path 'M 72,152 L 184,152 M 72,180 L 156,180'")],
                ["roundrectangle 66,76 120,128 6,6"]),
    "ic_wiki": ([(9, "path 'M 128,76 C 100,56 64,54 30,62 L 30,194 C 64,186 100,188 128,208 Z'"),
                 (9, "path 'M 128,76 C 156,56 192,54 226,62 L 226,194 C 192,186 156,188 128,208 Z'"),
                 (5, "path 'M 58,100 C 78,98 96,102 106,108 M 58,132 C 78,130 96,134 106,140'"),
                 (5, "path 'M 198,100 C 178,98 160,102 150,108 M 198,132 C 178,130 160,134 150,140'")],
                []),
    "ic_website": ([(9, "circle 128,128 128,38"), (9, "ellipse 128,128 38,90 0,360"),
                    (9, "path 'M 38,128 L 218,128'"),
                    (6, "path 'M 54,82 L 202,82 M 54,174 L 202,174'")],
                   []),
    "ic_options": ([], ["fill-rule evenodd path '%s'" % gear_path()]),
    "ic_instagram": ([(9, "roundrectangle 34,82 222,206 24,24"),
                      (9, "path 'M 86,82 L 102,56 L 154,56 L 170,82'"),
                      (9, "circle 128,144 128,106")],
                     ["circle 192,108 192,99"]),
    "ic_facebook": ([(14, "path 'M 166,52 C 128,42 110,60 110,98 L 110,212'"),
                     (14, "path 'M 76,124 L 158,124'")],
                    []),
    "ic_tiktok": ([], ["polygon 88,68 196,42 196,74 88,100",
                       "rectangle 88,80 104,188", "rectangle 180,56 196,170",
                       "ellipse 74,190 32,24 0,360", "ellipse 166,172 32,24 0,360"]),
}


def icons():
    for name, (lines, fills) in ICONS.items():
        parts = []
        for half, prim in lines:
            parts += ["(", "-size", "256x256", "xc:black", "-fill", "none", "-stroke", "white",
                      "-strokewidth", "1.5", "-draw", prim,
                      "-morphology", "Dilate", "Disk:%d" % half, ")",
                      "-compose", "lighten", "-composite"]
        if fills:
            parts += ["(", "-size", "256x256", "xc:black", "-fill", "white", "-stroke", "none",
                      "-draw", " ".join(fills), ")",
                      "-compose", "lighten", "-composite"]
        im("-size", "256x256", "xc:black", *parts, tmp(name + "_mask.png"))
        im("-size", "256x256", "xc:" + ICON_INK, tmp(name + "_mask.png"), "-alpha", "off",
           "-compose", "copyopacity", "-composite", "-filter", "Lanczos", "-resize", "64x64",
           *PNG_OUT, "PNG32:" + out(name + ".png"))


# ------------------------------------------------------------------------------------------
# News pictures, 460 x 316: a forge throwing sparks, a dragon across the moon, a lantern
# festival over the rooftops. They are shown small in the news cards, so each is one clear
# shape in strong light.

NW, NH = 460, 316
JPG_OUT = ["-strip", "-sampling-factor", "2x2", "-quality", "85", "-interlace", "none"]


def layer(name, draw, colour=None, blur=None):
    """A transparent layer with MVG drawing, optionally blurred; returns its path."""
    args = ["-size", "%dx%d" % (NW, NH), "xc:none"]
    if colour:
        args += ["-fill", colour]
    args += ["-stroke", "none", "-draw", draw]
    if blur:
        args += ["-channel", "RGBA", "-blur", "0x%s" % blur, "+channel"]
    im(*args, tmp(name))
    return tmp(name)


def sparks(rng, cx, cy, count, spread, lengths):
    out_ = []
    for _ in range(count):
        ang = math.radians(rng.uniform(*spread))
        d0 = rng.uniform(0, 70) ** 1.1
        ln = rng.uniform(*lengths)
        x0, y0 = cx + d0 * math.cos(ang), cy + d0 * math.sin(ang)
        x1, y1 = x0 + ln * math.cos(ang), y0 + ln * math.sin(ang) + ln * ln * 0.004
        col = rng.choice(["255,244,190", "255,214,120", "255,176,72"])
        out_.append("stroke rgba(%s,%.2f) stroke-width %.1f line %.1f,%.1f %.1f,%.1f" % (
            col, rng.uniform(0.6, 1.0), rng.choice([1.0, 1.3, 1.6, 2.0]), x0, y0, x1, y1))
    return " ".join(out_)


def news_forge():
    rng = random.Random(301)
    noise_field(tmp("forge_smoke.png"), NW, NH, 310, [(6, 1.0), (18, 0.5), (50, 0.25)])
    im("-size", "%dx%d" % (NW, NH), "gradient:#1c0d08-#0c0605", tmp("forge_bg.png"))
    # The furnace: a stone arch at the left with fire in its mouth.
    arch = "path 'M 20,316 L 20,150 C 20,70 170,70 170,150 L 170,316 Z'"
    mouth = "path 'M 52,250 L 52,168 C 52,118 138,118 138,168 L 138,250 Z'"
    layer("forge_arch.png", arch, "#2a1812")
    # Fire: dark red at the top of the mouth, white-hot at the coal bed, tongues of flame.
    tongues = []
    for i, (bx, tip, lean) in enumerate([(60, 186, 6), (78, 160, -4), (96, 146, 5), (114, 166, -6),
                                         (130, 190, 3)]):
        tongues.append("path 'M %d,252 C %d,220 %d,%d %d,%d C %d,%d %d,220 %d,252 Z'" % (
            bx - 14, bx - 16, bx + lean - 4, tip + 30, bx + lean, tip, bx + lean + 4, tip + 30,
            bx + 16, bx + 14))
    im("-size", "%dx%d" % (NW, NH), "gradient:#5a1204-#ff9a30",
       "(", "-size", "%dx%d" % (NW, NH), "xc:none", "-fill", "#ffb84a", "-draw", " ".join(tongues),
       "-channel", "RGBA", "-blur", "0x2", "+channel", ")", "-compose", "over", "-composite",
       "(", "-size", "%dx%d" % (NW, NH), "xc:none", "-fill", "#fff4cc",
       "-draw", "ellipse 95,250 44,12 0,360", "-channel", "RGBA", "-blur", "0x4", "+channel", ")",
       "-compose", "over", "-composite",
       "(", "-size", "%dx%d" % (NW, NH), "xc:black", "-fill", "white", "-draw", mouth, ")",
       "-alpha", "off", "-compose", "copyopacity", "-composite", tmp("forge_fire.png"))
    im("-size", "%dx%d" % (NW, NH), "xc:#ff7a22", "(", "-size", "%dx%d" % (NW, NH), "xc:black",
       "-fill", "white", "-draw", mouth, "-draw", "ellipse 110,316 170,30 0,360", "-blur", "0x40",
       "-evaluate", "multiply", "1.4", ")",
       "-alpha", "off", "-compose", "copyopacity", "-composite", tmp("forge_glow.png"))
    # Stone joints on the arch.
    joints = []
    for y in range(160, 316, 26):
        joints.append("line 20,%d 52,%d line 138,%d 170,%d" % (y, y, y, y))
    layer("forge_joints.png", "stroke #140a07 stroke-width 3 " + " ".join(joints))
    # Anvil with a glowing bar on it, sparks flying from the blow.
    anvil = ("path 'M 250,194 L 410,194 L 410,216 C 386,218 370,224 362,238 L 362,262 "
             "L 398,284 L 402,304 L 262,304 L 266,284 L 300,262 L 300,238 C 292,226 278,220 262,218 "
             "C 230,216 204,206 180,195 C 204,194 228,194 250,194 Z'")
    layer("forge_anvil.png", anvil, "#0b0706")
    layer("forge_rim.png", "stroke #ff9a40 stroke-width 2.5 fill none line 186,195 410,194 "
          "stroke-width 1.5 line 262,219 300,238", blur="1")
    bar = "roundrectangle 270,182 374,194 4,4"
    layer("forge_bar_glow.png", bar, "#ff8a24", blur="10")
    layer("forge_bar.png", bar + " fill #fff6c8 roundrectangle 300,187 350,193 2,2", "#ffb040")
    layer("forge_sparks.png", sparks(rng, 322, 184, 70, (-168, -12), (10, 60)) + " "
          + sparks(rng, 322, 184, 40, (-120, -60), (20, 90)) + " "
          + sparks(rng, 322, 190, 14, (8, 40), (6, 20)))
    im(tmp("forge_sparks.png"), "(", "+clone", "-channel", "RGBA", "-blur", "0x3", "+channel", ")",
       "-compose", "dst-over", "-composite", tmp("forge_sparks_glow.png"))
    im(tmp("forge_smoke.png"), "-level", "45%,80%", "(", "-size", "%dx%d" % (NW, NH),
       "gradient:white-black", ")", "-compose", "multiply", "-composite",
       "-evaluate", "multiply", "0.5", tmp("forge_smoke_mask.png"))
    im("-size", "%dx%d" % (NW, NH), "xc:#6a3a24", tmp("forge_smoke_mask.png"), "-alpha", "off",
       "-compose", "copyopacity", "-composite", tmp("forge_smoke_layer.png"))
    im(tmp("forge_bg.png"), tmp("forge_smoke_layer.png"), "-compose", "screen", "-composite",
       tmp("forge_glow.png"), "-compose", "screen", "-composite",
       tmp("forge_arch.png"), "-compose", "over", "-composite",
       tmp("forge_joints.png"), "-compose", "over", "-composite",
       tmp("forge_fire.png"), "-compose", "over", "-composite",
       tmp("forge_anvil.png"), "-compose", "over", "-composite",
       tmp("forge_rim.png"), "-compose", "screen", "-composite",
       tmp("forge_bar_glow.png"), "-compose", "screen", "-composite",
       tmp("forge_bar.png"), "-compose", "over", "-composite",
       tmp("forge_sparks_glow.png"), "-compose", "screen", "-composite",
       "-alpha", "off", *JPG_OUT, out("news_1.jpg"))


def news_dragon():
    rng = random.Random(302)
    im("(", "-size", "%dx220" % NW, "gradient:#0a0b1c-#3a1c2c", ")",
       "(", "-size", "%dx%d" % (NW, NH - 220), "gradient:#3a1c2c-#6a2e1a", ")", "-append",
       tmp("dragon_sky.png"))
    stars = []
    for _ in range(90):
        x, y = rng.uniform(0, NW), rng.uniform(0, 200)
        r = rng.choice([0.5, 0.7, 0.9, 1.1])
        stars.append("fill rgba(255,240,220,%.2f) circle %.1f,%.1f %.1f,%.1f" % (
            rng.uniform(0.3, 0.9), x, y, x + r, y))
    layer("dragon_stars.png", " ".join(stars))
    mx, my, mr = 250, 132, 92
    layer("dragon_halo.png", "circle %d,%d %d,%d" % (mx, my, mx + mr + 40, my), "#b0804a", blur="40")
    noise_field(tmp("dragon_moon_noise.png"), NW, NH, 320, [(8, 1.0), (22, 0.5)])
    im("-size", "%dx%d" % (NW, NH), "xc:#f7e4b4", "(", tmp("dragon_moon_noise.png"), "-level",
       "25%,75%", "+level", "82%,100%", ")", "-compose", "multiply", "-composite",
       "(", "-size", "%dx%d" % (NW, NH), "xc:black", "-fill", "white",
       "-draw", "circle %d,%d %d,%d" % (mx, my, mx + mr, my), ")",
       "-alpha", "off", "-compose", "copyopacity", "-composite", tmp("dragon_moon.png"))
    noise_field(tmp("dragon_cloud_noise.png"), NW, NH, 330, [(5, 1.0), (14, 0.6), (40, 0.3)])
    im(tmp("dragon_cloud_noise.png"), "-level", "52%,66%",
       "(", "-size", "%dx%d" % (NW, NH), "gradient:black-white", "-level", "30%,80%", ")",
       "-compose", "multiply", "-composite", tmp("dragon_cloud_mask.png"))
    im("-size", "%dx%d" % (NW, NH), "gradient:#2a1a2a-#4a2420", tmp("dragon_cloud_mask.png"),
       "-alpha", "off", "-compose", "copyopacity", "-composite", tmp("dragon_clouds.png"))
    # The dragon, facing left, wings raised, drawn around its body centre.
    parts = [
        "ellipse 0,0 40,11 0,360",
        "polygon -30,-8 -52,-20 -70,-28 -74,-18 -54,-8 -30,7",
        "polygon -70,-30 -84,-32 -100,-26 -106,-20 -90,-17 -74,-13",
        "polygon -76,-29 -66,-44 -72,-28",
        "polygon -82,-30 -80,-42 -86,-31",
        "path 'M 30,-6 C 60,-2 80,22 108,16 C 122,12 128,2 132,-6 L 140,-16 L 126,-6 "
        "C 118,8 106,14 96,14 C 76,14 56,8 30,8 Z'",
        "path 'M -14,-6 L 2,-54 L -16,-104 Q 8,-76 28,-94 Q 34,-64 62,-76 Q 56,-46 82,-46 "
        "Q 52,-26 26,-4 Z'",
        "path 'M -22,-6 L -34,-50 L -64,-90 Q -54,-64 -74,-62 Q -54,-48 -62,-34 Q -42,-26 -26,-2 Z'",
        "polygon -10,8 -6,24 0,28 2,22 -2,8",
        "polygon 16,6 22,22 28,24 26,16 24,5",
    ]
    layer("dragon.png", "translate 262,150 scale 1.45,1.45 " + " ".join(parts), "#0a070c")
    # Mountains and a far tower.
    back = ridge(rng, -5, NW + 5, 262, 26, 6)
    front = ridge(rng, -5, NW + 5, 292, 18, 6)
    layer("dragon_back.png", "polygon " + pts(back + [(NW + 5, NH + 5), (-5, NH + 5)]), "#1e1018")
    layer("dragon_front.png", "polygon " + pts(front + [(NW + 5, NH + 5), (-5, NH + 5)])
          + " rectangle 392,226 404,292 polygon 388,228 398,206 408,228", "#0a0608")
    layer("dragon_window.png", "fill #ffb04a rectangle 396,240 399,246", blur=None)
    im(tmp("dragon_sky.png"), tmp("dragon_stars.png"), "-compose", "over", "-composite",
       tmp("dragon_halo.png"), "-compose", "screen", "-composite",
       tmp("dragon_moon.png"), "-compose", "over", "-composite",
       tmp("dragon_clouds.png"), "-compose", "over", "-composite",
       tmp("dragon.png"), "-compose", "over", "-composite",
       tmp("dragon_back.png"), "-compose", "over", "-composite",
       tmp("dragon_front.png"), "-compose", "over", "-composite",
       tmp("dragon_window.png"), "-compose", "over", "-composite",
       "-alpha", "off", *JPG_OUT, out("news_2.jpg"))


def news_lanterns():
    rng = random.Random(303)
    im("(", "-size", "%dx150" % NW, "gradient:#140c26-#4a2038", ")",
       "(", "-size", "%dx%d" % (NW, NH - 150), "gradient:#4a2038-#d0702c", ")", "-append",
       tmp("lant_sky.png"))
    # Lanterns: far ones small and high, near ones large; a glow, a body, a bright core.
    glow, body, core = [], [], []
    placed = []
    for _ in range(400):
        if len(placed) >= 38:
            break
        depth = rng.random()
        s = 5 + 15 * depth ** 2
        x = rng.uniform(10, NW - 10)
        y = rng.uniform(14, 200) + (1 - depth) * 10
        if any(abs(x - px) < (s + ps) * 0.9 and abs(y - py) < (s + ps) * 1.1 for px, py, ps in placed):
            continue
        placed.append((x, y, s))
    for x, y, s in sorted(placed, key=lambda p: p[2]):
        wd, ht = s * 0.8, s * 1.1
        glow.append("circle %.1f,%.1f %.1f,%.1f" % (x, y, x + s * 2.2, y))
        body.append("fill #e0702a roundrectangle %.1f,%.1f %.1f,%.1f %.1f,%.1f" % (
            x - wd, y - ht, x + wd, y + ht, wd * 0.6, wd * 0.6))
        body.append("fill #ffb24e roundrectangle %.1f,%.1f %.1f,%.1f %.1f,%.1f" % (
            x - wd * 0.78, y - ht * 0.88, x + wd * 0.78, y + ht * 0.7, wd * 0.5, wd * 0.5))
        core.append("ellipse %.1f,%.1f %.1f,%.1f 0,360" % (x, y + ht * 0.3, wd * 0.45, ht * 0.4))
    layer("lant_glow.png", " ".join(glow), "#ff8a30", blur="9")
    layer("lant_body.png", " ".join(body))
    layer("lant_core.png", " ".join(core), "#fff4c8", blur="1.5")
    # Rooftops: gabled houses, a bell tower, lit windows, a string of lights between them.
    roofs, lit = [], []
    x = -10
    while x < NW:
        wd = rng.uniform(34, 60)
        eave = rng.uniform(250, 272)
        peak = eave - rng.uniform(18, 30)
        roofs.append("polygon %.1f,%d %.1f,%.1f %.1f,%.1f %.1f,%.1f %.1f,%d" % (
            x, NH, x, eave, x + wd / 2, peak, x + wd, eave, x + wd, NH))
        if rng.random() < 0.6:
            cx = x + wd * rng.uniform(0.2, 0.7)
            roofs.append("rectangle %.1f,%.1f %.1f,%.1f" % (cx, peak + 2, cx + 6, eave))
        for _ in range(rng.randint(1, 3)):
            wx, wy = x + rng.uniform(8, wd - 10), rng.uniform(eave + 10, NH - 14)
            lit.append("rectangle %.1f,%.1f %.1f,%.1f" % (wx, wy, wx + 4, wy + 6))
        x += wd - 2
    roofs.append("rectangle 300,196 324,%d polygon 296,198 312,168 328,198" % NH)
    roofs.append("rectangle 311.2,154 312.8,168")
    lit.append("rectangle 308,212 316,224")
    layer("lant_roofs.png", " ".join(roofs), "#150a12")
    layer("lant_lit.png", " ".join(lit), "#ffbe5a")
    string = [(x_, 238 + 10 * math.sin(math.pi * ((x_ % 115) / 115))) for x_ in range(0, NW + 1, 5)]
    bulbs = " ".join("circle %.1f,%.1f %.1f,%.1f" % (x_, y_, x_ + 1.6, y_) for x_, y_ in string[::3])
    layer("lant_string.png", "stroke #2a1418 stroke-width 1 fill none polyline " + pts(string))
    layer("lant_bulbs.png", bulbs, "#ffe090")
    im(tmp("lant_bulbs.png"), "(", "+clone", "-channel", "RGBA", "-blur", "0x3", "+channel", ")",
       "-compose", "dst-over", "-composite", tmp("lant_bulbs_glow.png"))
    im(tmp("lant_sky.png"), tmp("lant_glow.png"), "-compose", "screen", "-composite",
       tmp("lant_body.png"), "-compose", "over", "-composite",
       tmp("lant_core.png"), "-compose", "screen", "-composite",
       tmp("lant_roofs.png"), "-compose", "over", "-composite",
       tmp("lant_lit.png"), "-compose", "over", "-composite",
       tmp("lant_string.png"), "-compose", "over", "-composite",
       tmp("lant_bulbs_glow.png"), "-compose", "screen", "-composite",
       "-alpha", "off", *JPG_OUT, out("news_3.jpg"))


def news():
    news_forge()
    news_dragon()
    news_lanterns()


# ------------------------------------------------------------------------------------------
# Icons of the program and of the desktop shortcut: the emblem at seven sizes.

ICO_SIZES = [16, 24, 32, 48, 64, 128, 256]


def ico():
    frames = []
    for size in ICO_SIZES:
        f = tmp("ico_%d.png" % size)
        sharpen = ["-unsharp", "0x0.6+0.6+0"] if size <= 48 else []
        im(emblem(), "-filter", "Lanczos", "-resize", "%dx%d" % (size, size), *sharpen, "-strip",
           "PNG32:" + f)
        frames.append(f)
    im(*frames, out("shortcut.ico"))
    shutil.copyfile(out("shortcut.ico"), out("launcher.ico"))


STEPS = {"bg": background, "logo": logo, "icons": icons, "news": news, "ico": ico}


def main():
    global TMP
    names = sys.argv[1:] or list(STEPS)
    TMP = tempfile.mkdtemp(prefix="morvane-art-")
    try:
        for n in names:
            STEPS[n]()
    finally:
        if os.environ.get("KEEP_TMP"):
            print("temporary files in", TMP)
        else:
            shutil.rmtree(TMP)


if __name__ == "__main__":
    main()
