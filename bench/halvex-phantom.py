#!/usr/bin/python3
"""Writes the 512^3 uint16 benchmark phantom (z, y, x order): an ellipsoid
body of 1064 with bone spheres of 2224, +-20 noise, 0.7 mm voxels.

usage: halvex-phantom.py OUT
"""
import sys

import numpy as np

n = 512
rng = np.random.default_rng(7)
out = np.memmap(sys.argv[1], dtype="<u2", mode="w+", shape=(n, n, n))
y, x = np.mgrid[0:n, 0:n].astype(np.float32)
c = (n - 1) / 2
spheres = [((c, c - 60, c + 40), 45), ((c + 90, c + 30, c - 50), 35), ((c - 100, c + 20, c), 55),
           ((c + 20, c + 120, c - 10), 30)]
for z in range(n):
    body = ((x - c) / 230) ** 2 + ((y - c) / 170) ** 2 + ((z - c) / 235) ** 2 <= 1.0
    slice_ = np.where(body, 1064, 0).astype(np.int32)
    for (sx, sy, sz), r in spheres:
        slice_[(x - sx) ** 2 + (y - sy) ** 2 + (z - sz) ** 2 <= r * r] = 2224
    noise = rng.integers(-20, 21, size=(n, n))
    out[z] = np.clip(np.where(slice_ > 0, slice_ + noise, 0), 0, 4095).astype(np.uint16)
out.flush()
