#!/usr/bin/python3
"""VTK's side of bench_mpr_capture.

Usage: vtk-parallel-slices.py VOLUME NX NY NZ PLANES WIDTH HEIGHT [THREADS [REPEATS]]
  VOLUME: the head CT's voxels, signed 16-bit, x fastest; PLANES: one line
  per slice with its top-left voxel and its two in-plane unit axes (nine
  numbers, voxel coordinates). Makes every slice, WIDTH x HEIGHT samples one
  voxel apart, with vtkImageReslice (trilinear) on THREADS threads (0, the
  default, VTK's own choice), best of REPEATS (default 3) for the whole
  stack, and prints: seconds, slices.
"""
import sys
import time

import numpy as np
import vtk
from vtk.util.numpy_support import numpy_to_vtk


def main():
    volume_path, nx, ny, nz = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    planes = np.loadtxt(sys.argv[5], ndmin=2)
    width, height = int(sys.argv[6]), int(sys.argv[7])
    threads = int(sys.argv[8]) if len(sys.argv) > 8 else 0
    repeats = int(sys.argv[9]) if len(sys.argv) > 9 else 3
    if threads > 0:
        vtk.vtkMultiThreader.SetGlobalMaximumNumberOfThreads(threads)
    voxels = np.fromfile(volume_path, dtype="<i2")
    if voxels.size != nx * ny * nz:
        sys.exit("volume size mismatch")
    image = vtk.vtkImageData()
    image.SetDimensions(nx, ny, nz)
    image.GetPointData().SetScalars(numpy_to_vtk(voxels, deep=True, array_type=vtk.VTK_SHORT))
    reslices = []
    for plane in planes:
        origin, x_axis, y_axis = plane[0:3], plane[3:6], plane[6:9]
        z_axis = np.cross(x_axis, y_axis)
        reslice = vtk.vtkImageReslice()
        reslice.SetInputData(image)
        reslice.SetResliceAxesDirectionCosines(*x_axis, *y_axis, *z_axis)
        reslice.SetResliceAxesOrigin(*origin)
        reslice.SetOutputDimensionality(2)
        reslice.SetOutputSpacing(1.0, 1.0, 1.0)
        reslice.SetOutputOrigin(0.0, 0.0, 0.0)
        reslice.SetOutputExtent(0, width - 1, 0, height - 1, 0, 0)
        reslice.SetInterpolationModeToLinear()
        if threads > 0:
            reslice.SetNumberOfThreads(threads)
            reslice.SetEnableSMP(False)
        reslices.append(reslice)
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        for reslice in reslices:
            reslice.Modified()
            reslice.Update()
        best = min(best, time.perf_counter() - start)
    print(best, len(reslices))


if __name__ == "__main__":
    main()
