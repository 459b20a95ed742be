#!/usr/bin/python3
"""VTK's side of bench_halvex_mpr_stacks: one round of a stack of planes or
slabs with vtkImageReslice (trilinear) on one thread.

Usage: vtk-mpr-stacks.py VOLUME NX NY NZ PLANES WIDTH HEIGHT MODE SLICES [RESULT]
  VOLUME: signed 16-bit voxels, x fastest; PLANES: one line per image with
  its first sample and its two in-plane unit axes (nine numbers, voxel
  coordinates); MODE: plane, max, min or mean, a slab of SLICES planes one
  voxel apart along the axes' cross product. Makes every image once untimed,
  then times one pass over the stack and prints its seconds (the
  thread's CPU time: VTK runs on this thread); RESULT, when
  given, receives the images (signed 16-bit, the stack's order).
"""
import sys
import time

import numpy as np
import vtk
from vtk.util.numpy_support import vtk_to_numpy
from vtk_reslice_stack import load_volume, make_reslices


def main():
    volume_path, nx, ny, nz = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    planes = np.loadtxt(sys.argv[5], ndmin=2)
    width, height, mode, slices = int(sys.argv[6]), int(sys.argv[7]), sys.argv[8], int(sys.argv[9])
    result = sys.argv[10] if len(sys.argv) > 10 else None
    vtk.vtkMultiThreader.SetGlobalMaximumNumberOfThreads(1)
    image = load_volume(volume_path, nx, ny, nz)
    reslices = make_reslices(image, planes, width, height, 1, None if mode == "plane" else mode, slices)
    for reslice in reslices:
        reslice.Update()
    start = time.thread_time()
    for reslice in reslices:
        reslice.Modified()
        reslice.Update()
    seconds = time.thread_time() - start
    if result:
        images = [vtk_to_numpy(r.GetOutput().GetPointData().GetScalars()) for r in reslices]
        np.concatenate(images).astype("<i2").tofile(result)
    print(seconds, flush=True)


if __name__ == "__main__":
    main()
