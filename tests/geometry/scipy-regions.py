#!/usr/bin/python3
"""Regions of a mask by scipy, the oracle of the voxel region tests.

Reads MASK (uint8, z, y, x) of shape Z Y X and prints one line per
6-connected region of set voxels: its size and its box (x min, y min, z min,
x max, y max, z max), sorted.
"""
import sys

import numpy as np
from scipy import ndimage

path, z, y, x = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
mask = np.fromfile(path, dtype=np.uint8).reshape(z, y, x).astype(bool)
labels, count = ndimage.label(mask, structure=ndimage.generate_binary_structure(3, 1))
sizes = np.bincount(labels.ravel())
rows = []
for label, box in enumerate(ndimage.find_objects(labels), start=1):
    rows.append((int(sizes[label]), box[2].start, box[1].start, box[0].start,
                 box[2].stop - 1, box[1].stop - 1, box[0].stop - 1))
for row in sorted(rows):
    print(*row)
