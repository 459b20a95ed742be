#!/usr/bin/python3
"""Morphology of a mask by scipy, the oracle of the voxel filter tests.

Reads MASK (uint8, z, y, x) of shape Z Y X and writes OUT (uint8, same
shape): "dilate R" dilates by the ball dx^2 + dy^2 + dz^2 <= R^2 within the
box; "boundary" is the mask minus its erosion by the full 3x3x3 block, with
the outside of the box counted empty.
"""
import sys

import numpy as np
from scipy import ndimage

path, z, y, x, out, operation = sys.argv[1:7]
mask = np.fromfile(path, dtype=np.uint8).reshape(int(z), int(y), int(x)).astype(bool)
if operation in ("dilate", "open"):
    r = int(sys.argv[7])
    d = np.arange(-r, r + 1)
    ball = (d[:, None, None] ** 2 + d[None, :, None] ** 2 + d[None, None, :] ** 2) <= r * r
    if operation == "dilate":
        result = ndimage.binary_dilation(mask, structure=ball)
    else:
        result = ndimage.binary_opening(mask, structure=ball)
else:
    eroded = ndimage.binary_erosion(mask, structure=np.ones((3, 3, 3), dtype=bool), border_value=0)
    result = mask & ~eroded
result.astype(np.uint8).tofile(out)
