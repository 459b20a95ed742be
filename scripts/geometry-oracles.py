#!/usr/bin/python3
"""Oracle values of the head CT bone mask (voxels >= 226 HU), from numpy.

Prints "key value..." lines that the geometry tests read: the set-voxel count
and the bounds (x min, y min, z min, x max, y max, z max) of the mask, and the
voxels scipy's binary_erosion with a full 3x3x3 structure keeps (a voxel on
the volume's outer layer never stays: the border counts as empty).
"""
import sys

import numpy as np
from scipy import ndimage

folder = sys.argv[1]
volume = np.fromfile(f"{folder}/matrix.dat", dtype="<i2").reshape(108, 256, 256)
mask = volume >= 226
z, y, x = np.nonzero(mask)
print("shape", *volume.shape)
print("count", int(mask.sum()))
print("bounds", x.min(), y.min(), z.min(), x.max(), y.max(), z.max())
eroded = ndimage.binary_erosion(mask, structure=np.ones((3, 3, 3), dtype=bool), border_value=0)
print("internal", int(eroded.sum()))
