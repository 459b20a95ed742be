#!/usr/bin/python3
"""Oracle values of the head CT bone mask (voxels >= 226 HU), from numpy.

Prints "key value..." lines that the geometry tests read: the set-voxel count
and the bounds (x min, y min, z min, x max, y max, z max) of the mask.
"""
import sys

import numpy as np

folder = sys.argv[1]
volume = np.fromfile(f"{folder}/matrix.dat", dtype="<i2").reshape(108, 256, 256)
mask = volume >= 226
z, y, x = np.nonzero(mask)
print("shape", *volume.shape)
print("count", int(mask.sum()))
print("bounds", x.min(), y.min(), z.min(), x.max(), y.max(), z.max())
