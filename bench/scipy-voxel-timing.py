#!/usr/bin/python3
"""Times scipy on the head CT bone mask for bench_geometry_cleanup.

MODE "label": ndimage.label with 6-connectivity plus the region boxes
(find_objects); MODE "erosion": binary_erosion with a full 3x3x3 structure.
The mask is built once; the best of ROUNDS runs is printed in seconds.
"""
import sys
import time

import numpy as np
from scipy import ndimage

matrix, mode, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
mask = np.fromfile(matrix, dtype="<i2").reshape(108, 256, 256) >= 226
six = ndimage.generate_binary_structure(3, 1)
full = np.ones((3, 3, 3), dtype=bool)
best = float("inf")
for _ in range(rounds):
    start = time.perf_counter()
    if mode == "label":
        labels, count = ndimage.label(mask, structure=six)
        ndimage.find_objects(labels)
    else:
        ndimage.binary_erosion(mask, structure=full, border_value=0)
    best = min(best, time.perf_counter() - start)
print(best)
