#!/usr/bin/python3
"""Times scipy on the mask work of bone and table removal for
bench_bone_table_removal.

usage: scipy-removal-timing.py KIND FILE BONE TABLE ROUNDS
KIND "raw" is the volume model's raw dump (eight 32-bit header values, the
rescale, int16 voxels); "phantom" the 512^3 uint16 file of halvex-phantom.py,
its values taken as densities. The work: the voxels at or above BONE grown by
the ball of radius 3 (binary_dilation), and the 6-connected regions of the
voxels above TABLE (ndimage.label with their sizes). The best of ROUNDS runs
of each is printed in seconds: bones, then table.
"""
import struct
import sys
import time

import numpy as np
from scipy import ndimage

kind, path, bone, table, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
if kind == "raw":
    data = open(path, "rb").read()
    head = struct.unpack("<8I", data[:32])
    slope, intercept = struct.unpack("<2d", data[32:48])
    nx, ny, nz = head[1:4]
    density = np.frombuffer(data[48:], dtype="<i2").reshape(nz, ny, nx).astype(np.float32) * slope + intercept
else:
    density = np.memmap(path, dtype="<u2", mode="r", shape=(512, 512, 512))
g = np.arange(-3, 4)
ball = (g[:, None, None] ** 2 + g[None, :, None] ** 2 + g[None, None, :] ** 2) <= 9
six = ndimage.generate_binary_structure(3, 1)
best = [float("inf"), float("inf")]
for _ in range(rounds):
    start = time.perf_counter()
    ndimage.binary_dilation(density >= bone, structure=ball)
    best[0] = min(best[0], time.perf_counter() - start)
    start = time.perf_counter()
    labels, count = ndimage.label(density > table, structure=six)
    np.bincount(labels.ravel())
    best[1] = min(best[1], time.perf_counter() - start)
print(best[0], best[1])
