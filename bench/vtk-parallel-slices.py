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
from vtk_reslice_stack import load_volume, make_reslices


def main():
    volume_path, nx, ny, nz = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    planes = np.loadtxt(sys.argv[5], ndmin=2)
    width, height = int(sys.argv[6]), int(sys.argv[7])
    threads = int(sys.argv[8]) if len(sys.argv) > 8 else 0
    repeats = int(sys.argv[9]) if len(sys.argv) > 9 else 3
    if threads > 0:
        vtk.vtkMultiThreader.SetGlobalMaximumNumberOfThreads(threads)
    image = load_volume(volume_path, nx, ny, nz)
    reslices = make_reslices(image, planes, width, height, threads)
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
