#!/usr/bin/python3
"""numpy and scipy answers to the volume queries, for a raw int16 volume
(z, y, x) written by the test harness.

usage:
  halvex_query_oracle.py histogram VOLUME NX NY NZ FROM TO RESULT
      uint32 counts of the densities FROM..TO (numpy.bincount)
  halvex_query_oracle.py plane VOLUME NX NY NZ OX OY OZ UX UY UZ VX VY VZ W H RESULT
      float64 linear samples of origin + c*u + r*v (scipy.ndimage.map_coordinates,
      order 1); NaN outside the volume box, infinity within 1e-6 of its surface
  halvex_query_oracle.py slabmax VOLUME NX NY NZ AXIS FIRST LAST RESULT
      int16 maximum over the planes FIRST..LAST (both included) along AXIS
  halvex_query_oracle.py visible VOLUME NX NY NZ LOW HIGH X0 Y0 Z0 X1 Y1 Z1 BITS RESULT
      uint32 rows of BITS bits of the box, set where LOW <= density <= HIGH
"""
import sys

import numpy as np
from scipy import ndimage


def load(path, nx, ny, nz):
    return np.fromfile(path, dtype="<i2").reshape(nz, ny, nx)


def main():
    command, path = sys.argv[1], sys.argv[2]
    nx, ny, nz = (int(v) for v in sys.argv[3:6])
    volume = load(path, nx, ny, nz)
    args = sys.argv[6:]
    if command == "histogram":
        low, high, result = int(args[0]), int(args[1]), args[2]
        values = volume.ravel().astype(np.int64)
        inside = values[(values >= low) & (values <= high)] - low
        counts = np.bincount(inside, minlength=high - low + 1)
        counts.astype("<u4").tofile(result)
    elif command == "plane":
        o = np.array([float(v) for v in args[0:3]])
        u = np.array([float(v) for v in args[3:6]])
        v = np.array([float(v) for v in args[6:9]])
        w, h, result = int(args[9]), int(args[10]), args[11]
        c, r = np.meshgrid(np.arange(w), np.arange(h))
        points = o[:, None, None] + c[None] * u[:, None, None] + r[None] * v[:, None, None]
        top = np.array([nx - 1, ny - 1, nz - 1])[:, None, None]
        inside = np.all((points >= 1e-6) & (points <= top - 1e-6), axis=0)
        outside = np.any((points < -1e-6) | (points > top + 1e-6), axis=0)
        # map_coordinates takes (z, y, x) for a (z, y, x) array.
        samples = ndimage.map_coordinates(volume.astype(np.float64), points[::-1], order=1, mode="nearest")
        # On the box's surface either answer holds: infinity.
        answer = np.where(inside, samples, np.where(outside, np.nan, np.inf))
        answer.astype("<f8").tofile(result)
    elif command == "slabmax":
        axis, first, last, result = int(args[0]), int(args[1]), int(args[2]), args[3]
        numpy_axis = 2 - axis
        planes = np.take(volume, np.arange(first, last + 1), axis=numpy_axis)
        planes.max(axis=numpy_axis).astype("<i2").tofile(result)
    elif command == "visible":
        low, high = int(args[0]), int(args[1])
        x0, y0, z0, x1, y1, z1 = (int(a) for a in args[2:8])
        bits, result = int(args[8]), args[9]
        box = volume[z0 : z1 + 1, y0 : y1 + 1, x0 : x1 + 1]
        set_bits = (box >= low) & (box <= high)
        rows = set_bits.reshape(-1, x1 - x0 + 1)
        padded = np.zeros((rows.shape[0], bits), dtype=np.uint8)
        padded[:, : rows.shape[1]] = rows
        np.packbits(padded, axis=1, bitorder="little").tofile(result)
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
