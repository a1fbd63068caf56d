#!/usr/bin/env python3
"""Pixel measurements on screenshots of the KDE end-to-end test (PNG via ImageMagick's convert; no Python imaging library needed).

  img.py diff A B X Y W H [THR [EX EY EW EH]]  changed pixels in the region WxH+X+Y (a channel differs by more than
                                               THR, default 24), outside the optional excluded box: "N X Y W H" of
                                               their bounding box, "0 - - - -" when nothing changed
  img.py blob A B X Y W H [THR]                as diff, for the largest group of changed columns (groups are split
                                               by 4 or more unchanged columns): an item that appeared, not its
                                               neighbours that moved by a pixel
  img.py lum A X Y W H                         median luminance (0..255) of the region
  img.py contrast A X Y W H L DELTA            pixels of the region whose luminance differs from L by DELTA or more
  img.py colour A X Y W H                      saturated pixels (max-min channel >= 80): "N X Y W H" as diff does
  img.py ratio A X Y W H PX PY PW PH MIN       pixels of the region WxH+X+Y whose contrast ratio (WCAG) with the
                                               median colour of the region PWxPH+PX+PY (the panel) is MIN or more
"""
import subprocess
import sys


def load(path):
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
    # P6\n<w> <h>\n<max>\n<rgb...>
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    return int(fields[1]), int(fields[2]), data[pos:]


def pixels(img, x, y, w, h):
    width, height, rgb = img
    for yy in range(max(0, y), min(height, y + h)):
        row = yy * width * 3
        for xx in range(max(0, x), min(width, x + w)):
            i = row + xx * 3
            yield xx, yy, rgb[i], rgb[i + 1], rgb[i + 2]


def lum(r, g, b):
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def relative(r, g, b):
    def lin(c):
        c /= 255.0
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b)


def ratio(a, b):
    return (max(a, b) + 0.05) / (min(a, b) + 0.05)


def box(points):
    if not points:
        return "0 - - - -"
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return "%d %d %d %d %d" % (len(points), min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)


def main(argv):
    op = argv[1]
    if op in ("diff", "blob"):
        a, b = load(argv[2]), load(argv[3])
        x, y, w, h = map(int, argv[4:8])
        thr = int(argv[8]) if len(argv) > 8 else 24
        ex = list(map(int, argv[9:13])) if len(argv) > 12 else None
        bw, _, brgb = b
        changed = []
        for xx, yy, r, g, bb in pixels(a, x, y, w, h):
            if ex and ex[0] <= xx < ex[0] + ex[2] and ex[1] <= yy < ex[1] + ex[3]:
                continue
            i = (yy * bw + xx) * 3
            if max(abs(r - brgb[i]), abs(g - brgb[i + 1]), abs(bb - brgb[i + 2])) > thr:
                changed.append((xx, yy))
        if op == "blob" and changed:
            groups, cols = [], sorted(set(p[0] for p in changed))
            for c in cols:
                if groups and c - groups[-1][-1] < 5:
                    groups[-1].append(c)
                else:
                    groups.append([c])
            best = max(groups, key=lambda g: sum(1 for p in changed if g[0] <= p[0] <= g[-1]))
            changed = [p for p in changed if best[0] <= p[0] <= best[-1]]
        print(box(changed))
    elif op == "lum":
        img = load(argv[2])
        values = sorted(lum(r, g, b) for _, _, r, g, b in pixels(img, *map(int, argv[3:7])))
        print(round(values[len(values) // 2]) if values else -1)
    elif op == "contrast":
        img = load(argv[2])
        x, y, w, h = map(int, argv[3:7])
        ref, delta = float(argv[7]), float(argv[8])
        print(sum(1 for _, _, r, g, b in pixels(img, x, y, w, h) if abs(lum(r, g, b) - ref) >= delta))
    elif op == "ratio":
        img = load(argv[2])
        x, y, w, h, px, py, pw, ph = map(int, argv[3:11])
        least = float(argv[11])
        panel = sorted(relative(r, g, b) for _, _, r, g, b in pixels(img, px, py, pw, ph))
        bg = panel[len(panel) // 2] if panel else 0.0
        print(sum(1 for _, _, r, g, b in pixels(img, x, y, w, h) if ratio(relative(r, g, b), bg) >= least))
    elif op == "colour":
        img = load(argv[2])
        print(box([(xx, yy) for xx, yy, r, g, b in pixels(img, *map(int, argv[3:7])) if max(r, g, b) - min(r, g, b) >= 80]))
    else:
        sys.exit("unknown operation " + op)


if __name__ == "__main__":
    main(sys.argv)
