#!/usr/bin/python3
"""Statistics of regions of a DICOM frame, read independently with pydicom
and numpy: pixel_array * slope + intercept, pixels taken at their integer
coordinates. Prints one line per request: count min max mean sd, or the
value at a point.

usage: roi_oracle.py FILE KIND NUMBERS... [KIND NUMBERS...]
  rect x0 y0 x1 y1 | ellipse x0 y0 x1 y1 | polygon n x0 y0 ... | point x y
"""
import math
import sys

import numpy as np
import pydicom


def qround(v):
    # Qt's qRound: halves away from zero.
    return int(math.floor(v + 0.5)) if v >= 0 else -int(math.floor(-v + 0.5))


def rect_mask(shape, x0, y0, x1, y1):
    mask = np.zeros(shape, bool)
    top, bottom = int(min(y0, y1)), int(max(y0, y1))
    left, right = int(min(x0, x1)), int(max(x0, x1))
    rows = range(max(top, 0), min(bottom, shape[0] - 1) + 1)
    for r in rows:
        mask[r, max(left, 0):min(right, shape[1] - 1) + 1] = True
    return mask


def ellipse_mask(shape, x0, y0, x1, y1):
    mask = np.zeros(shape, bool)
    left, right, top, bottom = min(x0, x1), max(x0, x1), min(y0, y1), max(y0, y1)
    cx, cy = (left + right) / 2, (top + bottom) / 2
    a, b = (right - left) / 2, (bottom - top) / 2
    for r in range(max(int(top), 0), min(int(bottom), shape[0] - 1) + 1):
        t = min(max((r - cy) / b, -1.0), 1.0)
        dx = a * math.sqrt(1 - t * t)
        first, last = int(cx - dx), int(cx + dx)
        mask[r, max(first, 0):min(last, shape[1] - 1) + 1] = True
    return mask


def polygon_mask(shape, xs, ys):
    mask = np.zeros(shape, bool)
    n = len(xs)
    left, right = qround(min(xs)), qround(max(xs)) - 1
    top, bottom = qround(min(ys)), qround(max(ys)) - 1
    for r in range(max(top, 0), min(bottom, shape[0] - 1) + 1):
        for c in range(max(left, 0), min(right, shape[1] - 1) + 1):
            inside = False
            for i in range(n):
                xa, ya, xb, yb = xs[i - 1], ys[i - 1], xs[i], ys[i]
                if (ya > r) != (yb > r):
                    x = xa + (r - ya) * (xb - xa) / (yb - ya)
                    if c < x:
                        inside = not inside
            mask[r, c] = inside
    return mask


def main():
    data = pydicom.dcmread(sys.argv[1])
    values = data.pixel_array.astype(np.float64) * float(data.get("RescaleSlope", 1)) \
        + float(data.get("RescaleIntercept", 0))
    args = sys.argv[2:]
    while args:
        kind = args.pop(0)
        if kind == "point":
            x, y = int(args.pop(0)), int(args.pop(0))
            print("%.6f" % values[y, x])
            continue
        if kind == "polygon":
            n = int(args.pop(0))
            coords = [float(args.pop(0)) for _ in range(2 * n)]
            mask = polygon_mask(values.shape, coords[0::2], coords[1::2])
        else:
            coords = [float(args.pop(0)) for _ in range(4)]
            mask = (rect_mask if kind == "rect" else ellipse_mask)(values.shape, *coords)
        inside = values[mask]
        print(len(inside), inside.min(), inside.max(), inside.mean(), inside.std())


if __name__ == "__main__":
    main()
