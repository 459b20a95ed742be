#!/usr/bin/python3
"""Resamples a raw int16 volume (z, y, x) along z with the Mitchell filter and
the volume's density mapping, in double precision: the oracle of the library's
slice-ring resampling.

usage: halvex_resample_oracle.py IN NX NY NZ SRC OUT MIN MAX OFFSET RESULT
"""
import math
import sys

import numpy as np


def mitchell(x, b=1.0 / 3.0, c=1.0 / 3.0):
    x = abs(x)
    if x <= 1.0:
        return ((12 - 9 * b - 6 * c) * x ** 3 + (-18 + 12 * b + 6 * c) * x ** 2 + (6 - 2 * b)) / 6
    if x <= 2.0:
        return ((-b - 6 * c) * x ** 3 + (6 * b + 30 * c) * x ** 2 + (-12 * b - 48 * c) * x + (8 * b + 24 * c)) / 6
    return 0.0


def main():
    path, nx, ny, nz, src, out, low, high, offset, result = sys.argv[1:]
    nx, ny, nz = int(nx), int(ny), int(nz)
    src, out = float(src), float(out)
    low, high, offset = int(low), int(high), int(offset)
    stored = np.clip(np.fromfile(path, dtype="<i2").reshape(nz, ny, nx).astype(np.float64), low, high) - low + offset
    m = math.floor(nz * src / out) + 1
    r = out / src
    start = (nz - (m - 1) * r) / 2
    width = 4
    slices = []
    for j in range(m):
        x = start + j * r
        if src > out:
            first = math.floor(x - width / 2 + 0.5)
            last = first + width - 1
            scale = 1.0
        else:
            first = math.floor(x - width * r / 2 + 0.5)
            last = math.floor(x + width * r / 2 + 0.5)
            scale = r
        first, last = max(first, 0), min(last, nz - 1)
        weights = np.array([mitchell((x - i - 0.5) / scale) for i in range(first, last + 1)])
        weights /= weights.sum()
        value = np.tensordot(weights, stored[first:last + 1], axes=1)
        value = np.trunc(np.clip(value, offset, offset + high - low))
        slices.append(value - offset + low)
    np.stack(slices).astype("<i2").tofile(result)
    print(m)


if __name__ == "__main__":
    main()
